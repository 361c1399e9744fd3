// CRukThread: start, exit codes, stop requests and SleepOrExit.
#include "TestThreadHelpers.h"
#include "containers/CRukDList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

TEST(Thread, NewObjectHasNoThread)
{
    CRukThread thread;
    EXPECT_EQ(thread.ThreadHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(thread.ThreadId(), -1);
    EXPECT_FALSE(thread.HasThread());
    EXPECT_NE(thread.StopEvent(), nullptr);
    EXPECT_FALSE(thread.IsLinked());
    EXPECT_EQ(thread.Run(), 0);
}

TEST(Thread, SleepOrExitReturnsTimeOutPlusOneThenThrowsAfterStop)
{
    CRukThread thread;
    EXPECT_EQ(thread.SleepOrExit(0), 259u);
    EXPECT_EQ(thread.SleepOrExit(5), 259u);
    // Without a thread, Stop only sets the stop event.
    EXPECT_FALSE(thread.Stop(0));
    EXPECT_THROW(thread.SleepOrExit(0), eExitThread);
    EXPECT_THROW(thread.SleepOrExit(10000), eExitThread);
}

TEST(ThreadConcurrency, RunResultIsTheExitCodeAndTheIdIsTheThreads)
{
    std::atomic<DWORD> idInside{0};
    FnThread thread([&](FnThread&) {
        idInside = plat::GetCurrentThreadId();
        return 77;
    });
    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.HasThread());
    ASSERT_TRUE(thread.Stop(10000));
    EXPECT_EQ(ExitCodeOf(thread), 77u);
    EXPECT_EQ(static_cast<DWORD>(thread.ThreadId()), idInside.load());
    EXPECT_NE(idInside.load(), plat::GetCurrentThreadId());
    // One object runs one thread.
    EXPECT_FALSE(thread.Create());
}

TEST(ThreadConcurrency, EscapingExceptionGivesExitCodeMinusOne)
{
    for (int kind : {0, 1, 2}) {
        FnThread thread([kind](FnThread& self) -> int32_t {
            if (kind == 0)
                throw std::runtime_error("boom");
            if (kind == 1)
                throw "text";
            // The stop request, made from inside (the handle is the creator's to read).
            plat::SetEvent(self.StopEvent());
            self.SleepOrExit(1000);  // throws eExitThread, which this Run does not catch
            return 5;
        });
        ASSERT_TRUE(thread.Create());
        ASSERT_TRUE(thread.Stop(10000));
        EXPECT_EQ(ExitCodeOf(thread), 0xFFFFFFFFu) << "kind " << kind;
    }
}

TEST(ThreadConcurrency, StopZeroOnARunningThreadReturnsFalseAndTheThreadSeesTheRequest)
{
    std::atomic<int> rounds{0};
    std::atomic<bool> exited{false};
    std::atomic<bool> mayEnd{false};
    FnThread thread([&](FnThread& self) {
        try {
            for (int i = 0; i < 100000; ++i) {  // bounded: 1000 s at most
                self.SleepOrExit(10);
                ++rounds;
            }
        } catch (const eExitThread&) {
            exited = true;
            // Stay until the test has seen Stop(0) return, so that a fast exit cannot race it.
            for (int i = 0; i < 1000 && !mayEnd.load(); ++i)
                plat::Sleep(10);
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(thread.Create());
    ASSERT_TRUE(WaitUntil([&] { return rounds.load() >= 2; }));
    // The thread is still running: Stop(0) sets the request and does not wait.
    EXPECT_FALSE(thread.Stop(0));
    EXPECT_TRUE(WaitUntil([&] { return exited.load(); }));
    mayEnd = true;
    ASSERT_TRUE(thread.Stop(10000));
    EXPECT_TRUE(exited.load());
    EXPECT_EQ(ExitCodeOf(thread), 3u);
}

TEST(ThreadConcurrency, StopAndWaitWaitsForTheEnd)
{
    std::atomic<bool> finished{false};
    FnThread thread([&](FnThread& self) {
        CRukThread::SetThreadName("FnThreadTest");
        try {
            self.SleepOrExit(20000);
        } catch (const eExitThread&) {
        }
        plat::Sleep(50);  // work after the stop request still completes before StopAndWait returns
        finished = true;
        return 0;
    });
    ASSERT_TRUE(thread.Create());
    thread.StopAndWait();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(plat::WaitForSingleObject(thread.ThreadHandle(), 0), WAIT_OBJECT_0);
}

namespace {

// Counts of PlainWorker threads that started and that saw their stop request.
std::atomic<int> g_PlainStarted{0};
std::atomic<int> g_PlainEnded{0};

// A thread that relies on the base destructor's stop and wait. Its Run touches nothing of the
// derived object after the stop request, since the derived part is gone by then.
class PlainWorker : public CRukThread {
public:
    int32_t Run() override
    {
        // Told after the virtual call into Run, so that the destructor's work comes after it.
        ++g_PlainStarted;
        try {
            for (;;)
                CRukThread::SleepOrExit(20000);
        } catch (const eExitThread&) {
            ++g_PlainEnded;
        }
        return 0;
    }
};

}  // namespace

TEST(ThreadConcurrency, DestructorStopsAndWaitsForTheThread)
{
    g_PlainStarted = 0;
    g_PlainEnded = 0;
    {
        PlainWorker a, b;
        ASSERT_TRUE(a.Create());
        ASSERT_TRUE(b.Create());
        ASSERT_TRUE(WaitUntil([&] { return g_PlainStarted.load() == 2; }));
        // Threads stand in a list through their link.
        CRukDList<CRukThread> list;
        list.AddAtEnd(&a);
        list.AddAtEnd(&b);
        EXPECT_EQ(list.First(), &a);
        EXPECT_EQ(list.Next(&a), &b);
        CRukDList<CRukThread>::Unlink(&a);
        CRukDList<CRukThread>::Unlink(&b);
    }
    EXPECT_EQ(g_PlainEnded.load(), 2);
}

namespace {

// A thread that notes what its Prepare saw.
class PreparedThread : public FnThread {
public:
    using FnThread::FnThread;
    void Prepare() override { m_PreparedOn = plat::GetCurrentThreadId(); }
    std::atomic<DWORD> m_PreparedOn{0};
};

}  // namespace

TEST(ThreadConcurrency, HeldThreadIsPreparedWhenCreateHeldReturnsAndRunsOnlyOnceReleased)
{
    std::atomic<bool> ran{false};
    PreparedThread thread([&](FnThread&) {
        ran = true;
        return 9;
    });
    ASSERT_TRUE(thread.CreateHeld());
    EXPECT_EQ(thread.m_PreparedOn.load(), static_cast<DWORD>(thread.ThreadId()));
    EXPECT_FALSE(thread.CreateHeld()) << "one object runs one thread";
    plat::Sleep(50);
    EXPECT_FALSE(ran.load()) << "a held thread waits for its release";
    thread.Release();
    ASSERT_TRUE(thread.Stop(10000));
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ExitCodeOf(thread), 9u);
}

TEST(ThreadConcurrency, HeldThreadStoppedBeforeItsReleaseEndsWithoutRunning)
{
    std::atomic<bool> ran{false};
    PreparedThread thread([&](FnThread&) {
        ran = true;
        return 9;
    });
    ASSERT_TRUE(thread.CreateHeld());
    ASSERT_TRUE(thread.Stop(10000));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(ExitCodeOf(thread), 0u);
}
