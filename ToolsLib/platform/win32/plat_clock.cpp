// Clocks: the Windows calls and the processor time-stamp counter.
#include "platform/plat.h"

#include <intrin.h>

namespace plat {

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    return ::QueryPerformanceCounter(counter);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    return ::QueryPerformanceFrequency(frequency);
}

uint64_t ReadTimeStampCounter()
{
    return __rdtsc();
}

void GetSystemTimeAsFileTime(FILETIME* time)
{
    ::GetSystemTimeAsFileTime(time);
}

DWORD GetTickCount()
{
    return ::GetTickCount();
}

uint64_t GetThreadCpuTimeMicroseconds()
{
    FILETIME creation, exit, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    auto toUnits = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (toUnits(kernel) + toUnits(user)) / 10u;
}

}  // namespace plat
