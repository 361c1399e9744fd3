// CRukLibraryClock: the part of the socket library context that registries and timers use: the
// library lock, which guards the library clock and every timer schedule and heap, and the library
// clock. CRukSocketLibrary is one; registries and timers reach it through GetInstance without
// depending on the rest of the context (the shaper thread, the main socket thread).
// Thread rules: GetSockTime, LockLibrary and UnlockLibrary may be called from any thread while
// the context exists. A thread that needs the socket lock too takes the socket lock first.
#pragma once

#include "threads/CRukWin32Lock.h"

#include <cstdint>

class CRukLibraryClock {
public:
    CRukLibraryClock(const CRukLibraryClock&) = delete;
    CRukLibraryClock& operator=(const CRukLibraryClock&) = delete;

    // The published context's clock, or null when there is none. Any thread.
    static CRukLibraryClock* GetInstance();

    // Library time: microseconds since the context was built; never goes backwards. Any thread.
    int64_t GetSockTime();

    // Takes the library lock (recursive). Any thread.
    void LockLibrary() { m_Lock.Lock(); }
    // Releases one hold of the library lock, naming the caller's source place.
    void UnlockLibrary(const char* file, int line) { m_Lock.UnLockF(file, line); }
    // The library lock itself.
    CRukWin32Lock& GetLock() { return m_Lock; }

    // Replaces the process clock readings (microseconds) used by GetSockTime (null restores the
    // process clock); lets a test feed readings that go backwards. Set before other threads use it.
    void SetClockSource(uint64_t (*readClock)());

protected:
    // Creates the lock and starts the clock.
    CRukLibraryClock();
    ~CRukLibraryClock() = default;
    // Publishes the clock of a context (null clears the pointer). The run's thread.
    static void Publish(CRukLibraryClock* clock);

private:
    // Guards the clock below and every timer schedule and heap. Any thread.
    CRukWin32Lock m_Lock;
    // Process clock reading (microseconds) taken when the context was built. Library lock.
    uint64_t m_BaseReading;
    // Highest reading seen so far. Library lock.
    uint64_t m_LastReading;
    // Last result of GetSockTime. Library lock.
    int64_t m_LastResult;
    // Where readings come from: the process clock, which is true from its first reading while
    // it calibrates the time-stamp counter, so that building a context waits for nothing.
    // Library lock.
    uint64_t (*m_ReadClock)();
};

// Holds the library lock for a scope when a library context exists; does nothing otherwise.
class CRukLibraryLock {
public:
    CRukLibraryLock(const char* file, int line)
        : m_pLibrary(CRukLibraryClock::GetInstance()), m_File(file), m_Line(line)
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
    CRukLibraryClock* Library() const { return m_pLibrary; }

private:
    // The context whose lock this scope holds; null when there was none.
    CRukLibraryClock* m_pLibrary;
    // The releasing caller's source place.
    const char* m_File;
    int m_Line;
};
