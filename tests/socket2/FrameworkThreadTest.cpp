// Socket threads, the library main socket thread and the absence of busy loops: several threads
// at once, so the suites are named for the thread sanitizer run.
#include "SocketHelpers.h"

#include "sk2add/CRukTcpFileMainThread.h"
#include "sk2add/CRukWaitSk0.h"
#include "socket2/CRukSockThread.h"
#include "threads/CRukWin32Lock.h"

#include <atomic>
#include <string>
#include <vector>

using namespace sktest;

namespace {

class FrameworkThreadConcurrency : public LibraryFixture {};

// Waits at most `ms` for the thread to end; its exit code, or -100 when it did not end.
int WaitForExit(CRukSockThread& thread, DWORD ms)
{
    if (plat::WaitForSingleObject(thread.ThreadHandle(), ms) != WAIT_OBJECT_0)
        return -100;
    DWORD code = 0;
    plat::GetExitCodeThread(thread.ThreadHandle(), &code);
    return (int)code;
}

TEST_F(FrameworkThreadConcurrency, EmptyRegistryEndsAtItsFirstStep)
{
    CRukSockThread thread(nullptr);
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(0, WaitForExit(thread, 5000));
    EXPECT_EQ(1u, thread.GetStepCount());
}

TEST_F(FrameworkThreadConcurrency, ThreadEndsWhenItsLastSocketEndsDespiteRunningTimers)
{
    CRukSockThread thread(nullptr);
    std::atomic<int> destroyed{0};
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    socket->m_pDestroyed = &destroyed;
    socket->m_OnWrite = [] { return eDisableWrite; };
    socket->m_OnRead = [&]() -> int { RaiseSockClose(socket); };
    CFnTimer timer(thread.GetSockets());
    timer.Start(20000, 0);
    ASSERT_TRUE(thread.Create());
    SleepMs(50);
    SendDatagram(socket->m_Port, "end");
    EXPECT_EQ(0, WaitForExit(thread, 5000));
    EXPECT_EQ(1, destroyed);
    EXPECT_TRUE(timer.IsRunning());
}

TEST_F(FrameworkThreadConcurrency, DestroyingAWaitingThreadEndsItAtOnce)
{
    std::atomic<int> destroyed{0};
    auto thread = std::make_unique<CRukSockThread>(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(thread->GetSockets(), "s", nullptr);
    socket->m_pDestroyed = &destroyed;
    socket->m_OnWrite = [] { return eDisableWrite; };
    ASSERT_TRUE(thread->Create());
    SleepMs(100);  // now inside its 20 s wait
    auto start = std::chrono::steady_clock::now();
    thread.reset();
    // Far below the 20 s the wait would otherwise last, and beyond any delay of a busy machine.
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_EQ(1, destroyed);
}

TEST_F(FrameworkThreadConcurrency, CloseAllCommandFromAnotherThread)
{
    CRukSockThread thread(nullptr);
    std::atomic<int> destroyed{0};
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    socket->m_pDestroyed = &destroyed;
    socket->m_OnWrite = [] { return eDisableWrite; };
    ASSERT_TRUE(thread.Create());
    SleepMs(50);
    thread.PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    EXPECT_EQ(0, WaitForExit(thread, 5000));
    EXPECT_EQ(1, destroyed);
}

TEST_F(FrameworkThreadConcurrency, StopRequestEndsWithResult4)
{
    CRukSockThread thread(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    socket->m_OnWrite = [] { return eDisableWrite; };
    ASSERT_TRUE(thread.Create());
    SleepMs(50);
    thread.Stop(0);
    thread.Wake();
    EXPECT_EQ(4, WaitForExit(thread, 5000));
}

TEST_F(FrameworkThreadConcurrency, BusyHoldKeepsAClosedThreadStepping)
{
    CRukSockThread thread(nullptr);
    new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    thread.GetSockets()->SetWaitTimeout(0, 20000);
    thread.AddBusyHold();
    ASSERT_TRUE(thread.Create());
    thread.PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    SleepMs(150);
    EXPECT_EQ(-100, WaitForExit(thread, 0)) << "held busy, it keeps running";
    uint64_t steps = thread.GetStepCount();
    EXPECT_GE(steps, 2u);
    EXPECT_EQ(0, thread.RemoveBusyHold());
    EXPECT_EQ(0, WaitForExit(thread, 5000));
}

TEST_F(FrameworkThreadConcurrency, TimerStartedFromAnotherThreadShortensTheWait)
{
    CRukSockThread thread(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    socket->m_OnWrite = [] { return eDisableWrite; };
    std::atomic<int> fired{0};
    CFnTimer timer(thread.GetSockets(), [&] {
        fired.fetch_add(1);
        timer.Stop();
    });
    ASSERT_TRUE(thread.Create());
    SleepMs(100);  // inside the 20 s wait
    auto start = std::chrono::steady_clock::now();
    timer.Start(5000, 1);
    for (int i = 0; i < 2000 && fired.load() == 0; ++i)
        SleepMs(5);
    EXPECT_EQ(1, fired.load());
    // Far below the 20 s the wait would otherwise last.
    EXPECT_LT(MsSince(start), 10000);
    thread.PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    EXPECT_EQ(0, WaitForExit(thread, 5000));
}

TEST_F(FrameworkThreadConcurrency, ThreadWakingItselfFromACallbackPassesAgainAtOnce)
{
    CRukSockThread thread(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    // The socket wants writes and asks for another pass from inside its callback; between the
    // passes nothing else would end the 20 s wait.
    std::atomic<int> writes{0};
    socket->m_OnWrite = [&]() -> int {
        if (writes.fetch_add(1) + 1 >= 5)
            return eDisableWrite;
        thread.Wake();
        return 0;
    };
    ASSERT_TRUE(thread.Create());
    for (int i = 0; i < 400 && writes.load() < 5; ++i)
        SleepMs(5);
    EXPECT_EQ(5, writes.load()) << "a wake from the thread itself was lost";
    // Its own wakes leave the event alone, and its later waits sleep again.
    SleepMs(50);
    uint64_t steps = thread.GetStepCount();
    SleepMs(100);
    EXPECT_EQ(steps, thread.GetStepCount());
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, plat::WaitForSingleObject(thread.GetWakeEvent(), 0));
    thread.PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    EXPECT_EQ(0, WaitForExit(thread, 5000));
}

TEST_F(FrameworkThreadConcurrency, ChildReportsItsEndAndIsDeletedByItsParent)
{
    CRukSockThread parent(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(parent.GetSockets(), "p", nullptr);
    socket->m_OnWrite = [] { return eDisableWrite; };
    CRukSockThread* child = parent.CreateChild();
    std::atomic<int> destroyed{0};
    CTestUdpSocket* childSocket = new CTestUdpSocket(child->GetSockets(), "c", nullptr);
    childSocket->m_pDestroyed = &destroyed;
    childSocket->m_OnWrite = [] { return eDisableWrite; };
    childSocket->m_OnRead = [&]() -> int { RaiseSockClose(childSocket); };
    ASSERT_TRUE(parent.Create());
    ASSERT_TRUE(child->Create());
    SendDatagram(childSocket->m_Port, "end");
    // The child ends, posts its end to the parent, which waits for it and deletes it; the parent
    // keeps running while its own socket lives.
    for (int i = 0; i < 400 && destroyed == 0; ++i)
        SleepMs(5);
    EXPECT_EQ(1, destroyed);
    SleepMs(100);
    EXPECT_EQ(-100, WaitForExit(parent, 0));
    parent.PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    EXPECT_EQ(0, WaitForExit(parent, 5000));
}

TEST_F(FrameworkThreadConcurrency, RunResultFollowsWhatEndedTheLoop)
{
    const struct {
        int kind;
        int expected;
    } table[] = {{0, 1}, {1, 2}, {2, 3}};
    for (const auto& row : table) {
        CRukSockThread thread(nullptr);
        CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
        const int kind = row.kind;
        socket->m_OnWrite = [kind]() -> int {
            if (kind == 0)
                throw "plain text";
            if (kind == 1)
                throw XTOOError();  // an error that is not a socket error
            throw 42;
        };
        ASSERT_TRUE(thread.Create());
        EXPECT_EQ(row.expected, WaitForExit(thread, 5000)) << "kind " << kind;
    }
}

TEST_F(FrameworkThreadConcurrency, IdleThreadWithAnUnreadDatagramSleeps)
{
    CRukSockThread thread(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    // Wants reads and never takes the datagram.
    std::atomic<int> reads{0};
    socket->m_OnRead = [&] {
        reads.fetch_add(1);
        return 0;
    };
    socket->m_OnWrite = [] { return eDisableWrite; };
    std::atomic<uint64_t> cpuStart{0}, cpuEnd{0}, stepsStart{0}, stepsEnd{0};
    CFnTimer first(thread.GetSockets(), nullptr);
    CFnTimer last(thread.GetSockets(), nullptr);
    first.m_Fn = [&] {
        cpuStart = plat::GetThreadCpuTimeMicroseconds();
        stepsStart = thread.GetStepCount();
        first.Stop();
    };
    last.m_Fn = [&] {
        cpuEnd = plat::GetThreadCpuTimeMicroseconds();
        stepsEnd = thread.GetStepCount();
        last.Stop();
    };
    SendDatagram(socket->m_Port, "unread");
    first.Start(100000, 0);
    last.Start(1600000, 0);
    ASSERT_TRUE(thread.Create());
    for (int i = 0; i < 600 && stepsEnd.load() == 0; ++i)
        SleepMs(5);
    ASSERT_NE(0u, stepsEnd.load()) << "the second timer did not fire";
    // One read, and one more after the selection changed when the socket gave up writes.
    EXPECT_GE(reads.load(), 1);
    EXPECT_LE(reads.load(), 2);
    // About 1.5 s of idling: a handful of waits and almost no processor time.
    EXPECT_LT(stepsEnd - stepsStart, 20u);
    EXPECT_LT(cpuEnd - cpuStart, 300000u);
    thread.PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    EXPECT_EQ(0, WaitForExit(thread, 5000));
}

TEST_F(FrameworkThreadConcurrency, MainSocketThreadRunsAndStopsWithinOnePass)
{
    CRukTcpFileMainThread* main = Library()->GetMainThread();
    ASSERT_NE(nullptr, main);
    {
        CRukWin32LockHold hold(GetSocketLock(), "test", __LINE__);
        ASSERT_NE(nullptr, CRukWaitSk0::GetInstance());
    }
    SleepMs(300);
    EXPECT_GE(main->GetStepCount(), 1u);
    EXPECT_EQ(-100, WaitForExit(*main, 0));
    auto start = std::chrono::steady_clock::now();
    m_Library.reset();
    CRukSocketLibrary::SetInstance(nullptr);
    EXPECT_LT(MsSince(start), 1500);
    {
        CRukWin32LockHold hold(GetSocketLock(), "test", __LINE__);
        EXPECT_EQ(nullptr, CRukWaitSk0::GetInstance());
    }
}

TEST_F(FrameworkThreadConcurrency, LibraryStopReachesRegisteredThreads)
{
    CRukSockThread thread(nullptr);
    std::atomic<int> destroyed{0};
    CTestUdpSocket* socket = new CTestUdpSocket(thread.GetSockets(), "s", nullptr);
    socket->m_pDestroyed = &destroyed;
    socket->m_OnWrite = [] { return eDisableWrite; };
    ASSERT_TRUE(RegisterFileSockThread(&thread));
    ASSERT_TRUE(thread.Create());
    SleepMs(50);
    StopSocketThreads();
    int code = WaitForExit(thread, 5000);
    EXPECT_TRUE(code == 0 || code == 4) << code;
    EXPECT_TRUE(UnregisterFileSockThread(&thread));
    EXPECT_FALSE(UnregisterFileSockThread(&thread));
}

}  // namespace
