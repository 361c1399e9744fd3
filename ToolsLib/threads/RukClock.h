// The library's clock: the processor time-stamp counter calibrated against the platform's
// performance counter, a 64-bit multiply-divide with a 128-bit product, and absolute time stamps
// in microseconds since 1970. All functions may be called from any thread without a lock.
#pragma once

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

// The process's calibration, made (once, under the clock's counted mutex) by the first caller,
// which therefore waits about 100 ms. The result stays valid and unchanged for the process's life.
const CRukClockCalibration& GetProcessClock();

// Microseconds since 1970-01-01 00:00 UTC: the wall clock read once at first use, advanced by the
// time-stamp counter. Never goes backwards, also across threads.
int64_t GetAbsTime();
