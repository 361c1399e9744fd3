// Internal to the POSIX backend: the small system look-ups that several of its files make.
// Stateless; any thread may call them.
#pragma once

#include "plat_types.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <sys/socket.h>

namespace plat {
namespace posix {

// A clock's time in nanoseconds: CLOCK_MONOTONIC for waits and time-outs, also the thread's CPU
// clock and the real-time clock.
inline int64_t ClockNs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The descriptor behind a SOCKET, or -1 for a value no descriptor can have.
inline int FdOf(SOCKET s)
{
    return s <= static_cast<SOCKET>(INT_MAX) ? static_cast<int>(s) : -1;
}

// The pending error of a descriptor (SO_ERROR, which the read clears), as an errno value.
inline int ReadSoError(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return errno;
    return value;
}

}  // namespace posix
}  // namespace plat
