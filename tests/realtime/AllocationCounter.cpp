#include "realtime/AllocationCounter.h"

#include <cstdlib>
#include <new>

extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void __libc_free(void*);
    void* __libc_memalign(std::size_t, std::size_t);
}

namespace
{
std::atomic<std::size_t> allocationCount{0};
std::atomic<int> armed{0};

void note() noexcept
{
    if (armed.load(std::memory_order_relaxed) > 0)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}

void* allocateOrThrow(std::size_t size)
{
    note();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::size_t alignment)
{
    note();
    if (void* p = __libc_memalign(alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The C allocator: glibc lets a program interpose these by defining them.
extern "C"
{
    void* malloc(std::size_t size)
    {
        note();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        note();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, std::size_t size)
    {
        note();
        return __libc_realloc(pointer, size);
    }

    void free(void* pointer)
    {
        __libc_free(pointer);
    }
}

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free(p);
}

namespace allocation
{
std::size_t count() noexcept
{
    return allocationCount.load();
}

ScopedCounter::ScopedCounter() noexcept
    : start(count())
{
    armed.fetch_add(1);
}

ScopedCounter::~ScopedCounter()
{
    armed.fetch_sub(1);
}

std::size_t ScopedCounter::allocations() const noexcept
{
    return count() - start;
}
} // namespace allocation
