#include "processor/PluginProcessor.h"
#include "realtime/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------------------------
// The counter itself must see what it is meant to catch, or a zero below would prove nothing.

// Every call below goes through a volatile function pointer: the compiler cannot know which
// function it reaches, so it can neither drop an allocation whose memory is never used nor pair
// an allocation with its release and remove both. The exact counts then show that each call
// happened once and was counted once.
template <typename Function>
Function opaque(Function f) noexcept
{
    Function volatile hidden = f;
    return hidden;
}

// Keeps the compiler from reasoning about memory behind p (for the new-expressions below, which
// it may otherwise elide when nothing uses the result).
void escape(void* p) noexcept
{
    asm volatile("" : : "g"(p) : "memory");
}

// Grows a buffer where the caller cannot see it. Seeing the release inside the growth and the
// buffer's destructor in one function, GCC 12 warns of a use after free that cannot happen (with
// JUCE 8's buffer).
[[gnu::noinline]] void growOutOfSight(juce::AudioBuffer<float>& buffer)
{
    buffer.setSize(2, 4096);
}

struct EntryPointCase
{
    const char* name;
    std::function<void()> calls;
    std::size_t allocations;
    std::size_t frees;
    std::size_t locks;
};

struct alignas(64) OverAligned
{
    float values[16];
};

std::vector<EntryPointCase> entryPointCases()
{
    using Plain = void* (*)(std::size_t);
    using Aligned = void* (*)(std::size_t, std::align_val_t);
    using NoThrow = void* (*)(std::size_t, const std::nothrow_t&);
    using AlignedNoThrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);
    using Delete = void (*)(void*);
    using SizedDelete = void (*)(void*, std::size_t);
    using AlignedDelete = void (*)(void*, std::align_val_t);
    using SizedAlignedDelete = void (*)(void*, std::size_t, std::align_val_t);
    using NoThrowDelete = void (*)(void*, const std::nothrow_t&);
    using AlignedNoThrowDelete = void (*)(void*, std::align_val_t, const std::nothrow_t&);
    constexpr auto alignment = std::align_val_t{64};

    return {
        // The C allocator.
        {"malloc", [] { opaque (&std::free)(opaque(&std::malloc)(100)); }, 1, 1, 0},
        {"calloc", [] { opaque (&std::free)(opaque(&std::calloc)(10, 10)); }, 1, 1, 0},
        {"realloc grows, then releases",
         []
         {
             auto* reallocate = opaque(&std::realloc);
             void* p = reallocate(nullptr, 16);
             p = reallocate(p, 4096);
             escape(p);
             reallocate(p, 0);
         },
         2, 1, 0},
        {"reallocarray", [] { opaque (&std::free)(opaque(&reallocarray)(nullptr, 8, 16)); }, 1, 1, 0},
        {"posix_memalign",
         []
         {
             void* p = nullptr;
             if (opaque(&posix_memalign)(&p, 64, 256) == 0)
                 opaque (&std::free)(p);
         },
         1, 1, 0},
        {"aligned_alloc", [] { opaque (&std::free)(opaque(&aligned_alloc)(64, 256)); }, 1, 1, 0},
        {"memalign", [] { opaque (&std::free)(opaque(&memalign)(64, 256)); }, 1, 1, 0},
        {"valloc", [] { opaque (&std::free)(opaque(&valloc)(100)); }, 1, 1, 0},
        {"pvalloc", [] { opaque (&std::free)(opaque(&pvalloc)(100)); }, 1, 1, 0},

        // Every replaceable operator new and delete, called as functions.
        {"new / delete",
         [] {
             opaque(static_cast<Delete>(&::operator delete))(opaque(static_cast<Plain>(&::operator new))(32));
         },
         1, 1, 0},
        {"new[] / delete[]",
         [] {
             opaque(static_cast<Delete>(&::operator delete[]))(
                 opaque(static_cast<Plain>(&::operator new[]))(32));
         },
         1, 1, 0},
        {"sized delete",
         []
         {
             opaque(static_cast<SizedDelete>(&::operator delete))(
                 opaque(static_cast<Plain>(&::operator new))(32), 32);
         },
         1, 1, 0},
        {"sized delete[]",
         []
         {
             opaque(static_cast<SizedDelete>(&::operator delete[]))(
                 opaque(static_cast<Plain>(&::operator new[]))(32), 32);
         },
         1, 1, 0},
        {"nothrow new / delete",
         []
         {
             opaque(static_cast<NoThrowDelete>(&::operator delete))(
                 opaque(static_cast<NoThrow>(&::operator new))(32, std::nothrow), std::nothrow);
         },
         1, 1, 0},
        {"nothrow new[] / delete[]",
         []
         {
             opaque(static_cast<NoThrowDelete>(&::operator delete[]))(
                 opaque(static_cast<NoThrow>(&::operator new[]))(32, std::nothrow), std::nothrow);
         },
         1, 1, 0},
        {"aligned new / delete",
         [alignment]
         {
             opaque(static_cast<AlignedDelete>(&::operator delete))(
                 opaque(static_cast<Aligned>(&::operator new))(32, alignment), alignment);
         },
         1, 1, 0},
        {"aligned new[] / delete[]",
         [alignment]
         {
             opaque(static_cast<AlignedDelete>(&::operator delete[]))(
                 opaque(static_cast<Aligned>(&::operator new[]))(32, alignment), alignment);
         },
         1, 1, 0},
        {"aligned sized delete",
         [alignment]
         {
             opaque(static_cast<SizedAlignedDelete>(&::operator delete))(
                 opaque(static_cast<Aligned>(&::operator new))(32, alignment), 32, alignment);
         },
         1, 1, 0},
        {"aligned sized delete[]",
         [alignment]
         {
             opaque(static_cast<SizedAlignedDelete>(&::operator delete[]))(
                 opaque(static_cast<Aligned>(&::operator new[]))(32, alignment), 32, alignment);
         },
         1, 1, 0},
        {"aligned nothrow new / delete",
         [alignment]
         {
             opaque(static_cast<AlignedNoThrowDelete>(&::operator delete))(
                 opaque(static_cast<AlignedNoThrow>(&::operator new))(32, alignment, std::nothrow), alignment,
                 std::nothrow);
         },
         1, 1, 0},
        {"aligned nothrow new[] / delete[]",
         [alignment]
         {
             opaque(static_cast<AlignedNoThrowDelete>(&::operator delete[]))(
                 opaque(static_cast<AlignedNoThrow>(&::operator new[]))(32, alignment, std::nothrow),
                 alignment, std::nothrow);
         },
         1, 1, 0},

        // The same roads as ordinary code takes them.
        {"new-expressions",
         []
         {
             auto* single = new int(1);
             escape(single);
             delete single;
             auto* array = new float[8];
             escape(array);
             delete[] array;
             auto* aligned = new OverAligned();
             escape(aligned);
             delete aligned;
         },
         3, 3, 0},
        {"container growth",
         []
         {
             std::vector<float> grown;
             grown.resize(1000);
             escape(grown.data());
             juce::AudioBuffer<float> buffer(2, 16);
             growOutOfSight(buffer);
             escape(buffer.getWritePointer(0));
         },
         3, 3, 0},

        // Locks.
        {"pthread_mutex_lock, trylock and timedlock",
         []
         {
             pthread_mutex_t mutex;
             pthread_mutex_init(&mutex, nullptr);
             auto* unlock = opaque(&pthread_mutex_unlock);
             opaque (&pthread_mutex_lock)(&mutex);
             unlock(&mutex);
             if (opaque(&pthread_mutex_trylock)(&mutex) == 0)
                 unlock(&mutex);
             timespec until{};
             clock_gettime(CLOCK_REALTIME, &until);
             until.tv_sec += 1;
             if (opaque(&pthread_mutex_timedlock)(&mutex, &until) == 0)
                 unlock(&mutex);
             pthread_mutex_destroy(&mutex);
         },
         0, 0, 3},
        {"read-write lock",
         []
         {
             pthread_rwlock_t lock;
             pthread_rwlock_init(&lock, nullptr);
             auto* unlock = opaque(&pthread_rwlock_unlock);
             opaque (&pthread_rwlock_rdlock)(&lock);
             unlock(&lock);
             opaque (&pthread_rwlock_wrlock)(&lock);
             unlock(&lock);
             pthread_rwlock_destroy(&lock);
         },
         0, 0, 2},
        {"std::mutex and juce::CriticalSection",
         []
         {
             static std::mutex mutex;
             {
                 const std::lock_guard<std::mutex> guard(mutex);
             }
             static juce::CriticalSection section;
             {
                 const juce::ScopedLock guard(section);
             }
         },
         0, 0, 2},
    };
}

TEST(AllocationCounter, NoticesEveryEntryPoint)
{
    for (const auto& c : entryPointCases())
    {
        allocation::ScopedCounter counter;
        c.calls();
        const auto allocations = counter.allocations();
        const auto frees = counter.frees();
        const auto locks = counter.locks();
        EXPECT_EQ(allocations, c.allocations) << c.name;
        EXPECT_EQ(frees, c.frees) << c.name;
        EXPECT_EQ(locks, c.locks) << c.name;
    }
}

// Another thread of the process goes through every entry point over and over while the counted
// thread runs each case: the counted thread's figures stay exact, and zero when it does nothing
// itself. Each counted scope lasts until the other thread has gone through all its calls twice
// more, so the two certainly overlap.
TEST(AllocationCounter, IgnoresTheProcessesOtherThreads)
{
    auto cases = entryPointCases();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> rounds{0};
    std::thread other(
        [&cases, &stop, &rounds]
        {
            while (!stop.load())
            {
                for (const auto& c : cases)
                    c.calls();
                rounds.fetch_add(1);
            }
        });

    // Spins without allocating or locking, so waiting adds nothing to the figures.
    const auto waitForRounds = [&rounds](std::size_t count)
    {
        const auto until = rounds.load() + count;
        while (rounds.load() < until)
            std::this_thread::yield();
    };
    // The other thread's first round also sets up the function-local statics both use.
    waitForRounds(1);

    auto counted = cases;
    counted.push_back({"nothing on the counted thread", [] {}, 0, 0, 0});
    for (const auto& c : counted)
    {
        std::size_t allocations = 0, frees = 0, locks = 0;
        {
            allocation::ScopedCounter counter;
            c.calls();
            waitForRounds(2);
            allocations = counter.allocations();
            frees = counter.frees();
            locks = counter.locks();
        }
        EXPECT_EQ(allocations, c.allocations) << c.name;
        EXPECT_EQ(frees, c.frees) << c.name;
        EXPECT_EQ(locks, c.locks) << c.name;
    }

    stop = true;
    other.join();
}

// Work the counted thread hands to another thread and waits for counts as its own once that
// thread joins the counter; the same work on a thread that has not joined does not count.
TEST(AllocationCounter, CountsWorkHandedToAThreadThatJoinsTheCounter)
{
    struct Case
    {
        const char* name;
        bool joins;
        std::size_t events; // of each kind
    };
    const Case cases[] = {{"a thread that joins the counter", true, 1}, {"a thread that does not", false, 0}};

    for (const auto& c : cases)
    {
        std::atomic<allocation::ScopedCounter*> handedOver{nullptr};
        std::atomic<bool> done{false};
        std::thread helper(
            [&c, &handedOver, &done]
            {
                allocation::ScopedCounter* counter = nullptr;
                while ((counter = handedOver.load()) == nullptr)
                    std::this_thread::yield();
                {
                    std::optional<allocation::ScopedCounter::Helper> joined;
                    if (c.joins)
                        joined.emplace(*counter);
                    opaque (&std::free)(opaque(&std::malloc)(100));
                    pthread_mutex_t mutex;
                    pthread_mutex_init(&mutex, nullptr);
                    opaque (&pthread_mutex_lock)(&mutex);
                    pthread_mutex_unlock(&mutex);
                    pthread_mutex_destroy(&mutex);
                }
                done = true;
            });

        std::size_t allocations = 0, frees = 0, locks = 0;
        {
            allocation::ScopedCounter counter;
            handedOver = &counter;
            while (!done.load())
                std::this_thread::yield();
            allocations = counter.allocations();
            frees = counter.frees();
            locks = counter.locks();
        }
        helper.join();

        EXPECT_EQ(allocations, c.events) << c.name;
        EXPECT_EQ(frees, c.events) << c.name;
        EXPECT_EQ(locks, c.events) << c.name;
    }
}

// Nothing is counted while no scope is armed, so the test harness's own allocations between
// blocks stay out of the figures.
TEST(AllocationCounter, CountsOnlyWhileArmed)
{
    const auto before = allocation::totals();
    opaque (&std::free)(opaque(&std::malloc)(100));
    const auto after = allocation::totals();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

// FFTW's in-place real transforms take scratch memory from posix_memalign while they execute:
// this is the allocation that a counter hooking only malloc and operator new misses. The plans
// are made first; only the executes are counted.
TEST(AllocationCounter, SeesAnInPlaceFftwExecute)
{
    constexpr int size = 2048;
    auto* data = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * (size / 2 + 1)));
    ASSERT_NE(data, nullptr);
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    const fftwf_plan forward = fftwf_plan_dft_r2c_1d(size, data, spectrum, FFTW_MEASURE);
    const fftwf_plan inverse = fftwf_plan_dft_c2r_1d(size, spectrum, data, FFTW_MEASURE);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(inverse, nullptr);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<float>(i % 17) * 0.01f;

    std::size_t forwardAllocations = 0, forwardFrees = 0;
    {
        allocation::ScopedCounter counter;
        fftwf_execute(forward);
        forwardAllocations = counter.allocations();
        forwardFrees = counter.frees();
    }
    std::size_t inverseAllocations = 0, inverseFrees = 0;
    {
        allocation::ScopedCounter counter;
        fftwf_execute(inverse);
        inverseAllocations = counter.allocations();
        inverseFrees = counter.frees();
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(data);

    std::cout << "  in-place r2c execute: " << forwardAllocations << " allocations, " << forwardFrees
              << " frees; c2r execute: " << inverseAllocations << " allocations, " << inverseFrees
              << " frees\n";

    // FFTW does not promise to allocate here: the planner may pick an algorithm that needs no
    // scratch. When it did, the counter must have seen it, balanced by as many frees.
    if (forwardAllocations == 0)
    {
        std::cout << "  FFTW's in-place r2c execute did not allocate on this run; a direct "
                     "posix_memalign call stands in as the proof\n";
        allocation::ScopedCounter counter;
        void* p = nullptr;
        ASSERT_EQ(opaque(&posix_memalign)(&p, 64, 4096), 0);
        opaque (&std::free)(p);
        EXPECT_EQ(counter.allocations(), 1u);
        EXPECT_EQ(counter.frees(), 1u);
    }
    else
    {
        EXPECT_EQ(forwardFrees, forwardAllocations);
    }
    EXPECT_EQ(inverseFrees, inverseAllocations);
}

// ---------------------------------------------------------------------------------------------
// Processing after prepareToPlay: no allocation, no free, no lock.

struct RealtimeCase
{
    double sampleRate;
    int preparedBlock;
    int hostBlock; // may exceed the prepared size: the processor then works in pieces
};

void PrintTo(const RealtimeCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, prepared " << c.preparedBlock << ", blocks of " << c.hostBlock;
}

class RealtimeSafety : public ::testing::TestWithParam<RealtimeCase>
{
};

// A held sung-like tone long enough for the pitch tracker to lock and the double to start and
// run for a while, so every stage, the voice engine's analysis and resynthesis included, runs
// inside the counted region. Every third block goes through the double-precision entry, and a
// stretch of blocks through the host's bypass entries.
TEST_P(RealtimeSafety, ProcessingNeitherAllocatesNorLocks)
{
    const auto param = GetParam();
    KestruneAudioProcessor processor(false);
    for (const auto* id : {ParameterIds::deess, ParameterIds::comp, ParameterIds::unison, ParameterIds::top})
        processor.parameterTree.getParameter(id)->setValueNotifyingHost(0.7f);

    processor.prepareToPlay(param.sampleRate, param.preparedBlock);

    const int totalSamples = static_cast<int>(param.sampleRate * 1.2);
    const auto tone = testsignals::sine(220.0, param.sampleRate, totalSamples + param.hostBlock, 0.6f);

    juce::AudioBuffer<float> buffer(2, param.hostBlock);
    juce::AudioBuffer<double> doubleBuffer(2, param.hostBlock);
    juce::MidiBuffer midi;

    std::size_t allocations = 0, frees = 0, locks = 0;
    int floatBlocks = 0, doubleBlocks = 0;
    int blockIndex = 0;
    for (int start = 0; start < totalSamples; start += param.hostBlock, ++blockIndex)
    {
        testsignals::fill(buffer, tone, start);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < param.hostBlock; ++i)
                doubleBuffer.setSample(ch, i, buffer.getSample(ch, i));

        {
            allocation::ScopedCounter counter;
            // Alternate the two host entries, and flip the switch and the host's bypass once
            // each to run their crossfades.
            const bool bypassed = blockIndex >= 30 && blockIndex < 40;
            if (blockIndex % 3 == 2)
            {
                if (bypassed)
                    processor.processBlockBypassed(doubleBuffer, midi);
                else
                    processor.processBlock(doubleBuffer, midi);
            }
            else
            {
                if (bypassed)
                    processor.processBlockBypassed(buffer, midi);
                else
                    processor.processBlock(buffer, midi);
            }
            allocations += counter.allocations();
            frees += counter.frees();
            locks += counter.locks();
        }
        (blockIndex % 3 == 2 ? doubleBlocks : floatBlocks) += 1;

        if (blockIndex == 10)
            processor.parameterTree.getParameter(ParameterIds::enable)->setValueNotifyingHost(0.0f);
        if (blockIndex == 20)
            processor.parameterTree.getParameter(ParameterIds::enable)->setValueNotifyingHost(1.0f);
    }

    // The double must have been running, or the voice engine was never inside the count.
    EXPECT_GE(processor.getDoubleNote(), 0);
    EXPECT_GT(doubleBlocks, 0);
    EXPECT_GT(floatBlocks, 0);

    const auto where = ::testing::Message() << "at " << param.sampleRate << " Hz, prepared "
                                            << param.preparedBlock << ", host block " << param.hostBlock;
    EXPECT_EQ(allocations, 0u) << where;
    EXPECT_EQ(frees, 0u) << where;
    EXPECT_EQ(locks, 0u) << where;
}

// Every rate with blocks of 32, 64, 512 and 2048, a block shorter than prepared, and host blocks
// longer than prepared (processed in pieces).
std::vector<RealtimeCase> realtimeCases()
{
    std::vector<RealtimeCase> cases;
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        for (const int block : {32, 64, 512, 2048})
            cases.push_back({rate, block, block});
        cases.push_back({rate, 512, 300});
        cases.push_back({rate, 256, 1500});
        cases.push_back({rate, 64, 4096});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlockSizes, RealtimeSafety, ::testing::ValuesIn(realtimeCases()),
                         [](const auto& testCase)
                         {
                             return std::to_string(static_cast<int>(testCase.param.sampleRate)) +
                                    "Hz_prepared" + std::to_string(testCase.param.preparedBlock) + "_block" +
                                    std::to_string(testCase.param.hostBlock);
                         });
} // namespace
