#include "processor/PluginProcessor.h"
#include "realtime/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
struct RealtimeCase
{
    double sampleRate;
    int preparedBlock;
    int hostBlock; // may exceed the prepared size: the processor then works in pieces
};

// The counter itself must see what it is meant to catch, or a zero below would prove nothing.
TEST(AllocationCounter, SeesNewMallocAndContainerGrowth)
{
    // The empty asm statements keep the compiler from eliding the new/delete and malloc/free
    // pairs, which it may do when nothing uses the memory.
    allocation::ScopedCounter counter;
    auto* p = new int(1);
    asm volatile("" : : "g"(p) : "memory");
    delete p;
    void* raw = std::malloc(64);
    asm volatile("" : : "g"(raw) : "memory");
    std::free(raw);
    std::vector<float> grown;
    grown.resize(1000);
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.setSize(2, 4096);
    EXPECT_GE(counter.allocations(), 5u);
}

class RealtimeSafety : public ::testing::TestWithParam<RealtimeCase>
{
};

// A held sung-like tone long enough for the pitch tracker to lock and the double to start, so
// every stage, the voice engine included, runs inside the counted region.
TEST_P(RealtimeSafety, ProcessingNeverAllocatesAfterPrepare)
{
    const auto param = GetParam();
    KestruneAudioProcessor processor(false);
    for (const auto* id : {ParameterIds::deess, ParameterIds::comp, ParameterIds::unison, ParameterIds::top})
        processor.parameterTree.getParameter(id)->setValueNotifyingHost(0.7f);

    processor.prepareToPlay(param.sampleRate, param.preparedBlock);

    const int totalSamples = static_cast<int>(param.sampleRate * 0.6);
    const auto tone = testsignals::sine(220.0, param.sampleRate, totalSamples + param.hostBlock, 0.6f);

    juce::AudioBuffer<float> buffer(2, param.hostBlock);
    juce::AudioBuffer<double> doubleBuffer(2, param.hostBlock);
    juce::MidiBuffer midi;

    std::size_t allocations = 0;
    int blockIndex = 0;
    for (int start = 0; start < totalSamples; start += param.hostBlock, ++blockIndex)
    {
        testsignals::fill(buffer, tone, start);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < param.hostBlock; ++i)
                doubleBuffer.setSample(ch, i, buffer.getSample(ch, i));

        allocation::ScopedCounter counter;
        // Alternate the two host entries, and flip the switch once to run a crossfade.
        if (blockIndex % 3 == 2)
            processor.processBlock(doubleBuffer, midi);
        else
            processor.processBlock(buffer, midi);
        allocations += counter.allocations();

        if (blockIndex == 10)
            processor.parameterTree.getParameter(ParameterIds::enable)->setValueNotifyingHost(0.0f);
        if (blockIndex == 20)
            processor.parameterTree.getParameter(ParameterIds::enable)->setValueNotifyingHost(1.0f);
    }

    EXPECT_EQ(allocations, 0u) << "at " << param.sampleRate << " Hz, prepared " << param.preparedBlock
                               << ", host block " << param.hostBlock;
}

// Every rate with blocks of 32, 64 and 512, the same blocks when the host prepared for more, and
// host blocks longer than prepared (processed in pieces).
std::vector<RealtimeCase> realtimeCases()
{
    std::vector<RealtimeCase> cases;
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        for (const int block : {32, 64, 512})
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
