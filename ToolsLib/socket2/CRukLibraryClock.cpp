#include "socket2/CRukLibraryClock.h"

#include "threads/RukClock.h"

#include "platform/plat.h"

#include <atomic>

namespace {

const char kFile[] = "ToolsLib/socket2/CRukLibraryClock.cpp";

// The published context's clock; null while there is none.
std::atomic<CRukLibraryClock*> g_pClock{nullptr};

uint64_t ReadProcessorCounter()
{
    return plat::ReadTimeStampCounter();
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
    : m_BaseCounter(ReadProcessorCounter()),
      m_LastCounter(m_BaseCounter),
      m_LastResult(0),
      m_TicksPerSecond(GetProcessClock().m_TicksPerSecond),
      m_ReadCounter(&ReadProcessorCounter)
{
}

void CRukLibraryClock::SetCounterSource(uint64_t (*readCounter)())
{
    CRukWin32LockHold hold(&m_Lock, kFile, __LINE__);
    m_ReadCounter = readCounter ? readCounter : &ReadProcessorCounter;
}

int64_t CRukLibraryClock::GetSockTime()
{
    CRukWin32LockHold hold(&m_Lock, kFile, __LINE__);
    uint64_t t = m_ReadCounter();
    // The counter of another core may lag a little; keeping the highest reading makes library
    // time never go backwards.
    if ((int64_t)(t - m_LastCounter) >= 0)
        m_LastCounter = t;
    m_LastResult = (int64_t)MulDiv64(m_LastCounter - m_BaseCounter, 1000000, m_TicksPerSecond);
    return m_LastResult;
}
