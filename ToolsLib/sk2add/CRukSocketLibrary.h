// CRukSocketLibrary: the started socket library. It holds the Winsock start-up data, the library
// lock and clock (CRukLibraryClock, which guards every timer schedule and heap), the shaper
// thread and the library main socket thread. The run builds exactly one, as a local object,
// publishes it with SetInstance and clears the pointer after destroying it.
// Thread rules: built and destroyed on the process's first thread; the clock's rules hold for
// the lock and the clock.
#pragma once

#include "socket2/CRukLibraryClock.h"
#include "socket2/CRukShaperThread.h"

#include "plat_types.h"

#include <cstdint>

class CRukTcpFileMainThread;

class CRukSocketLibrary : public CRukLibraryClock {
public:
    // Creates the lock and the clock, starts the shaper thread, starts Winsock 2.2 (throws
    // XTOOSockErr "WSAStartup failed" on failure) and starts the library main socket thread.
    CRukSocketLibrary();
    // Stops every registered socket thread, deletes the main socket thread, stops the shaper
    // thread, cleans Winsock up and closes the lock.
    ~CRukSocketLibrary();

    CRukSocketLibrary(const CRukSocketLibrary&) = delete;
    CRukSocketLibrary& operator=(const CRukSocketLibrary&) = delete;

    // The published context, or null when there is none. Any thread.
    static CRukSocketLibrary* GetInstance();
    // Publishes a context and its clock (null clears both pointers). The run's thread.
    static void SetInstance(CRukSocketLibrary* library);

    // The traffic shaper's thread; runs for the context's whole life.
    CRukShaperThread& GetShaperThread() { return m_ShaperThread; }

    // The library main socket thread, or null. Read-only after construction.
    CRukTcpFileMainThread* GetMainThread() const { return m_pMainThread; }

private:
    // Filled in by WSAStartup. Construction thread.
    WSADATA m_WsaData;
    // The traffic shaper's thread, running for the context's whole life.
    CRukShaperThread m_ShaperThread;
    // The library main socket thread, owned; null when there is none.
    CRukTcpFileMainThread* m_pMainThread;
};
