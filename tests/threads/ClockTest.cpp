// The clock: the 128-bit multiply-divide, the process calibration and absolute time stamps.
#include "TestThreadHelpers.h"
#include "threads/RukClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

TEST(ClockConcurrency, AbsTimeNeverGoesBackwardsAcrossThreads)
{
    const int kThreads = 4, kReads = 20000;
    StartGate gate;
    std::atomic<int> backwards{0};
    std::atomic<int64_t> latest[kThreads];
    // Declared after the gate and the atomics, so it is destroyed first. The FnThread destructor
    // waits for its thread, so the captured locals outlive the threads even when an assertion
    // returns early.
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        latest[i] = 0;
        threads.emplace_back(new FnThread([&, i](FnThread&) {
            gate.Pass();
            int64_t previous = GetAbsTime();
            for (int k = 0; k < kReads; ++k) {
                int64_t now = GetAbsTime();
                // Equal readings are allowed, since two calls can fall into the same microsecond.
                if (now < previous)
                    ++backwards;
                previous = now;
            }
            latest[i] = previous;
            return 0;
        }));
        ASSERT_TRUE(threads.back()->Create());
    }
    gate.Open();
    for (auto& t : threads)
        ASSERT_TRUE(t->Stop(60000));
    EXPECT_EQ(backwards.load(), 0);
    // A reading after all threads ended is not behind any of theirs.
    int64_t after = GetAbsTime();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_GE(after, latest[i].load());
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
