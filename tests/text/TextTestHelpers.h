// Helpers shared by the text tests.
#pragma once

#include "text/CRukString.h"

#include <cstdint>
#include <string>

namespace text_test {

// The bytes of a string, zero bytes included.
inline std::string Bytes(const CRukString& s)
{
    return std::string(s.Text(), size_t(s.Length()));
}

// Counts the operator new calls made by the current thread while it lives (the test program
// replaces the global operator new; other threads are not counted).
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    // Allocations of any size since construction.
    uint64_t Count() const;
    // Allocations of 64 KiB or more since construction.
    uint64_t LargeCount() const;

private:
    uint64_t m_Start;
    uint64_t m_LargeStart;
};

}  // namespace text_test
