#include "socket2/CRukSocketLibrary.h"

#include "Errors/XTOOSockErr.h"
#include "sk2add/CRukTcpFileMainThread.h"
#include "socket2/CRukSockThread.h"
#include "threads/RukClock.h"

#include "platform/plat.h"

#include <atomic>
#include <new>

namespace {

const char kFile[] = "ToolsLib/socket2/CRukSocketLibrary.cpp";

// The published context; null while there is none.
std::atomic<CRukSocketLibrary*> g_pLibrary{nullptr};

uint64_t ReadProcessorCounter()
{
    return plat::ReadTimeStampCounter();
}

}  // namespace

CRukSocketLibrary* CRukSocketLibrary::GetInstance()
{
    return g_pLibrary.load(std::memory_order_acquire);
}

void CRukSocketLibrary::SetInstance(CRukSocketLibrary* library)
{
    g_pLibrary.store(library, std::memory_order_release);
}

CRukSocketLibrary::CRukSocketLibrary()
    : m_WsaData(),
      m_BaseCounter(ReadProcessorCounter()),
      m_LastCounter(m_BaseCounter),
      m_LastResult(0),
      m_TicksPerSecond(GetProcessClock().m_TicksPerSecond),
      m_ShaperThread(),
      m_pMainThread(nullptr),
      m_ReadCounter(&ReadProcessorCounter)
{
    int result = plat::WSAStartup(0x0202, &m_WsaData);
    if (result != 0) {
        // The shaper thread is a member: unwinding stops it.
        throw XTOOSockErr("WSAStartup failed", nullptr, nullptr, result);
    }
    try {
        m_pMainThread = new CRukTcpFileMainThread();
    } catch (...) {
        // The destructor will not run: give Winsock back here.
        plat::WSACleanup();
        throw;
    }
}

CRukSocketLibrary::~CRukSocketLibrary()
{
    StopSocketThreads();
    delete m_pMainThread;
    m_pMainThread = nullptr;
    m_ShaperThread.Stop(10000);
    plat::WSACleanup();
    // The shaper thread object goes with the members; the lock closes its mutex with them too.
}

void CRukSocketLibrary::SetCounterSource(uint64_t (*readCounter)())
{
    CRukWin32LockHold hold(&m_Lock, kFile, __LINE__);
    m_ReadCounter = readCounter ? readCounter : &ReadProcessorCounter;
}

int64_t CRukSocketLibrary::GetSockTime()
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
