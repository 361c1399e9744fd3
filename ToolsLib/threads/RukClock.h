// The library's clock: the processor time-stamp counter calibrated against the platform's
// performance counter, a 64-bit multiply-divide with a 128-bit product, and absolute time stamps
// in microseconds since 1970. All functions may be called from any thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

// A calibration of the time-stamp counter. Counter values are time-stamp counter readings.
struct CRukClockCalibration {
    // Counter reading at the calibration's starting moment.
    uint64_t m_BaseCounter;
    // Latest counter reading taken into account (never behind the base).
    uint64_t m_LastCounter;
    // Elapsed value derived from the last reading; 0 after calibration.
    uint64_t m_LastElapsed;
    // Counter ticks per second.
    uint64_t m_TicksPerSecond;
};

// The whole part of (a x b) / c, computed with a 128-bit product; 0 when c is 0. A quotient that
// does not fit in 64 bits is cut to its low 64 bits.
uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c);

// Measures the counter against the performance counter over a 100 ms sleep and fills `out`;
// base and last counter then hold a fresh reading, elapsed 0.
void CalibrateClock(CRukClockCalibration* out);

// A clock that is true from its first reading and calibrates the time-stamp counter without
// holding anyone up: until its calibration window has passed it counts with the performance
// counter; the first reading after the window measures the time-stamp counter against the
// performance counter over the whole time since the origin and from then on the clock counts
// with the time-stamp counter alone. Both ways give the same time at the reading that changes
// them over. Thread rules: any thread, no lock.
class CRukCalibratingClock {
public:
    // The process clock's calibration window, in microseconds.
    static const uint64_t kWindow = 100000;

    // Starts counting now; the calibration ends with the first reading `window` microseconds
    // or more later.
    explicit CRukCalibratingClock(uint64_t window);
    CRukCalibratingClock(const CRukCalibratingClock&) = delete;
    CRukCalibratingClock& operator=(const CRukCalibratingClock&) = delete;

    // The clock of the process, which every time source of the library reads; its origin is its
    // first use.
    static CRukCalibratingClock& Process();

    // Microseconds since the origin; never goes backwards, also across threads.
    uint64_t Microseconds();
    // Whether the time-stamp counter is calibrated (the clock counts with it).
    bool IsCalibrated() const { return m_TicksPerSecond.load(std::memory_order_acquire) != 0; }
    // The time-stamp counter's ticks per second; waits for the end of the window first when the
    // calibration is not made yet.
    uint64_t WaitForTicksPerSecond();

private:
    // Performance counts per second.
    uint64_t m_Frequency;
    // The window in performance counts.
    uint64_t m_Window;
    // Performance counter and time-stamp counter at the origin.
    uint64_t m_OriginPerformance;
    uint64_t m_OriginStamp;
    // Time-stamp ticks per second; 0 until calibrated, then set once.
    std::atomic<uint64_t> m_TicksPerSecond{0};
    // Highest reading returned so far.
    std::atomic<uint64_t> m_Last{0};
};

// The process's calibration of the time-stamp counter (that of CRukCalibratingClock::Process),
// kept once under the clock's counted mutex; the first caller waits until the process clock's
// window has passed. The result stays valid and unchanged for the process's life.
const CRukClockCalibration& GetProcessClock();

// Microseconds since 1970-01-01 00:00 UTC: the wall clock read once at first use, advanced by the
// process clock. Never goes backwards, also across threads.
int64_t GetAbsTime();
