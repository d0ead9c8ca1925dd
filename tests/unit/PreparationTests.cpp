// What a new prepareToPlay promises: the chain starts over from silence, whatever ran before.
#include "support/ProcessorFixture.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
class Preparation : public ::testing::TestWithParam<double>
{
protected:
    // A loud, sibilant-rich and pitched history: every envelope, the delay line, the pitch and
    // the double are busy when the second preparation comes.
    void runLoudHistory(KestruneAudioProcessor& processor, double fs)
    {
        setParameter(processor, ParameterIds::deess, 1.0f);
        setParameter(processor, ParameterIds::comp, 1.0f);
        processor.prepareToPlay(fs, 512);
        auto loud = testsignals::sine(220.0, fs, static_cast<int>(fs), 0.9f);
        const auto hiss = testsignals::sine(9300.0, fs, static_cast<int>(fs), 0.3f);
        for (size_t i = 0; i < loud.size(); ++i)
            loud[i] += hiss[i];
        processMono(processor, loud, 512);
        ASSERT_GT(processor.deessGainReductionDb.load(), 1.0);
        ASSERT_GT(processor.compGainReductionDb.load(), 1.0);
        ASSERT_GT(processor.getDoubleNote(), 0);
    }
};

TEST_P(Preparation, SecondPrepareStartsFromSilence)
{
    const double fs = GetParam();
    KestruneAudioProcessor processor(false);
    runLoudHistory(processor, fs);

    processor.prepareToPlay(fs, 512);
    EXPECT_EQ(processor.getLatencySamples(), 1024);
    EXPECT_EQ(processor.getDoubleNote(), -1) << "no pitch, no double";

    // Silence in gives exact silence out: nothing is left in the delay line, the filters or
    // the voice engine.
    const auto out = processMono(processor, std::vector<float>(4096, 0.0f), 512)[0];
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "sample " << i;
    EXPECT_EQ(processor.deessGainReductionDb.load(), 0.0) << "envelopes start at no reduction";
    EXPECT_EQ(processor.compGainReductionDb.load(), 0.0);
}

// Whatever ran before, a prepared processor processes exactly like a new one: the fade-in, the
// delay lines, every envelope, the pitch, the double and the decision grid all start over.
TEST_P(Preparation, SecondPrepareProcessesLikeANewProcessor)
{
    const double fs = GetParam();
    KestruneAudioProcessor used(false);
    runLoudHistory(used, fs);
    used.prepareToPlay(fs, 512);

    KestruneAudioProcessor fresh(false);
    setParameter(fresh, ParameterIds::deess, 1.0f);
    setParameter(fresh, ParameterIds::comp, 1.0f);
    fresh.prepareToPlay(fs, 512);

    const auto voice = testsignals::sungPhrase(fs, static_cast<int>(fs * 0.5));
    const auto expected = processMono(fresh, voice, 512);
    const auto actual = processMono(used, voice, 512);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < voice.size(); ++i)
            ASSERT_EQ(actual[ch][i], expected[ch][i]) << "channel " << ch << " sample " << i;
}

TEST_P(Preparation, EnvelopesDoNotCarryReductionIntoTheNextRun)
{
    const double fs = GetParam();
    KestruneAudioProcessor processor(false);
    runLoudHistory(processor, fs);
    processor.prepareToPlay(fs, 512);

    // Quiet material below every knee: any reduction could only be left over from before.
    processMono(processor, testsignals::sine(9300.0, fs, 512, 0.001f), 512);
    EXPECT_EQ(processor.deessGainReductionDb.load(), 0.0);
    EXPECT_EQ(processor.compGainReductionDb.load(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Preparation, ::testing::Values(44100.0, 48000.0, 192000.0),
                         [](const auto& testCase)
                         { return std::to_string(static_cast<int>(testCase.param)) + "Hz"; });

// Hosts prepare instances on several threads at once, and other code in the process may plan
// FFTs with the same library meanwhile (here the framework's own FFT). Each instance must come
// out prepared and working: the library's planner is not safe from two threads unless it is
// switched to its own lock, which the first prepared instance does for the whole process.
TEST(PreparationThreads, InstancesPreparedOnSeveralThreadsAtOnceAllWork)
{
    KestruneAudioProcessor first(false);
    first.prepareToPlay(48000.0, 256);

    constexpr int threadCount = 4;
    constexpr int rounds = 6;
    std::atomic<int> silentDoubles{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [t, &silentDoubles]
            {
                for (int round = 0; round < rounds; ++round)
                {
                    juce::dsp::FFT other(10 + (t + round) % 4);
                    KestruneAudioProcessor processor(false);
                    processor.prepareToPlay(t % 2 == 0 ? 48000.0 : 44100.0, 256);
                    const auto tone = testsignals::sine(220.0, 48000.0, 12000, 0.3f);
                    processMono(processor, tone, 256);
                    if (processor.getDoubleNote() < 0)
                        ++silentDoubles;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(silentDoubles.load(), 0);
}
} // namespace
