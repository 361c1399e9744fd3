// Replaces the global operator new and delete of the text test program with versions that count
// the calls of each thread, so that a test can check that an operation allocates nothing.
// The memory itself comes from malloc, as with the default versions.
#include "text/TextTestHelpers.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations made by this thread so far.
thread_local uint64_t t_Allocations = 0;
// Allocations of 64 KiB or more made by this thread so far.
thread_local uint64_t t_LargeAllocations = 0;

void* CountedAllocate(std::size_t size)
{
    ++t_Allocations;
    if (size >= 65536)
        ++t_LargeAllocations;
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* p = CountedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = CountedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace text_test {

AllocationCounter::AllocationCounter() : m_Start(t_Allocations), m_LargeStart(t_LargeAllocations) {}
AllocationCounter::~AllocationCounter() = default;
uint64_t AllocationCounter::Count() const
{
    return t_Allocations - m_Start;
}

}  // namespace text_test

uint64_t text_test::AllocationCounter::LargeCount() const
{
    return t_LargeAllocations - m_LargeStart;
}
