// Socket timers and library time: Start/Stop rules, wake modes, FireTimers order and
// rescheduling, the registry's wait time-out.
#include "SocketHelpers.h"

#include "socket2/CRukSockThread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace sktest;

namespace {

class FrameworkTimer : public LibraryFixture {};
class FrameworkTimerConcurrency : public LibraryFixture {};

bool WakeIsSet(CRukSockThread& thread)
{
    return plat::WaitForSingleObject(thread.GetWakeEvent(), 0) == WAIT_OBJECT_0;
}

TEST_F(FrameworkTimer, SockTimeStartsSmallAndNeverGoesBack)
{
    int64_t first = Library()->GetSockTime();
    EXPECT_GE(first, 0);
    // Microseconds since the context was built, not a wall-clock time.
    EXPECT_LT(first, 60 * 1000000LL);
    int64_t previous = first;
    for (int i = 0; i < 1000; ++i) {
        int64_t now = Library()->GetSockTime();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

// Clock readings (microseconds) handed to the library by the test below.
uint64_t g_FakeClock = 0;
uint64_t ReadFakeClock()
{
    return g_FakeClock;
}

TEST_F(FrameworkTimer, SockTimeIgnoresACounterThatGoesBack)
{
    g_FakeClock = CRukCalibratingClock::Process().Microseconds() + 1000000;
    Library()->SetClockSource(&ReadFakeClock);
    int64_t ahead = Library()->GetSockTime();
    EXPECT_GE(ahead, 900000);
    g_FakeClock -= 500000;
    EXPECT_EQ(ahead, Library()->GetSockTime());
    g_FakeClock += 1000000;
    EXPECT_EQ(ahead + 500000, Library()->GetSockTime());
    Library()->SetClockSource(nullptr);
}

TEST_F(FrameworkTimer, StartAndStopRules)
{
    CRukFdSockets registry(nullptr);
    CFnTimer timer(&registry);
    EXPECT_FALSE(timer.IsRunning());
    // Period 0 on a timer without a period leaves it stopped.
    timer.Start(0, 0);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(0, registry.TimerHeap().GetCount());

    int64_t before = Library()->GetSockTime();
    timer.Start(50000, 0);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(50000, timer.GetPeriod());
    EXPECT_GE(timer.GetDue(), before + 50000);
    EXPECT_EQ(1, registry.TimerHeap().GetCount());

    // 0 restarts with the current period; the old heap entry is replaced, not duplicated.
    timer.Start(0, 0);
    EXPECT_EQ(50000, timer.GetPeriod());
    EXPECT_EQ(1, registry.TimerHeap().GetCount());

    // A negative period stops it.
    timer.Start(-1, 0);
    EXPECT_FALSE(timer.IsRunning());

    // Stop only clears the flag; the entry lingers until the wait drops it from the top.
    timer.Start(50000, 0);
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(1, registry.TimerHeap().GetCount());
    registry.ComputeTimeout();
    EXPECT_EQ(0, registry.TimerHeap().GetCount());

    // Detach leaves list and heap; Attach comes out stopped.
    timer.Start(50000, 0);
    timer.Detach();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(0, registry.TimerHeap().GetCount());
    EXPECT_TRUE(registry.Timers().IsEmpty());
    timer.Attach(&registry);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(&timer, registry.Timers().First());
}

TEST_F(FrameworkTimer, WakeModes)
{
    CRukSockThread thread(nullptr);  // never started: only its wake event is looked at
    CFnTimer timer(thread.GetSockets());
    struct Step {
        int64_t period;
        int wakeMode;
        bool wakes;
    } steps[] = {
        {100000, 1, true},   // not running yet
        {100000, 1, false},  // running, same period
        {200000, 1, false},  // running, longer period
        {0, 1, false},       // running, current period
        {50000, 1, true},    // shorter period
        {50000, 0, false},   // mode 0 never wakes
        {50000, 2, true},    // mode 2 always wakes
    };
    for (const Step& s : steps) {
        plat::ResetEvent(thread.GetWakeEvent());
        timer.Start(s.period, s.wakeMode);
        EXPECT_EQ(s.wakes, WakeIsSet(thread)) << "period " << s.period << " mode " << s.wakeMode;
    }
    timer.Stop();
    plat::ResetEvent(thread.GetWakeEvent());
    timer.Start(50000, 1);
    EXPECT_TRUE(WakeIsSet(thread)) << "a stopped timer restarted with wake mode 1";
}

TEST_F(FrameworkTimer, FireTimersOrderAndLateTimersFireOnce)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> fired;
    CFnTimer a(&registry, [&] { fired.push_back("a"); });
    CFnTimer b(&registry, [&] { fired.push_back("b"); });
    CFnTimer c(&registry, [&] { fired.push_back("c"); });
    CFnTimer d(&registry, [&] { fired.push_back("d"); });
    a.Start(30000, 0);
    b.Start(10000, 0);
    c.Start(20000, 0);
    d.Start(10000000, 0);
    // Due order b, c, a, unless the thread was held up between the Starts: the order expected
    // is the order of the due times as they came out.
    std::vector<std::pair<int64_t, std::string>> dues = {{a.GetDue(), "a"}, {b.GetDue(), "b"}, {c.GetDue(), "c"}};
    std::sort(dues.begin(), dues.end());
    std::vector<std::string> order;
    for (const auto& due : dues)
        order.push_back(due.second);
    // Every short timer more than a whole period late.
    const int64_t allLate = std::max({a.GetDue() + 30000, b.GetDue() + 10000, c.GetDue() + 20000});
    while (Library()->GetSockTime() <= allLate)
        SleepMs(5);
    int64_t before = Library()->GetSockTime();
    registry.FireTimers();
    int64_t after = Library()->GetSockTime();
    EXPECT_EQ(order, fired);
    // Each is rescheduled shortly after the moment of the call instead of catching up.
    for (CFnTimer* t : {&a, &b, &c}) {
        EXPECT_EQ(1, t->m_Fired);
        EXPECT_GE(t->GetDue(), before + 2);
        EXPECT_LE(t->GetDue(), after + 2);
    }
    EXPECT_EQ(0, d.m_Fired);
    EXPECT_EQ(4, registry.TimerHeap().GetCount());
    // Calling again at once fires nothing twice in one call.
    fired.clear();
    registry.FireTimers();
    EXPECT_LE(fired.size(), 3u);
}

TEST_F(FrameworkTimer, PunctualTimerIsRescheduledFromItsDueTime)
{
    // The claim holds for a call made within a period of the due time; a thread held up longer
    // gets the late rule instead. A few rounds give the test its chance on a busy machine.
    const int64_t kPeriod = 40000;
    for (int round = 0; round < 5; ++round) {
        CRukFdSockets registry(nullptr);
        CFnTimer timer(&registry);
        timer.Start(kPeriod, 0);
        const int64_t due = timer.GetDue();
        while (Library()->GetSockTime() < due)
            SleepMs(1);
        registry.FireTimers();
        // Read after the call: no later than the time the call itself went by.
        const int64_t after = Library()->GetSockTime();
        ASSERT_EQ(1, timer.m_Fired);
        if (after + 1 >= due + kPeriod)
            continue;
        EXPECT_EQ(due + kPeriod, timer.GetDue());
        return;
    }
    GTEST_SKIP() << "the test thread came to FireTimers a whole period late in every round";
}

TEST_F(FrameworkTimer, OneMicrosecondTimerFiresAtMostOncePerCall)
{
    CRukFdSockets registry(nullptr);
    CFnTimer timer(&registry);
    timer.Start(1, 0);
    for (int call = 1; call <= 5; ++call) {
        SleepMs(1);
        registry.FireTimers();
        EXPECT_EQ(call, timer.m_Fired);
    }
}

TEST_F(FrameworkTimer, TimerStoppedByAnEarlierOneInTheSameCallDoesNotFire)
{
    CRukFdSockets registry(nullptr);
    CFnTimer later(&registry);
    CFnTimer first(&registry, [&] { later.Stop(); });
    first.Start(1000, 0);
    later.Start(2000, 0);
    SleepMs(10);
    registry.FireTimers();
    EXPECT_EQ(1, first.m_Fired);
    EXPECT_EQ(0, later.m_Fired);
    EXPECT_FALSE(later.IsRunning());
}

TEST_F(FrameworkTimer, ExceptionFromOnTimerIsDroppedAndTheTimerStaysScheduled)
{
    CRukFdSockets registry(nullptr);
    CFnTimer thrower(&registry, [] { throw "boom"; });
    CFnTimer next(&registry);
    thrower.Start(1000, 0);
    next.Start(2000, 0);
    SleepMs(10);
    EXPECT_NO_THROW(registry.FireTimers());
    EXPECT_EQ(1, thrower.m_Fired);
    EXPECT_EQ(1, next.m_Fired);
    EXPECT_TRUE(thrower.IsRunning());
    EXPECT_EQ(2, registry.TimerHeap().GetCount());
}

TEST_F(FrameworkTimer, TimerDetachedFromInsideOnTimer)
{
    CRukFdSockets registry(nullptr);
    CFnTimer other(&registry);
    CFnTimer self(&registry, [&] { other.Detach(); });
    self.Start(1000, 0);
    other.Start(1500, 0);
    SleepMs(10);
    registry.FireTimers();
    EXPECT_EQ(0, other.m_Fired);
    EXPECT_EQ(nullptr, other.GetSockets());
    EXPECT_EQ(1, registry.TimerHeap().GetCount());
}

TEST_F(FrameworkTimer, WaitTimeoutMilliseconds)
{
    const struct {
        int64_t micro;
        DWORD ms;
    } table[] = {{-5, 0},     {0, 0},        {998, 0},        {999, 0},        {1000, 1},        {1998, 1},
                 {10998, 10}, {999999, 999}, {1000000, 1000}, {1999999, 1999}, {20000000, 20000}};
    for (const auto& row : table)
        EXPECT_EQ(row.ms, CRukFdSockets::ToWaitMilliseconds(row.micro)) << row.micro;
}

TEST_F(FrameworkTimer, WaitTimeoutFollowsTheEarliestRunningTimer)
{
    CRukFdSockets registry(nullptr);
    EXPECT_EQ(20000000, registry.ComputeTimeout());
    CFnTimer timer(&registry);
    timer.Start(10000, 0);
    int64_t t = registry.ComputeTimeout();
    // 998 microseconds after the due time, less what has elapsed since Start.
    EXPECT_LE(t, 10998);
    EXPECT_GE(t, 998);
    EXPECT_LE(CRukFdSockets::ToWaitMilliseconds(t), 10u);

    // A late timer gives 998 microseconds: a wait of 0 ms.
    timer.Start(1, 0);
    SleepMs(2);
    EXPECT_EQ(998, registry.ComputeTimeout());

    // A stopped timer's entry is dropped from the top and no longer bounds the wait.
    timer.Stop();
    EXPECT_EQ(20000000, registry.ComputeTimeout());
    EXPECT_EQ(0, registry.TimerHeap().GetCount());

    // The configured time-out wins when it is shorter.
    registry.SetWaitTimeout(0, 10000);
    timer.Start(5000000, 0);
    EXPECT_EQ(10000, registry.ComputeTimeout());
}

TEST_F(FrameworkTimer, EmptyRegistryWaitsForItsTimer)
{
    CRukFdSockets registry(nullptr);
    CFnTimer timer(&registry);
    timer.Start(30000, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, registry.WaitAndDispatch());
    long long waited = MsSince(start);
    EXPECT_GE(registry.GetLastWaitMilliseconds(), 1u);
    EXPECT_LE(registry.GetLastWaitMilliseconds(), 30u);
    EXPECT_GE(waited, 1);
    EXPECT_LT(waited, 2000);
    // The wait ended no earlier than the due time (998 microseconds past it, the milliseconds
    // truncated), so the timer is due when FireTimers looks.
    registry.FireTimers();
    EXPECT_EQ(1, timer.m_Fired);
}

TEST_F(FrameworkTimer, DestroyedRegistryDetachesItsTimers)
{
    CFnTimer* survivor;
    {
        CRukFdSockets registry(nullptr);
        survivor = new CFnTimer(&registry);
        survivor->Start(100000, 0);
    }
    EXPECT_EQ(nullptr, survivor->GetSockets());
    EXPECT_FALSE(survivor->IsRunning());
    delete survivor;
}

TEST_F(FrameworkTimer, PeriodsNearTheEndOfTimeSaturate)
{
    CRukFdSockets registry(nullptr);
    CFnTimer timer(&registry);
    for (int64_t period : {INT64_MAX, INT64_MAX - 1, INT64_MAX / 2 + 1}) {
        SCOPED_TRACE(period);
        const int64_t before = Library()->GetSockTime();
        timer.Start(period, 0);
        EXPECT_TRUE(timer.IsRunning());
        const int64_t due = timer.GetDue();
        EXPECT_GE(due, before > INT64_MAX - period ? INT64_MAX : before + period);
        // It bounds no wait and never fires.
        EXPECT_EQ(20000000, registry.ComputeTimeout());
        registry.FireTimers();
        EXPECT_EQ(0, timer.m_Fired);
        EXPECT_EQ(due, timer.GetDue());
    }
}

// A timer started on another thread while the registry's thread detaches it, attaches it again
// and finally deletes it. Once Detach has returned, a Start must not reach the registry's heap:
// an entry made then would outlive the timer, and the next wait would read it.
TEST_F(FrameworkTimerConcurrency, StartRacingDetachLeavesNothingInTheHeap)
{
    CRukFdSockets registry(nullptr);
    const int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        CFnTimer* timer = new CFnTimer(&registry);
        std::atomic<bool> stop{false};
        // Counts the Starts made; read relaxed, so that only the library lock orders the two
        // threads, as in a program.
        std::atomic<int> starts{0};
        std::thread starter([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                timer->Start(1000000, 0);
                starts.fetch_add(1, std::memory_order_relaxed);
            }
        });
        auto letStarterRun = [&] {
            const int seen = starts.load(std::memory_order_relaxed);
            for (int i = 0; i < 100000 && starts.load(std::memory_order_relaxed) < seen + 2; ++i)
                std::this_thread::yield();
        };
        for (int change = 0; change < 3; ++change) {
            letStarterRun();
            timer->Detach();
            letStarterRun();
            {
                CRukLibraryLock hold("framework_timer_test", __LINE__);
                ASSERT_EQ(0, registry.TimerHeap().GetCount()) << "round " << round;
            }
            timer->Attach(&registry);
        }
        letStarterRun();
        timer->Detach();
        letStarterRun();
        stop.store(true, std::memory_order_relaxed);
        starter.join();
        delete timer;
        // Would read the deleted timer through an entry left behind.
        EXPECT_EQ(20000000, registry.ComputeTimeout());
        ASSERT_EQ(0, registry.TimerHeap().GetCount());
    }
}

TEST(FrameworkTimerNoLibrary, StartWithoutContextNeverFires)
{
    ASSERT_EQ(nullptr, CRukSocketLibrary::GetInstance());
    CRukFdSockets registry(nullptr);
    CFnTimer timer(&registry);
    timer.Start(1, 0);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(-1, timer.GetDue());
    EXPECT_EQ(0, registry.TimerHeap().GetCount());
    SleepMs(2);
    registry.FireTimers();
    EXPECT_EQ(0, timer.m_Fired);
}

}  // namespace
