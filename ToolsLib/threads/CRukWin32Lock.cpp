#include "threads/CRukWin32Lock.h"

#include <cstdio>
#include <cstring>
#include <new>

void (*g_RukLockDiagnosticSink)(const char* text) = nullptr;

// The locks the calling thread holds, the newest first, linked through their m_pNextHeld.
// Trivially destructible on purpose: a thread-local destructor may run after the thread's
// thread-local storage is gone (so it is with the mingw-w64 runtime), and the list is emptied by
// the ending thread itself instead (AbandonAll).
struct CRukHeldLocks {
    // The lock taken last of those still held; null when none.
    CRukWin32Lock* m_pFirst;
    // The thread's id, noted with its first hold.
    DWORD m_Thread;

    // Gives up every lock still held.
    void AbandonAll()
    {
        while (CRukWin32Lock* lock = m_pFirst) {
            m_pFirst = lock->m_pNextHeld;
            lock->m_pNextHeld = nullptr;
            lock->Abandon(m_Thread);
        }
    }

    void Add(CRukWin32Lock* lock, DWORD thread)
    {
        m_Thread = thread;
        lock->m_pNextHeld = m_pFirst;
        m_pFirst = lock;
    }

    // Locks are mostly given back in the reverse order of taking, so this finds it first.
    void Remove(CRukWin32Lock* lock)
    {
        for (CRukWin32Lock** link = &m_pFirst; *link; link = &(*link)->m_pNextHeld) {
            if (*link == lock) {
                *link = lock->m_pNextHeld;
                lock->m_pNextHeld = nullptr;
                return;
            }
        }
    }
};

namespace {

const char kReportPrefix[] = "CRukWin32Lock::UnLockF(";
// The prefix and the file name together stay below this many characters.
const int kReportNameLimit = 176;

// The process-wide socket lock; published once, never freed.
std::atomic<CRukWin32Lock*> g_SocketLock{nullptr};

// Makes the socket lock before the entry point runs, so that the first threads find it.
CRukWin32Lock* const g_SocketLockAtStart = GetSocketLock();

// The calling thread's held locks.
thread_local CRukHeldLocks t_HeldLocks = {nullptr, 0};

}  // namespace

CRukWin32Lock::CRukWin32Lock()
    : m_hWakeEvent(plat::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_OwnerThread(0),
      m_Sleepers(0),
      m_LockCount(0),
      m_Depth(0),
      m_References(1),
      m_Abandoned(false),
      m_pNextHeld(nullptr)
{
}

CRukWin32Lock::~CRukWin32Lock()
{
    // An embedded lock that goes with its owner while this thread still holds it must not stay in
    // the thread's list, which the thread walks when it ends.
    if (m_OwnerThread.load(std::memory_order_relaxed) == plat::GetCurrentThreadId())
        t_HeldLocks.Remove(this);
    Close();
}

void CRukWin32Lock::Close()
{
    if (m_hWakeEvent) {
        plat::CloseHandle(m_hWakeEvent);
        m_hWakeEvent = nullptr;
    }
}

DWORD CRukWin32Lock::Lock()
{
    const DWORD me = plat::GetCurrentThreadId();
    // Only this thread can have put its own id there: a recursive hold needs no exchange.
    if (m_OwnerThread.load(std::memory_order_relaxed) != me) {
        DWORD free = 0;
        if (!m_OwnerThread.compare_exchange_strong(free, me, std::memory_order_acquire, std::memory_order_relaxed)) {
            const DWORD result = WaitForRelease(me);
            if (result != 0)
                return result;
        }
        // A dead owner's holds are gone with it; its references and lock count are not given back.
        if (m_Abandoned.exchange(false, std::memory_order_relaxed))
            m_Depth.store(0, std::memory_order_relaxed);
        t_HeldLocks.Add(this, me);
    }
    m_References.fetch_add(1, std::memory_order_relaxed);
    m_Depth.fetch_add(1, std::memory_order_relaxed);
    m_LockCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

DWORD CRukWin32Lock::WaitForRelease(DWORD me)
{
    // Counted before the next look at the owner word: a release that frees the lock after that
    // look sees the sleeper and sets the event, so the wait below cannot miss it.
    m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
    DWORD result = 0;
    for (;;) {
        DWORD free = 0;
        if (m_OwnerThread.compare_exchange_strong(free, me, std::memory_order_seq_cst, std::memory_order_seq_cst))
            break;
        result = plat::WaitForSingleObject(m_hWakeEvent, INFINITE);
        if (result != WAIT_OBJECT_0)
            break;
    }
    m_Sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

void CRukWin32Lock::Release()
{
    m_OwnerThread.store(0, std::memory_order_seq_cst);
    // Each release with a sleeper sets the event once; a woken sleeper that loses the lock to
    // another thread sleeps again, and the next release wakes one again.
    if (m_Sleepers.load(std::memory_order_seq_cst) > 0 && m_hWakeEvent)
        plat::SetEvent(m_hWakeEvent);
}

void CRukWin32Lock::AbandonHeldLocks()
{
    t_HeldLocks.AbandonAll();
}

void CRukWin32Lock::Abandon(DWORD owner)
{
    if (m_OwnerThread.load(std::memory_order_relaxed) != owner)
        return;
    m_Abandoned.store(true, std::memory_order_relaxed);
    Release();
}

void CRukWin32Lock::FormatUnlockReport(char* buffer, const char* file, int32_t line, int32_t lockCount)
{
    if (file == nullptr)
        file = "null";
    int room = kReportNameLimit - 1 - static_cast<int>(sizeof kReportPrefix - 1);
    if (room < 0)
        room = 0;
    std::snprintf(buffer, 256, "%s%.*s, %d) error : xx = %d (lock count less then 0)", kReportPrefix, room, file,
                  static_cast<int>(line), static_cast<int>(lockCount));
}

int32_t CRukWin32Lock::UnLockF(const char* file, int32_t line)
{
    int32_t lockCount = m_LockCount.load(std::memory_order_relaxed);
    if (lockCount <= 0 && g_RukLockDiagnosticSink) {
        char report[256];
        FormatUnlockReport(report, file, line, lockCount);
        g_RukLockDiagnosticSink(report);
    }

    // Not the holder: the release fails and the holder's counts stay as they are (the same
    // outcome as decrementing and restoring them, without racing the holder).
    if (m_OwnerThread.load(std::memory_order_relaxed) != plat::GetCurrentThreadId())
        return -1;

    m_LockCount.fetch_sub(1, std::memory_order_relaxed);
    int32_t depth = m_Depth.fetch_sub(1, std::memory_order_relaxed) - 1;
    int32_t refs = m_References.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (depth <= 0) {
        t_HeldLocks.Remove(this);
        Release();
    }
    if (refs == 0) {
        Close();
        delete this;
        return -1;
    }
    return depth;
}

CRukWin32Lock* CRukWin32Lock::GetOrCreate(std::atomic<CRukWin32Lock*>& slot)
{
    CRukWin32Lock* current = slot.load(std::memory_order_acquire);
    if (current)
        return current;
    CRukWin32Lock* made = new (std::nothrow) CRukWin32Lock();
    if (made == nullptr)
        return slot.load(std::memory_order_acquire);
    if (made->m_hWakeEvent == nullptr) {
        delete made;
        return slot.load(std::memory_order_acquire);
    }
    if (!slot.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        delete made;  // another thread published first; ours was never seen
        return current;
    }
    // The process-wide pointer's reference: lock, keep one more reference, release.
    made->Lock();
    made->m_References.fetch_add(1, std::memory_order_relaxed);
    made->UnLockF("unknown", -1);
    return made;
}

CRukWin32Lock* GetSocketLock()
{
    CRukWin32Lock* lock = g_SocketLock.load(std::memory_order_acquire);
    return lock ? lock : CRukWin32Lock::GetOrCreate(g_SocketLock);
}
