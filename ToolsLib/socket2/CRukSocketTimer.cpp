#include "socket2/CRukSocketTimer.h"

#include "socket2/CRukFdSockets.h"
#include "socket2/CRukLibraryClock.h"
#include "socket2/CRukTimerHeap.h"
#include "Errors/XTOOSockErr.h"

#include <cstdint>

namespace {
const char kFile[] = "ToolsLib/socket2/CRukSocketTimer.cpp";

// time + period for a period of at least 1: a due time beyond the end of library time stays at
// its end (the timer never fires) instead of overflowing.
int64_t DueAfter(int64_t time, int64_t period)
{
    return time > INT64_MAX - period ? INT64_MAX : time + period;
}
}  // namespace

CRukSocketTimer::CRukSocketTimer(CRukFdSockets* registry)
    : m_Running(false), m_Period(0), m_pSockets(nullptr), m_Due(0), m_pHeapNode(nullptr)
{
    if (registry) {
        registry->m_Timers.AddAtEnd(this);
        m_pSockets = registry;
    }
}

CRukSocketTimer::~CRukSocketTimer()
{
    Detach();
}

int64_t CRukSocketTimer::GetPeriod() const
{
    CRukLibraryLock hold(kFile, __LINE__);
    return m_Period;
}

int64_t CRukSocketTimer::GetDue() const
{
    CRukLibraryLock hold(kFile, __LINE__);
    return m_Due;
}

void CRukSocketTimer::Start(int64_t periodMicroseconds, int wakeMode)
{
    CRukLibraryClock* library = CRukLibraryClock::GetInstance();
    bool keptSchedule;
    // The registry as this call found it: a Detach on the registry's thread clears the pointer
    // under the same lock, so a Start that comes after it inserts nothing.
    CRukFdSockets* registry;
    {
        CRukLibraryLock hold(kFile, __LINE__);
        keptSchedule =
            IsRunning() && (periodMicroseconds == 0 || (periodMicroseconds >= m_Period && periodMicroseconds > 0));
        if (periodMicroseconds != 0)
            m_Period = periodMicroseconds;
        if (m_Period < 1) {
            m_Running.store(false, std::memory_order_relaxed);
            return;
        }
        m_Due = library ? DueAfter(library->GetSockTime(), m_Period) : -1;
        registry = m_pSockets;
        if (registry && library) {
            if (m_pHeapNode)
                registry->m_Heap.RemoveNode(m_pHeapNode);
            m_pHeapNode = nullptr;
            if (m_Due != -1)
                m_pHeapNode = registry->m_Heap.Insert(m_Due, this);
        }
        m_Running.store(true, std::memory_order_relaxed);
    }
    // A woken thread recomputes its wait, so a timer due sooner than its sleep is not missed.
    if (registry && (wakeMode > 1 || (wakeMode == 1 && !keptSchedule)))
        registry->WakeThread();
}

void CRukSocketTimer::Detach()
{
    if (m_pSockets) {
        CRukDList<CRukSocketTimer>::Unlink(this);
        // The heap entry and the registry go together under the library lock: a Start on
        // another thread sees either both (and its entry is removed here) or neither.
        CRukLibraryLock hold(kFile, __LINE__);
        if (m_pHeapNode)
            m_pSockets->m_Heap.RemoveNode(m_pHeapNode);
        m_pHeapNode = nullptr;
        m_pSockets = nullptr;
    }
    m_Running.store(false, std::memory_order_relaxed);
}

void CRukSocketTimer::Attach(CRukFdSockets* registry)
{
    Detach();
    if (registry) {
        {
            CRukLibraryLock hold(kFile, __LINE__);
            m_pSockets = registry;
        }
        registry->m_Timers.AddAtEnd(this);
    }
}

CRukSocketTimer* CRukSocketTimer::TakeDue(CRukTimerHeap& heap, int64_t now)
{
    const int64_t limit = now + 1;
    CRukLibraryLock hold(kFile, __LINE__);
    for (;;) {
        CRukTimerHeapNode* root = heap.GetRoot();
        if (!root || root->m_Key > limit)
            return nullptr;
        CRukSocketTimer* timer = root->m_pTimer;
        heap.PopMin();
        timer->m_pHeapNode = nullptr;
        // A stopped timer's stale entry is simply dropped.
        if (!timer->IsRunning() || timer->m_Due > limit)
            continue;
        timer->m_Due = DueAfter(timer->m_Due, timer->m_Period);
        // A late timer fires once and is rescheduled shortly after now instead of firing again
        // and again to catch up.
        if (timer->m_Due <= limit)
            timer->m_Due = now + 2;
        if (timer->m_pSockets && timer->m_Due != -1)
            timer->m_pHeapNode = timer->m_pSockets->m_Heap.Insert(timer->m_Due, timer);
        return timer;
    }
}

void FireTimers(CRukFdSockets* registry)
{
    CRukLibraryClock* library = CRukLibraryClock::GetInstance();
    if (!library || !registry)
        return;
    const int64_t now = library->GetSockTime();
    for (;;) {
        try {
            CRukSocketTimer* timer = CRukSocketTimer::TakeDue(registry->m_Heap, now);
            if (!timer)
                return;
            timer->OnTimer();
        } catch (const XTOOSockClose&) {
            // A tool ends itself from its timer: RaiseSockClose has deleted the socket (and the
            // timer with it) and unwinds to here. The other timers still fire.
        } catch (...) {
            // A failing timer callback must not stop the registry; the timer stays scheduled.
        }
    }
}
