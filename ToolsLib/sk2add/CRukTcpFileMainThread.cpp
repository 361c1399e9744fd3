/*
 * Runs a socket loop that alternates a Select step with Pass, which looks for a stop request and
 * then waits for a function handed over in m_pCallIn. Pass takes that function under the socket
 * lock but calls it after letting go. Teardown wakes both waits before it waits for the thread to
 * end.
 */
#include "sk2add/CRukTcpFileMainThread.h"

#include "sk2add/CRukWaitSk0.h"
#include "socket2/CRukFdSockets.h"
#include "threads/CRukWin32Lock.h"

namespace {

const char kFile[] = "ToolsLib/sk2add/CRukTcpFileMainThread.cpp";

}  // namespace

CRukTcpFileMainThread::CRukTcpFileMainThread()
    : CRukSockThread(nullptr),
      m_Baseline(0),
      m_pCallIn(nullptr),
      m_pCallInArgument(nullptr),
      m_Ready(true),
      m_Request(true)
{
    CRukWaitSk0* waitSocket = new CRukWaitSk0(GetSockets());
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        CRukWaitSk0::SetInstance(waitSocket);
        // Records the count with one extra hold, then restores it. From 0 the baseline is 1, and
        // Pass, after its own increment, accepts up to 2.
        m_Baseline = ++m_BusyHolds;
        --m_BusyHolds;
    }
    // Comes last, since the new thread uses the published socket and the baseline.
    Create();
}

CRukTcpFileMainThread::~CRukTcpFileMainThread()
{
    Stop(0);
    m_Ready.SignalAll();
    KickWaitTimer();
    // Ends the request wait at once instead of after up to a second.
    m_Request.SignalAll();
    StopSocketThreads();
    Stop(10000);
    m_Request.Close();
    m_Ready.Close();
}

void CRukTcpFileMainThread::KickWaitTimer()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    if (CRukWaitSk0* waitSocket = CRukWaitSk0::GetInstance())
        waitSocket->m_Timer1.Start(1, 1);
}

bool CRukTcpFileMainThread::Pass()
{
    int busy;
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        busy = ++m_BusyHolds;
    }
    // A stop is honoured here only while no additional busy holds and no children exist.
    if (busy <= m_Baseline + 1 && !HasChildren()) {
        try {
            SleepOrExit(0);
        } catch (const eExitThread&) {
            RemoveBusyHold();
            return false;
        }
    }
    RemoveBusyHold();

    if (m_Request.Wait(kRequestWaitMilliseconds)) {
        m_Request.Reset();
        CallInFunction function;
        void* argument;
        CRukTcpFileMainThread* threadArgument = this;
        {
            CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
            // A stop noticed here must not lose the pending call-in: it still runs, with a null
            // thread.
            try {
                SleepOrExit(0);
            } catch (const eExitThread&) {
                threadArgument = nullptr;
            }
            function = m_pCallIn;
            argument = m_pCallInArgument;
            // Cleared under the same lock hold that read it, so one request runs once.
            m_pCallIn = nullptr;
            m_pCallInArgument = nullptr;
        }
        if (function) {
            function(argument, threadArgument);
            m_Ready.SignalAll();
            KickWaitTimer();
        }
    }
    return true;
}

void CRukTcpFileMainThread::Loop()
{
    AddBusyHold();
    GetSockets()->SetWaitTimeout(0, 10000);
    m_Ready.SignalAll();
    KickWaitTimer();
    try {
        while (Select() && Pass()) {
        }
    } catch (...) {
        // The loop's hold is dropped before the last Select on this path too, and the exception
        // then goes on to the caller.
        RemoveBusyHold();
        try {
            Select();
        } catch (...) {
        }
        throw;
    }
    RemoveBusyHold();
    Select();
}
