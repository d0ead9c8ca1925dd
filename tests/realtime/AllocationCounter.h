#pragma once

#include <cstddef>

// Counts heap allocations, heap releases and lock acquisitions made by any thread of this test
// binary while a scope is armed. AllocationCounter.cpp replaces every C and C++ allocation entry
// point (malloc, calloc, realloc, reallocarray, free, posix_memalign, aligned_alloc, memalign,
// valloc, pvalloc and the whole operator new/delete family) and the blocking pthread lock calls
// (mutex lock, trylock and timedlock, read-write lock read and write), so a library that reaches
// the allocator or a lock by any of these roads is seen, not only code that uses new and malloc.
namespace allocation
{
struct Totals
{
    std::size_t allocations = 0; // calls that hand out memory (realloc of a live block counts once)
    std::size_t frees = 0;       // calls that give memory back (null pointers are not counted)
    std::size_t locks = 0;       // lock acquisitions attempted
};

// Totals since the program started, counted only while at least one ScopedCounter is alive.
Totals totals() noexcept;

class ScopedCounter
{
public:
    ScopedCounter() noexcept;
    ~ScopedCounter();
    ScopedCounter(const ScopedCounter&) = delete;
    ScopedCounter& operator=(const ScopedCounter&) = delete;

    // Events since construction.
    std::size_t allocations() const noexcept;
    std::size_t frees() const noexcept;
    std::size_t locks() const noexcept;

private:
    Totals start;
};
} // namespace allocation
