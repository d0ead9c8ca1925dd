#include "realtime/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <time.h>

// glibc exports its allocator under these names as well, so the replacements below can hand the
// real work on without looking anything up (a lookup could itself allocate or recurse).
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void __libc_free(void*);
    void* __libc_memalign(std::size_t, std::size_t);
    void* __libc_valloc(std::size_t);
    void* __libc_pvalloc(std::size_t);
}

namespace
{
// Every event counted by any counter, for totals().
std::atomic<std::size_t> allocationCount{0};
std::atomic<std::size_t> freeCount{0};
std::atomic<std::size_t> lockCount{0};

// Where this thread's events go, or null while no counter counts it. A plain pointer in the
// executable's static thread-local block: reading it neither allocates nor locks nor calls
// anything, so the replacements below may read it at any time, even while a thread starts.
thread_local allocation::Tally* threadTally __attribute__((tls_model("initial-exec"))) = nullptr;

// Adds one event to the calling thread's counter and every counter it is nested in.
void note(std::atomic<std::size_t> allocation::Tally::*event, std::atomic<std::size_t>& total) noexcept
{
    allocation::Tally* tally = threadTally;
    if (tally == nullptr)
        return;
    total.fetch_add(1, std::memory_order_relaxed);
    for (; tally != nullptr; tally = tally->outer)
        (tally->*event).fetch_add(1, std::memory_order_relaxed);
}

void noteAllocation() noexcept
{
    note(&allocation::Tally::allocations, allocationCount);
}

void noteFree(const void* pointer) noexcept
{
    if (pointer != nullptr)
        note(&allocation::Tally::frees, freeCount);
}

void noteLock() noexcept
{
    note(&allocation::Tally::locks, lockCount);
}

bool isPowerOfTwo(std::size_t v) noexcept
{
    return v != 0 && (v & (v - 1)) == 0;
}

void* allocateOrThrow(std::size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* allocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

void release(void* pointer) noexcept
{
    noteFree(pointer);
    __libc_free(pointer);
}

// The lock functions are not exported under a second public name, so the originals are found
// once through the dynamic linker. Its own locking goes through glibc's internal entry points,
// not through these replacements, so the look-up cannot recurse.
template <typename Function>
Function original(std::atomic<Function>& cache, const char* name) noexcept
{
    Function f = cache.load(std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using TimedMutexFunction = int (*)(pthread_mutex_t*, const struct timespec*);
using RwLockFunction = int (*)(pthread_rwlock_t*);
std::atomic<MutexFunction> mutexLock{nullptr};
std::atomic<MutexFunction> mutexTryLock{nullptr};
std::atomic<TimedMutexFunction> mutexTimedLock{nullptr};
std::atomic<RwLockFunction> readLock{nullptr};
std::atomic<RwLockFunction> writeLock{nullptr};
} // namespace

// The C allocator: glibc lets a program interpose every one of these by defining it.
extern "C"
{
    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    // Asking for memory counts as an allocation (the block may move); asking for nothing
    // releases the block.
    void* realloc(void* pointer, std::size_t size)
    {
        if (size == 0 && pointer != nullptr)
            noteFree(pointer);
        else
            noteAllocation();
        return __libc_realloc(pointer, size);
    }

    void* reallocarray(void* pointer, std::size_t count, std::size_t size)
    {
        std::size_t bytes = 0;
        if (__builtin_mul_overflow(count, size, &bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }
        return realloc(pointer, bytes);
    }

    void free(void* pointer)
    {
        release(pointer);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        if (!isPowerOfTwo(alignment) || alignment % sizeof(void*) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        if (!isPowerOfTwo(alignment))
        {
            errno = EINVAL;
            return nullptr;
        }
        return __libc_memalign(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* valloc(std::size_t size)
    {
        noteAllocation();
        return __libc_valloc(size);
    }

    void* pvalloc(std::size_t size)
    {
        noteAllocation();
        return __libc_pvalloc(size);
    }

    // Locks the audio thread must never take.
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        noteLock();
        return original(mutexLock, "pthread_mutex_lock")(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
    {
        noteLock();
        return original(mutexTryLock, "pthread_mutex_trylock")(mutex);
    }

    int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) noexcept
    {
        noteLock();
        return original(mutexTimedLock, "pthread_mutex_timedlock")(mutex, until);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
    {
        noteLock();
        return original(readLock, "pthread_rwlock_rdlock")(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
    {
        noteLock();
        return original(writeLock, "pthread_rwlock_wrlock")(lock);
    }
}

// The C++ allocator, every replaceable form.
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
    return allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedNoThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedNoThrow(size, alignment);
}

void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}

namespace allocation
{
Totals totals() noexcept
{
    return {allocationCount.load(), freeCount.load(), lockCount.load()};
}

ScopedCounter::ScopedCounter() noexcept
    : previous(threadTally)
{
    tally.outer = previous;
    threadTally = &tally;
}

ScopedCounter::~ScopedCounter()
{
    threadTally = previous;
}

std::size_t ScopedCounter::allocations() const noexcept
{
    return tally.allocations.load();
}

std::size_t ScopedCounter::frees() const noexcept
{
    return tally.frees.load();
}

std::size_t ScopedCounter::locks() const noexcept
{
    return tally.locks.load();
}

ScopedCounter::Helper::Helper(ScopedCounter& counter) noexcept
    : previous(threadTally)
{
    threadTally = &counter.tally;
}

ScopedCounter::Helper::~Helper()
{
    threadTally = previous;
}
} // namespace allocation
