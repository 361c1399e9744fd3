// CRukWin32Event: the manual flag, lost signals without waiters, SignalAll and Pulse with
// several waiting threads, time-outs.
#include "TestThreadHelpers.h"
#include "threads/CRukWin32Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

TEST(Win32Event, ManualEventStaysSignalledUntilReset)
{
    CRukWin32Event event(true);
    EXPECT_TRUE(event.IsManual());
    EXPECT_FALSE(event.Wait(0));
    event.SignalAll();
    // Repeated waits succeed because a wait on a manual event does not use up the signal.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(event.Wait(0)) << "wait " << i;
    EXPECT_EQ(event.Waiters(), 0);
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_EQ(event.Waiters(), 0);
}

TEST(Win32Event, AutoEventForgetsASignalNobodyWaitedFor)
{
    CRukWin32Event event;
    EXPECT_FALSE(event.IsManual());
    event.SignalAll();
    // The first waiter of a round starts from a reset event.
    EXPECT_FALSE(event.Wait(20));
    EXPECT_EQ(event.Waiters(), 0);
}

TEST(Win32Event, TimeOutReturnsFalseAfterAboutTheTime)
{
    CRukWin32Event event;
    DWORD start = plat::GetTickCount();
    EXPECT_FALSE(event.Wait(60));
    // The unsigned difference stays right when the tick count wraps to zero between the readings.
    // The bound below is 40 rather than 60 because the tick count moves in coarse steps.
    DWORD took = plat::GetTickCount() - start;
    EXPECT_GE(took, 40u);
    EXPECT_EQ(event.Waiters(), 0);
}

namespace {

// Threads that each wait once on an event and record the outcome.
struct Waiters {
    // The event is captured by reference and must outlive this object, so the tests declare it
    // first. The constructor cannot return a failure, so callers check `created` before relying on
    // n waiters.
    Waiters(CRukWin32Event& event, int n, DWORD ms) : woken(0), timedOut(0)
    {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back(new FnThread([this, &event, ms](FnThread&) {
                if (event.Wait(ms))
                    ++woken;
                else
                    ++timedOut;
                return 0;
            }));
            // Create stands first in the condition, so the remaining threads are still started
            // after one has failed.
            created = threads.back()->Create() && created;
        }
    }
    bool AllEnded()
    {
        // The bodies do not look at the stop request, so Stop serves here as a wait of at most 20
        // s per thread.
        for (auto& t : threads)
            if (!t->Stop(20000))
                return false;
        return true;
    }
    std::atomic<int> woken;
    std::atomic<int> timedOut;
    bool created = true;
    // Last member, so destroyed first: the threads have ended before the counters they write to go
    // away.
    std::vector<std::unique_ptr<FnThread>> threads;
};

}  // namespace

TEST(Win32EventConcurrency, SignalAllWakesEveryWaiter)
{
    CRukWin32Event event;
    Waiters w(event, 4, 20000);
    ASSERT_TRUE(w.created);
    // All four must be counted as waiting before the signal, because an automatic event forgets a
    // signal that finds no waiter.
    ASSERT_TRUE(WaitUntil([&] { return event.Waiters() == 4; }));
    event.SignalAll();
    ASSERT_TRUE(w.AllEnded());
    EXPECT_EQ(w.woken.load(), 4);
    EXPECT_EQ(w.timedOut.load(), 0);
    EXPECT_EQ(event.Waiters(), 0);
    EXPECT_EQ(event.Pending(), 0);
    // The last woken waiter reset the event: a new round waits again.
    EXPECT_FALSE(event.Wait(0));
}

TEST(Win32EventConcurrency, PulseWakesExactlyTheGrantedNumber)
{
    CRukWin32Event event;
    Waiters w(event, 3, 20000);
    ASSERT_TRUE(w.created);
    ASSERT_TRUE(WaitUntil([&] { return event.Waiters() == 3; }));

    event.Pulse(1);
    ASSERT_TRUE(WaitUntil([&] { return w.woken.load() == 1; }));
    // Gives a second thread, woken by mistake, time to show up in the count.
    plat::Sleep(100);
    EXPECT_EQ(w.woken.load(), 1);
    EXPECT_EQ(event.Waiters(), 2);
    EXPECT_EQ(event.Pulses(), 0);

    event.Pulse(5);  // more than are waiting: only the two waiting threads are woken
    ASSERT_TRUE(w.AllEnded());
    EXPECT_EQ(w.woken.load(), 3);
    EXPECT_EQ(w.timedOut.load(), 0);
    EXPECT_EQ(event.Waiters(), 0);
    EXPECT_EQ(event.Pending(), 0);
    // Of the five grants two were used. The other three must not let a later wait through.
    EXPECT_FALSE(event.Wait(0));
}

TEST(Win32EventConcurrency, PulseWithoutWaitersIsNotKept)
{
    CRukWin32Event event;
    event.Pulse(1);
    EXPECT_EQ(event.Pending(), 0);
    Waiters w(event, 1, 50);
    ASSERT_TRUE(w.created);
    ASSERT_TRUE(w.AllEnded());
    EXPECT_EQ(w.woken.load(), 0);
    EXPECT_EQ(w.timedOut.load(), 1);
}

TEST(Win32EventConcurrency, ManualEventWakesWaitersAndLaterCallers)
{
    CRukWin32Event event(true);
    Waiters w(event, 3, 20000);
    ASSERT_TRUE(w.created);
    ASSERT_TRUE(WaitUntil([&] { return event.Waiters() == 3; }));
    event.SignalAll();
    ASSERT_TRUE(w.AllEnded());
    EXPECT_EQ(w.woken.load(), 3);
    // A time-out of 0 succeeds only if the event is still signalled, so these threads need no
    // second SignalAll.
    Waiters later(event, 2, 0);
    ASSERT_TRUE(later.created);
    ASSERT_TRUE(later.AllEnded());
    EXPECT_EQ(later.woken.load(), 2);
}

TEST(Win32EventConcurrency, TimedOutWaitersLeaveTheCountsClean)
{
    CRukWin32Event event;
    // Nothing signals this event, so all three waits run out and each waiter has to take itself
    // off the count.
    Waiters w(event, 3, 30);
    ASSERT_TRUE(w.created);
    ASSERT_TRUE(w.AllEnded());
    EXPECT_EQ(w.timedOut.load(), 3);
    EXPECT_EQ(event.Waiters(), 0);
}
