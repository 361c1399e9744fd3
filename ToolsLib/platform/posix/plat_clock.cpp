// Clocks of the POSIX backend: the monotonic clock as the performance counter, the real-time
// clock as the system time, the processor time-stamp counter.
#include "platform/plat.h"
#include "posix_system.h"

#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace plat {

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the two epochs.
const int64_t kEpochDifferenceSeconds = 11644473600LL;

using posix::ClockNs;

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    if (!counter)
        return FALSE;
    counter->QuadPart = ClockNs(CLOCK_MONOTONIC);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000000;
    return TRUE;
}

uint64_t ReadTimeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Without a time-stamp counter the monotonic clock in nanoseconds stands in; calibration
    // against the performance counter then finds 1e9 ticks per second.
    return static_cast<uint64_t>(ClockNs(CLOCK_MONOTONIC));
#endif
}

void GetSystemTimeAsFileTime(FILETIME* time)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t intervals = static_cast<uint64_t>(now.tv_sec + kEpochDifferenceSeconds) * 10000000u +
                         static_cast<uint64_t>(now.tv_nsec) / 100u;
    time->dwLowDateTime = static_cast<DWORD>(intervals);
    time->dwHighDateTime = static_cast<DWORD>(intervals >> 32);
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(static_cast<uint64_t>(ClockNs(CLOCK_MONOTONIC)) / 1000000u);
}

uint64_t GetThreadCpuTimeMicroseconds()
{
    return static_cast<uint64_t>(ClockNs(CLOCK_THREAD_CPUTIME_ID)) / 1000u;
}

}  // namespace plat
