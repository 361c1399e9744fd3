#include "sk2add/CRukSocketLibrary.h"

#include "Errors/XTOOSockErr.h"
#include "sk2add/CRukTcpFileMainThread.h"
#include "socket2/CRukSockThread.h"

#include "platform/plat.h"

#include <atomic>
#include <new>

namespace {

// The published context; null while there is none.
std::atomic<CRukSocketLibrary*> g_pLibrary{nullptr};

}  // namespace

CRukSocketLibrary* CRukSocketLibrary::GetInstance()
{
    return g_pLibrary.load(std::memory_order_acquire);
}

void CRukSocketLibrary::SetInstance(CRukSocketLibrary* library)
{
    g_pLibrary.store(library, std::memory_order_release);
    Publish(library);
}

CRukSocketLibrary::CRukSocketLibrary() : m_WsaData(), m_ShaperThread(), m_pMainThread(nullptr)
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
