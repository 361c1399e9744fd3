// Helpers of the shaper tests: the block pool's use and a scoped hold of the socket lock.
#pragma once

#include "socket2/CRukConnectionInTimeCharacteristics.h"
#include "threads/CRukWin32Lock.h"

#include <cstdint>

// Blocks of the shared ring pool that are handed out now.
inline uint64_t BlocksInUse()
{
    uint64_t total = 0;
    uint64_t free = 0;
    CRukConnectionInTimeCharacteristics::PoolFigures(&total, &free);
    return total - free;
}

// Holds the process-wide socket lock for a scope.
class SocketLockHold : public CRukWin32LockHold {
public:
    SocketLockHold() : CRukWin32LockHold(GetSocketLock(), __FILE__, __LINE__) {}
};
