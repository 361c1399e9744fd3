// CRukSocketLibrary: the started socket library. It holds the Winsock start-up data, the library
// lock that guards the library clock and every timer schedule and heap, the library clock, the
// shaper thread and the library main socket thread. The run builds exactly one, as a local
// object, publishes it with SetInstance and clears the pointer after destroying it.
// Thread rules: built and destroyed on the process's first thread; GetSockTime, LockLibrary and
// UnlockLibrary may be called from any thread while the context exists. A thread that needs the
// socket lock too takes the socket lock first.
#pragma once

#include "socket2/CRukShaperThread.h"
#include "threads/CRukWin32Lock.h"

#include "plat_types.h"

#include <cstdint>

class CRukTcpFileMainThread;

class CRukSocketLibrary {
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
    // Publishes a context (null clears the pointer). The run's thread.
    static void SetInstance(CRukSocketLibrary* library);

    // Library time: microseconds since the context was built; never goes backwards. Any thread.
    int64_t GetSockTime();

    // Takes the library lock (recursive). Any thread.
    void LockLibrary() { m_Lock.Lock(); }
    // Releases one hold of the library lock, naming the caller's source place.
    void UnlockLibrary(const char* file, int line) { m_Lock.UnLockF(file, line); }
    // The library lock itself.
    CRukWin32Lock& GetLock() { return m_Lock; }

    // The traffic shaper's thread; runs for the context's whole life.
    CRukShaperThread& GetShaperThread() { return m_ShaperThread; }

    // The library main socket thread, or null. Read-only after construction.
    CRukTcpFileMainThread* GetMainThread() const { return m_pMainThread; }

    // Replaces the time-stamp counter reading used by GetSockTime (null restores the processor
    // counter); lets a test feed readings that go backwards. Set before other threads use it.
    void SetCounterSource(uint64_t (*readCounter)());

private:
    // Filled in by WSAStartup. Construction thread.
    WSADATA m_WsaData;
    // Guards the clock below and every timer schedule and heap. Any thread.
    CRukWin32Lock m_Lock;
    // Counter reading taken when the context was built. Library lock.
    uint64_t m_BaseCounter;
    // Highest counter reading seen so far. Library lock.
    uint64_t m_LastCounter;
    // Last result of GetSockTime. Library lock.
    int64_t m_LastResult;
    // Counter ticks per second, from the process calibration. Read-only after construction.
    uint64_t m_TicksPerSecond;
    // The traffic shaper's thread, running for the context's whole life.
    CRukShaperThread m_ShaperThread;
    // The library main socket thread, owned; null when there is none.
    CRukTcpFileMainThread* m_pMainThread;
    // Where counter readings come from. Library lock.
    uint64_t (*m_ReadCounter)();
};

// Holds the library lock for a scope when a library context exists; does nothing otherwise.
class CRukLibraryLock {
public:
    CRukLibraryLock(const char* file, int line)
        : m_pLibrary(CRukSocketLibrary::GetInstance()), m_File(file), m_Line(line)
    {
        if (m_pLibrary)
            m_pLibrary->LockLibrary();
    }
    ~CRukLibraryLock()
    {
        if (m_pLibrary)
            m_pLibrary->UnlockLibrary(m_File, m_Line);
    }
    CRukLibraryLock(const CRukLibraryLock&) = delete;
    CRukLibraryLock& operator=(const CRukLibraryLock&) = delete;

    // The context whose lock is held, or null.
    CRukSocketLibrary* Library() const { return m_pLibrary; }

private:
    // The context whose lock this scope holds; null when there was none.
    CRukSocketLibrary* m_pLibrary;
    // The releasing caller's source place.
    const char* m_File;
    int m_Line;
};
