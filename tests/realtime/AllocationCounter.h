#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations, heap releases and lock acquisitions made by the thread under test
// while a scope is armed. AllocationCounter.cpp replaces every C and C++ allocation entry point
// (malloc, calloc, realloc, reallocarray, free, posix_memalign, aligned_alloc, memalign, valloc,
// pvalloc and the whole operator new/delete family) and the blocking pthread lock calls (mutex
// lock, trylock and timedlock, read-write lock read and write), so a library that reaches the
// allocator or a lock by any of these roads is seen, not only code that uses new and malloc.
//
// Only the threads a counter counts are seen: the one that armed it and any thread that joins it
// for a while (ScopedCounter::Helper). What the process's other threads do at the same time (a
// framework's timer or message threads, a test runner's) neither adds to the figures nor hides
// anything from them.
namespace allocation
{
struct Totals
{
    std::size_t allocations = 0; // calls that hand out memory (realloc of a live block counts once)
    std::size_t frees = 0;       // calls that give memory back (null pointers are not counted)
    std::size_t locks = 0;       // lock acquisitions attempted
};

// Every event any counter has counted since the program started; what no counter counts (an
// uncounted thread, or no counter armed) is not in it.
Totals totals() noexcept;

// Where a counted thread's events go: a counter's own figures, and those of the counter it is
// nested in, if any.
struct Tally
{
    std::atomic<std::size_t> allocations{0};
    std::atomic<std::size_t> frees{0};
    std::atomic<std::size_t> locks{0};
    Tally* outer = nullptr;
};

// Counts the events of the thread that creates it, from construction to destruction. Counters
// on one thread nest: an inner one's events count in the outer one as well.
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

    // While alive, the events of the thread that creates it count in the counter too. For a
    // thread the counted thread hands work to and waits for: that work is the counted thread's,
    // whichever thread runs it. It must end before the counter does.
    class Helper
    {
    public:
        explicit Helper(ScopedCounter& counter) noexcept;
        ~Helper();
        Helper(const Helper&) = delete;
        Helper& operator=(const Helper&) = delete;

    private:
        Tally* previous;
    };

private:
    Tally tally;
    Tally* previous; // the creating thread's tally before this counter, restored at the end
};
} // namespace allocation
