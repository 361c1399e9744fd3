// The clock: the 128-bit multiply-divide, the process calibration and absolute time stamps.
#include "TestThreadHelpers.h"
#include "threads/RukClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Microseconds since 1970 from the system clock, read directly.
int64_t SystemMicroseconds()
{
    FILETIME ft;
    plat::GetSystemTimeAsFileTime(&ft);
    // FILETIME holds two 32-bit halves of a count of 100 ns steps from 1601. The value is moved to
    // the 1970 epoch and divided by 10 to give microseconds.
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>((t - 116444736000000000ull) / 10);
}

}  // namespace

TEST(Clock, MulDiv64UsesAFullProduct)
{
    const uint64_t kMax = ~uint64_t(0);
    struct Case {
        uint64_t a, b, c, want;
    };
    // A plain 64-bit a * b would overflow in several rows. Quotients are rounded down: kMax * 3 /
    // 4 is 3 * 2^62 - 0.75, so 3 * 2^62 - 1 is wanted. kMax * kMax / kMax gives the largest
    // quotient that still fits.
    const Case cases[] = {
        {uint64_t(1) << 63, 4, 8, uint64_t(1) << 62},  // the product needs 66 bits
        {123, 456, 0, 0},                              // no divisor: 0
        {kMax, 0, 0, 0},
        {0, 5, 3, 0},
        {10, 3, 4, 7},  // whole part of 7.5
        {kMax, kMax, kMax, kMax},
        {kMax, 3, 4, 13835058055282163711ull},
        {1000000000000000000ull, 1000000, 3000000000ull, 333333333333333ull},
        {123456789123ull, 1000000, 2400000000ull, 51440328ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv64(c.a, c.b, c.c), c.want) << c.a << " * " << c.b << " / " << c.c;
}

TEST(Clock, ProcessCalibrationIsMadeOnceAndPlausible)
{
    const CRukClockCalibration& first = GetProcessClock();
    const CRukClockCalibration& again = GetProcessClock();
    // Comparing addresses shows that both calls return one shared object, not two calibrations
    // with equal values.
    EXPECT_EQ(&first, &again);
    // Any processor of the last decades counts faster than 10 MHz and slower than 100 GHz.
    EXPECT_GT(first.m_TicksPerSecond, 10000000ull);
    EXPECT_LT(first.m_TicksPerSecond, 100000000000ull);
    // The shared calibration must still stand at its base reading here, so code that advanced
    // these fields earlier in the process would break this check and the next.
    EXPECT_EQ(first.m_LastElapsed, 0u);
    EXPECT_EQ(first.m_BaseCounter, first.m_LastCounter);
    EXPECT_LE(first.m_BaseCounter, plat::ReadTimeStampCounter());
}

TEST(Clock, CalibrationMeasuresTheCounterOverASleep)
{
    CRukClockCalibration c{};
    // The two readings bracket the call, so the base counter must lie between them. Their distance
    // also measures the call in ticks: a twentieth of a second is 50 ms, half of the sleep.
    uint64_t before = plat::ReadTimeStampCounter();
    CalibrateClock(&c);
    uint64_t after = plat::ReadTimeStampCounter();
    EXPECT_GE(c.m_BaseCounter, before);
    EXPECT_LE(c.m_BaseCounter, after);
    // At least the 100 ms sleep went by between the two readings.
    EXPECT_GE(after - before, c.m_TicksPerSecond / 20);
    // Two calibrations agree within a generous margin.
    uint64_t process = GetProcessClock().m_TicksPerSecond;
    // With a process rate of 3 GHz, for example, results between 1.5 and 6 GHz pass.
    EXPECT_GT(c.m_TicksPerSecond, process / 2);
    EXPECT_LT(c.m_TicksPerSecond, process * 2);
}

TEST(Clock, AbsTimeFollowsTheSystemClock)
{
    int64_t system = SystemMicroseconds();
    int64_t abs = GetAbsTime();
    EXPECT_LT(std::llabs(abs - system), 2000000) << "abs " << abs << " system " << system;
    // The lower bound of 40 ms leaves slack for coarse timer steps, and the upper bound of 5 s for
    // a busy machine.
    plat::Sleep(60);
    int64_t later = GetAbsTime();
    EXPECT_GE(later - abs, 40000);
    EXPECT_LT(later - abs, 5000000);
    EXPECT_LT(std::llabs(later - SystemMicroseconds()), 2000000);
}

namespace {

// Reads the clock `read` on `count` threads at once, each for as long as more(reads so far)
// holds; returns how many readings were behind the same thread's previous one, and puts each
// thread's last reading into *last.
int CountBackwardsOnThreads(int count, const std::function<int64_t()>& read, const std::function<bool(int)>& more,
                            std::vector<int64_t>* last)
{
    StartGate gate;
    std::atomic<int> backwards{0};
    last->assign((size_t)count, 0);
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(new FnThread([&, i](FnThread&) {
            gate.Pass();
            int64_t previous = read();
            for (int k = 0; more(k); ++k) {
                const int64_t now = read();
                if (now < previous)
                    ++backwards;
                previous = now;
            }
            (*last)[(size_t)i] = previous;
            return 0;
        }));
        EXPECT_TRUE(threads.back()->Create());
    }
    gate.Open();
    for (auto& t : threads)
        EXPECT_TRUE(t->Stop(60000));
    return backwards.load();
}

}  // namespace

TEST(ClockConcurrency, AbsTimeNeverGoesBackwardsAcrossThreads)
{
    std::vector<int64_t> latest;
    EXPECT_EQ(0, CountBackwardsOnThreads(4, &GetAbsTime, [](int k) { return k < 20000; }, &latest));
    // A reading after all threads ended is not behind any of theirs.
    int64_t after = GetAbsTime();
    for (int64_t last : latest)
        EXPECT_GE(after, last);
}

TEST(ClockConcurrency, FirstUsersShareTheProcessCalibration)
{
    const int kThreads = 3;
    StartGate gate;
    std::atomic<const CRukClockCalibration*> seen[kThreads];
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        seen[i] = nullptr;
        threads.emplace_back(new FnThread([&, i](FnThread&) {
            gate.Pass();
            seen[i] = &GetProcessClock();
            return 0;
        }));
        ASSERT_TRUE(threads.back()->Create());
    }
    gate.Open();
    for (auto& t : threads)
        ASSERT_TRUE(t->Stop(30000));
    // Matching every later pointer against the first is enough to show that all threads got the
    // same object.
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(seen[i].load(), seen[0].load());
    EXPECT_GT(seen[0].load()->m_TicksPerSecond, 0u);
}

namespace {

// Microseconds of the steady clock, the tests' independent reference.
int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(CalibratingClock, CountsTrueTimeBeforeItIsCalibrated)
{
    // A window far longer than the test: the clock counts with the performance counter only.
    CRukCalibratingClock clock(600 * 1000000ull);
    const int64_t s0 = SteadyMicroseconds();
    const uint64_t first = clock.Microseconds();
    const int64_t s1 = SteadyMicroseconds();
    plat::Sleep(50);
    const int64_t s2 = SteadyMicroseconds();
    const uint64_t second = clock.Microseconds();
    const int64_t s3 = SteadyMicroseconds();
    EXPECT_FALSE(clock.IsCalibrated());
    // The time between the readings lies between what the reference saw inside and around them.
    const int64_t elapsed = (int64_t)(second - first);
    EXPECT_GE(elapsed, s2 - s1 - 1000);
    EXPECT_LE(elapsed, s3 - s0 + 1000);
}

TEST(CalibratingClock, TheFirstReadingAfterTheWindowCalibratesWithoutAStep)
{
    CRukCalibratingClock clock(20000);
    const int64_t s0 = SteadyMicroseconds();
    const uint64_t before = clock.Microseconds();
    const int64_t s1 = SteadyMicroseconds();
    plat::Sleep(60);
    // Nobody waited for the window: only a reading ends the calibration.
    EXPECT_FALSE(clock.IsCalibrated());
    const uint64_t changing = clock.Microseconds();
    EXPECT_TRUE(clock.IsCalibrated());
    plat::Sleep(60);
    const int64_t s2 = SteadyMicroseconds();
    const uint64_t after = clock.Microseconds();
    const int64_t s3 = SteadyMicroseconds();
    EXPECT_GE(changing, before);
    EXPECT_GE(after, changing);
    // Across the change of counter the clock keeps true time: within 1 ms and 2% of the
    // reference (the calibration's error over so short a window).
    const int64_t elapsed = (int64_t)(after - before);
    const int64_t slack = 1000 + (s3 - s0) / 50;
    EXPECT_GE(elapsed, s2 - s1 - slack);
    EXPECT_LE(elapsed, s3 - s0 + slack);
    // The calibration agrees with one measured over a sleep.
    const uint64_t ticks = clock.WaitForTicksPerSecond();
    const uint64_t reference = GetProcessClock().m_TicksPerSecond;
    EXPECT_GT(ticks, reference - reference / 20);
    EXPECT_LT(ticks, reference + reference / 20);
}

TEST(CalibratingClock, WaitingForTheCalibrationEndsAfterTheWindow)
{
    CRukCalibratingClock clock(30000);
    const int64_t start = SteadyMicroseconds();
    EXPECT_GT(clock.WaitForTicksPerSecond(), 10000000ull);
    EXPECT_TRUE(clock.IsCalibrated());
    EXPECT_GE(SteadyMicroseconds() - start, 29000);
}

TEST(CalibratingClock, ReadingsNeverGoBackwardsAcrossThreadsAndTheChange)
{
    // Four threads read while the window ends under them; each goes on reading until the change
    // has happened, then a while longer.
    CRukCalibratingClock clock(20000);
    std::vector<int64_t> latest;
    EXPECT_EQ(0, CountBackwardsOnThreads(
                     4, [&] { return (int64_t)clock.Microseconds(); },
                     [&](int k) { return k < 100000 || !clock.IsCalibrated(); }, &latest));
    EXPECT_TRUE(clock.IsCalibrated());
}
