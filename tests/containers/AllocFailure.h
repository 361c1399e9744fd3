// Sizes no allocator can satisfy, for the tests of allocation failures. The address sanitizer is
// told to let such allocations fail instead of stopping the program (see PoolAndArrayTest.cpp).
#pragma once

#include <cstdint>

// More elements of 8 bytes than any address space holds, yet expressible as a byte count. Read
// at run time so that the compiler does not fold it into its own size warnings.
inline uint64_t HugeCount()
{
    static volatile uint64_t s_Huge = uint64_t(1) << 60;
    return s_Huge;
}
