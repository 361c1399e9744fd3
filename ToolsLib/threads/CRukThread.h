// CRukThread: the base class of every worker thread. A derived class overrides Run; the thread
// notices a stop request through SleepOrExit, whose eExitThread unwinds to Run. The creating
// thread owns the object: Create, Stop, StopAndWait and destruction are its calls; the worker
// itself calls Run and SleepOrExit.
#pragma once

#include "platform/plat.h"
#include "threads/CRukDLink.h"

#include <atomic>
#include <cstdint>

// Thrown by SleepOrExit to unwind a thread that has been asked to stop; Run catches it.
class eExitThread {};

class CRukThread : public CRukDLink {
public:
    // No thread yet: handle INVALID_HANDLE_VALUE, id -1, stop event created not signalled.
    CRukThread();
    // Sets the stop event, waits for a running thread at most 10000 ms, then closes the stop
    // event and the thread handle. A derived class that must wait longer (or that the thread
    // still uses) waits in its own destructor, before this one runs.
    virtual ~CRukThread();
    CRukThread(const CRukThread&) = delete;
    CRukThread& operator=(const CRukThread&) = delete;

    // The thread's work; its result is the thread's exit code. Runs on the worker thread.
    virtual int32_t Run();
    // What the worker does first, before a held thread waits for its release (naming itself,
    // say); nothing by default. Runs on the worker thread.
    virtual void Prepare();

    // Sets the stop event; when a thread was started waits for it at most `milliseconds` and
    // returns whether it ended. Without a thread returns false.
    virtual bool Stop(DWORD milliseconds);

    // Waits on the stop event at most `milliseconds`. Throws eExitThread when a stop was asked
    // for (or the wait failed); returns the time-out result plus 1 (259) otherwise. Worker thread.
    virtual uint32_t SleepOrExit(DWORD milliseconds);

    // Starts the thread at once (default stack size) running Run; false when no thread could be
    // started (also when this object already started one).
    bool Create();
    // Starts the thread and returns once it has prepared itself (Prepare); the thread then waits
    // before Run until Release. What the system spends on a new thread is thus spent before the
    // caller's own set-up, which the thread then follows at once. A held thread asked to stop
    // ends without running Run. False as for Create.
    bool CreateHeld();
    // Lets a thread started by CreateHeld go on into Run. Creating thread.
    void Release();

    // Sets the stop event and, when a thread was started, waits for it without time limit.
    void StopAndWait();

    // Names the calling thread for debuggers and system tools.
    static void SetThreadName(const char* name);

    // Handle of the thread; INVALID_HANDLE_VALUE until Create. Written by Create on the
    // creating thread.
    HANDLE ThreadHandle() const { return m_hThread; }
    // Id of the thread; -1 until Create. Written by Create on the creating thread.
    int32_t ThreadId() const { return m_ThreadId; }
    // The manual-reset event that asks the thread to stop; for waits of the worker's own. A stop
    // is asked through Stop, StopAndWait or the destructor: SleepOrExit(0) looks only at what
    // they noted, without a system call.
    HANDLE StopEvent() const { return m_hStopEvent; }
    // Whether a thread was started (the handle is neither 0 nor INVALID_HANDLE_VALUE).
    bool HasThread() const { return m_hThread != nullptr && m_hThread != INVALID_HANDLE_VALUE; }

private:
    // Runs the object's Run on the new thread and turns an escaping exception into exit code -1.
    static unsigned PLAT_STDCALL StartRoutine(void* argument);

    // Handle of the started thread; INVALID_HANDLE_VALUE until Create succeeds.
    HANDLE m_hThread;
    // Id of the started thread; -1 until Create succeeds.
    int32_t m_ThreadId;
    // Notes a stop request and sets the stop event.
    void AskStop();

    // Manual-reset event, set when the thread is asked to stop.
    HANDLE m_hStopEvent;
    // Set with the stop event by AskStop. Any thread.
    std::atomic<bool> m_StopAsked;
    // Set by Release for a thread started by CreateHeld; null for one started by Create.
    HANDLE m_hReleaseEvent;
    // Set by a held thread once it has prepared itself and waits for its release.
    HANDLE m_hHeldEvent;
};
