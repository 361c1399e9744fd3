// CRukTcpFileMainThread: the library main socket thread. The socket library context creates it
// and it starts at once. Its registry always holds the auxiliary socket CRukWaitSk0, so it never
// ends for lack of sockets; each socket wait lasts at most 10 ms, and between two steps the
// thread waits up to 1000 ms for a call-in request (a function another thread asks it to run).
// Thread rules: built and destroyed by the context's thread; Loop runs on the thread itself; the
// call-in fields are guarded by the socket lock.
#pragma once

#include "socket2/CRukSockThread.h"
#include "threads/CRukWin32Event.h"

#include <cstdint>

class CRukTcpFileMainThread : public CRukSockThread {
public:
    // A function run on the main socket thread on request; thread is null when a stop has been
    // requested.
    typedef void (*CallInFunction)(void* argument, CRukTcpFileMainThread* thread);

    // Longest wait for a call-in request between two steps, in milliseconds.
    static const int kRequestWaitMilliseconds = 1000;

    // Creates the CRukWaitSk0 in this thread's registry, publishes it, notes the busy baseline
    // and starts the thread.
    CRukTcpFileMainThread();
    // Stops the thread (it notices within one pass of its loop), then the base destructor deletes
    // the CRukWaitSk0 with the registry.
    ~CRukTcpFileMainThread() override;

    // Steps the registry, waiting for call-in requests between steps, until a stop is requested.
    void Loop() override;

    // The busy count the loop runs at. Set by the constructor.
    int32_t m_Baseline;
    // A pending call-in function, or null. Socket lock. Nothing in the program asks for a call-in
    // today; the two fields stay because running a function on this thread is part of what the
    // library's main socket thread offers (its loop serves them).
    CallInFunction m_pCallIn;
    // The pending call-in's argument. Socket lock.
    void* m_pCallInArgument;
    // Signalled when the loop starts and after each call-in (manual).
    CRukWin32Event m_Ready;
    // Signalled to ask for a call-in, or to end the request wait early (manual).
    CRukWin32Event m_Request;

private:
    // Starts CRukWaitSk0's timer 1 with period 1 under the socket lock, so that the next socket
    // wait returns at once.
    void KickWaitTimer();
    // One pass of the loop after a Select step; false when a stop was noticed.
    bool Pass();
};
