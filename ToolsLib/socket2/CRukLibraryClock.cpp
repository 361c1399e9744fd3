#include "socket2/CRukLibraryClock.h"

#include "threads/RukClock.h"

#include <atomic>

namespace {

const char kFile[] = "ToolsLib/socket2/CRukLibraryClock.cpp";

// The published context's clock; null while there is none.
std::atomic<CRukLibraryClock*> g_pClock{nullptr};

uint64_t ReadProcessClock()
{
    return CRukCalibratingClock::Process().Microseconds();
}

}  // namespace

CRukLibraryClock* CRukLibraryClock::GetInstance()
{
    return g_pClock.load(std::memory_order_acquire);
}

void CRukLibraryClock::Publish(CRukLibraryClock* clock)
{
    g_pClock.store(clock, std::memory_order_release);
}

CRukLibraryClock::CRukLibraryClock()
    : m_BaseReading(ReadProcessClock()), m_LastReading(m_BaseReading), m_LastResult(0), m_ReadClock(&ReadProcessClock)
{
}

void CRukLibraryClock::SetClockSource(uint64_t (*readClock)())
{
    CRukWin32LockHold hold(&m_Lock, kFile, __LINE__);
    m_ReadClock = readClock ? readClock : &ReadProcessClock;
}

int64_t CRukLibraryClock::GetSockTime()
{
    CRukWin32LockHold hold(&m_Lock, kFile, __LINE__);
    uint64_t t = m_ReadClock();
    // Keeping the highest reading makes library time never go backwards, whatever the source.
    if ((int64_t)(t - m_LastReading) >= 0)
        m_LastReading = t;
    m_LastResult = (int64_t)(m_LastReading - m_BaseReading);
    return m_LastResult;
}
