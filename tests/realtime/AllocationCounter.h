#pragma once

#include <atomic>
#include <cstddef>

// Counts every heap allocation made by any thread of this test binary while a scope is armed.
// The global operator new family and malloc/calloc/realloc are replaced in AllocationCounter.cpp.
namespace allocation
{
std::size_t count() noexcept;

class ScopedCounter
{
public:
    ScopedCounter() noexcept;
    ~ScopedCounter();
    // Allocations made since construction.
    std::size_t allocations() const noexcept;

private:
    std::size_t start;
};
} // namespace allocation
