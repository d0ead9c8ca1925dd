// The processor in a session's timing: what comes out does not depend on how the host cuts the
// stream into blocks, gains glide instead of stepping, and the untouched path (switched off or
// bypassed by the host) comes out exactly as late as the processed one, so fading between them
// mixes aligned signals.
#include "support/ProcessorFixture.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>

namespace
{
constexpr double fs = 48000.0;
constexpr int latency = 1024;
constexpr int stepSamples = 256; // the decision grid
constexpr int rampFrames = 480;  // floor(0.01 fs)

using Stereo = std::array<std::vector<float>, 2>;

// How the host calls the processor for one block.
enum class Entry
{
    floatBlock,
    doubleBlock,
    floatBypassed,
    doubleBypassed
};

void processWith(KestruneAudioProcessor& processor, Entry entry, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    if (entry == Entry::floatBlock)
    {
        processor.processBlock(buffer, midi);
        return;
    }
    if (entry == Entry::floatBypassed)
    {
        processor.processBlockBypassed(buffer, midi);
        return;
    }
    juce::AudioBuffer<double> doubles(buffer.getNumChannels(), buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            doubles.setSample(ch, i, buffer.getSample(ch, i));
    if (entry == Entry::doubleBlock)
        processor.processBlock(doubles, midi);
    else
        processor.processBlockBypassed(doubles, midi);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, static_cast<float>(doubles.getSample(ch, i)));
}

struct Run
{
    Stereo output;
    // The meters as published after every block that ends at a decision point.
    std::map<int, std::pair<double, double>> meters;
};

// Feeds input in blocks whose lengths nextLength gives; entryAt(start) picks the host entry of
// the block starting at start, and beforeBlock(start) runs before it.
Run runBlocks(KestruneAudioProcessor& processor, const Stereo& input, const std::function<int()>& nextLength,
              const std::function<Entry(int)>& entryAt = {}, const std::function<void(int)>& beforeBlock = {})
{
    Run run;
    const int length = static_cast<int>(input[0].size());
    juce::AudioBuffer<float> buffer;
    for (int start = 0; start < length;)
    {
        const int n = std::min(nextLength(), length - start);
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input[static_cast<size_t>(ch)].data() + start, n);
        if (beforeBlock)
            beforeBlock(start);
        processWith(processor, entryAt ? entryAt(start) : Entry::floatBlock, buffer);
        for (size_t ch = 0; ch < 2; ++ch)
            run.output[ch].insert(run.output[ch].end(), buffer.getReadPointer(static_cast<int>(ch)),
                                  buffer.getReadPointer(static_cast<int>(ch)) + n);
        start += n;
        if (start % stepSamples == 0)
            run.meters[start] = {processor.deessGainReductionDb.load(), processor.compGainReductionDb.load()};
    }
    return run;
}

std::function<int()> blocksOf(int n)
{
    return [n] { return n; };
}

Stereo stereoPhrase(int numSamples)
{
    // Two different sides, so that a channel mix-up shows.
    const auto phrase = testsignals::sungPhrase(fs, numSamples + 17);
    Stereo input;
    input[0].assign(phrase.begin() + 17, phrase.end());
    input[1].assign(phrase.begin(), phrase.end() - 17);
    for (auto& x : input[1])
        x *= 0.8f;
    return input;
}

float largestDifference(const Stereo& a, const Stereo& b)
{
    float largest = 0.0f;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            largest = std::max(largest, std::abs(a[ch][i] - b[ch][i]));
    return largest;
}

// The largest sample-to-sample step of channel 0 within [from, to).
float largestStep(const Stereo& signal, int from, int to)
{
    float largest = 0.0f;
    for (int i = std::max(1, from); i < to; ++i)
        largest = std::max(
            largest, std::abs(signal[0][static_cast<size_t>(i)] - signal[0][static_cast<size_t>(i - 1)]));
    return largest;
}

void setTheSessionsSettings(KestruneAudioProcessor& processor)
{
    setParameter(processor, ParameterIds::deess, 0.5f);
    setParameter(processor, ParameterIds::comp, 0.5f);
    setParameter(processor, ParameterIds::top, 0.6f);
    setParameter(processor, ParameterIds::unison, 0.5f);
}

//==============================================================================
// One processor prepared for 512-sample blocks, fed the same sung phrase with the double on, cut
// in every way a host may cut it. Every cut must give the output of the 512-sample blocks, and the
// same meters wherever both show them. Bound: 1e-6, a few float roundings of a full-scale sample
// (in practice the outputs agree to the bit).
TEST(StreamTiming, OutputDoesNotDependOnHowTheHostCutsTheStream)
{
    const auto input = stereoPhrase(static_cast<int>(fs * 3));

    struct Cut
    {
        const char* name;
        std::function<std::function<int()>()> lengths;
        Entry entry;
        bool endsAtDecisionPoints; // some of its blocks end where the reference's do
    };
    const unsigned seed = 20261213;
    const Cut cuts[] = {
        {"blocks of 1", [] { return blocksOf(1); }, Entry::floatBlock, true},
        {"blocks of 7", [] { return blocksOf(7); }, Entry::floatBlock, true},
        {"blocks of 64", [] { return blocksOf(64); }, Entry::floatBlock, true},
        {"blocks of 300", [] { return blocksOf(300); }, Entry::floatBlock, false},
        {"blocks of 3000, longer than prepared", [] { return blocksOf(3000); }, Entry::floatBlock, false},
        {"double-precision blocks of 333", [] { return blocksOf(333); }, Entry::doubleBlock, false},
        {"random lengths from 1 to 1500",
         [seed]
         {
             auto rng = std::make_shared<std::mt19937>(seed);
             return std::function<int()>([rng] { return std::uniform_int_distribution<int>(1, 1500)(*rng); });
         },
         Entry::floatBlock, false},
    };

    KestruneAudioProcessor reference(false);
    setTheSessionsSettings(reference);
    reference.prepareToPlay(fs, 512);
    const auto expected = runBlocks(reference, input, blocksOf(512));
    ASSERT_GE(reference.getDoubleNote(), 0) << "the double must be sounding";

    for (const auto& cut : cuts)
    {
        SCOPED_TRACE(testing::Message() << cut.name << " (seed " << seed << ")");
        KestruneAudioProcessor processor(false);
        setTheSessionsSettings(processor);
        processor.prepareToPlay(fs, 512);
        const auto entry = cut.entry;
        const auto actual = runBlocks(processor, input, cut.lengths(), [entry](int) { return entry; });

        EXPECT_LE(largestDifference(actual.output, expected.output), 1e-6f);
        int compared = 0;
        for (const auto& [position, meters] : actual.meters)
        {
            const auto found = expected.meters.find(position);
            if (found == expected.meters.end())
                continue;
            EXPECT_NEAR(meters.first, found->second.first, 1e-9) << "de-esser meter at " << position;
            EXPECT_NEAR(meters.second, found->second.second, 1e-9) << "compressor meter at " << position;
            ++compared;
        }
        if (cut.endsAtDecisionPoints)
        {
            EXPECT_GT(compared, 0);
        }
    }
}

//==============================================================================
// A gain that changes between two blocks glides to its new value across the next decision step
// instead of jumping: around the change no sample-to-sample step exceeds the largest step of the
// signal with either setting held by more than 10 % (a +12 dB jump as a step would make it about
// ten times as large on this tone). Before the decision point the output is the old setting's,
// and for the gains after the chain, once the glide is over, exactly the new setting's.
TEST(StreamTiming, GainChangesGlideAcrossOneDecisionStep)
{
    struct Case
    {
        const char* parameter;
        float from, to;
    };
    const Case cases[] = {
        {ParameterIds::input, 0.5f, 1.0f},  {ParameterIds::input, 0.0f, 1.0f},
        {ParameterIds::input, 1.0f, 0.0f},  {ParameterIds::main, 0.0f, 1.0f},
        {ParameterIds::main, 1.0f, 0.25f},  {ParameterIds::unison, 0.0f, 1.0f},
        {ParameterIds::unison, 1.0f, 0.0f},
    };
    constexpr int changeBlock = 10000; // the host changes the value before the block starting here
    constexpr int decisionPoint = 10240;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.parameter << " from " << c.from << " to " << c.to);
        const bool isUnison = std::string(c.parameter) == ParameterIds::unison;
        // A tone the tracker follows and the double doubles, or a plain quiet tone.
        const auto tone =
            isUnison ? testsignals::sine(220.0, fs, 16384, 0.2f) : testsignals::sine(600.0, fs, 16384, 0.1f);
        const Stereo input{tone, tone};

        auto run = [&](float before, float after)
        {
            KestruneAudioProcessor processor(false);
            if (!isUnison)
                setParameter(processor, ParameterIds::unison, 0.0f);
            setParameter(processor, c.parameter, before);
            processor.prepareToPlay(fs, 100);
            return runBlocks(processor, input, blocksOf(100), {},
                             [&](int start)
                             {
                                 if (start == changeBlock)
                                     setParameter(processor, c.parameter, after);
                             })
                .output;
        };
        const auto changed = run(c.from, c.to);
        const auto steadyBefore = run(c.from, c.from);
        const auto steadyAfter = run(c.to, c.to);

        // The input gain acts before the chain, so its change comes out a latency later.
        const int effect = decisionPoint + (std::string(c.parameter) == ParameterIds::input ? latency : 0);
        for (int i = 0; i < effect; ++i)
            ASSERT_EQ(changed[0][static_cast<size_t>(i)], steadyBefore[0][static_cast<size_t>(i)])
                << "sample " << i;

        const int from = effect - 64, to = effect + stepSamples + 64;
        const float steadyStep =
            std::max(largestStep(steadyBefore, from, to), largestStep(steadyAfter, from, to));
        EXPECT_LE(largestStep(changed, from, to), 1.1f * steadyStep);

        if (std::string(c.parameter) != ParameterIds::input)
        {
            for (size_t i = static_cast<size_t>(effect + stepSamples); i < tone.size(); ++i)
                ASSERT_EQ(changed[0][i], steadyAfter[0][i]) << "sample " << i;
        }
    }
}

//==============================================================================
// Switched off and bypassed by the host alike: the output is the input delayed by exactly the
// reported latency, bit for bit, through every entry the host may use.
TEST(StreamTiming, UntouchedPathIsTheInputDelayedByTheLatency)
{
    const auto input = stereoPhrase(8192);
    struct Case
    {
        const char* name;
        bool switchedOff;
        Entry entry;
    };
    const Case cases[] = {
        {"switched off", true, Entry::floatBlock},
        {"switched off, double precision", true, Entry::doubleBlock},
        {"host bypass", false, Entry::floatBypassed},
        {"host bypass, double precision", false, Entry::doubleBypassed},
        {"switched off and host bypass", true, Entry::floatBypassed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KestruneAudioProcessor processor(false);
        setTheSessionsSettings(processor);
        if (c.switchedOff)
            setParameter(processor, ParameterIds::enable, 0.0f);
        processor.prepareToPlay(fs, 512);
        ASSERT_EQ(processor.getLatencySamples(), latency);
        const auto entry = c.entry;
        const auto out = runBlocks(processor, input, blocksOf(500), [entry](int) { return entry; }).output;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ(out[ch][i], i < static_cast<size_t>(latency) ? 0.0f : input[ch][i - latency])
                    << "channel " << ch << " sample " << i;
    }
}

// Turning the effect off and on again mid-stream, by the footswitch or the host's bypass, fades
// between the processed output P and the untouched input D delayed alike: each output sample is
// D + m (P - D) with one factor m per sample frame for both channels, falling from 1 to 0 over
// floor(0.01 fs) frames from the first decision point after the change and rising back the same
// way. With D undelayed (a flam of two copies of the voice 1024 samples apart) no such factor
// would fit.
TEST(StreamTiming, SwitchingOffAndOnFadesBetweenAlignedSignals)
{
    const auto input = stereoPhrase(16384);
    constexpr int offBlock = 5000, onBlock = 9000; // the host's blocks are 500 long
    constexpr int offPoint = 5120, onPoint = 9216; // the decision points after them

    for (const bool byHost : {false, true})
    {
        SCOPED_TRACE(byHost ? "host bypass" : "footswitch");
        KestruneAudioProcessor switched(false), processed(false);
        for (auto* p : {&switched, &processed})
        {
            setTheSessionsSettings(*p);
            p->prepareToPlay(fs, 512);
        }
        const auto out = runBlocks(
                             switched, input, blocksOf(500),
                             [&](int start)
                             {
                                 const bool off = start >= offBlock && start < onBlock;
                                 return byHost && off ? Entry::floatBypassed : Entry::floatBlock;
                             },
                             [&](int start)
                             {
                                 if (!byHost && start == offBlock)
                                     setParameter(switched, ParameterIds::enable, 0.0f);
                                 if (!byHost && start == onBlock)
                                     setParameter(switched, ParameterIds::enable, 1.0f);
                             })
                             .output;
        const auto wet = runBlocks(processed, input, blocksOf(500)).output;

        int judged = 0;
        for (int i = offPoint - 32; i < onPoint + rampFrames + 32; ++i)
        {
            float expected = 1.0f;
            if (i >= onPoint)
                expected = std::min(1.0f, static_cast<float>(i - onPoint + 1) / rampFrames);
            else if (i >= offPoint)
                expected = std::max(0.0f, 1.0f - static_cast<float>(i - offPoint + 1) / rampFrames);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const auto at = static_cast<size_t>(i);
                const float dry = input[ch][at - latency];
                const float span = wet[ch][at] - dry;
                // Where both paths nearly meet the factor is ill-conditioned; the sample itself
                // must still lie on the segment between them.
                if (std::abs(span) < 0.01f)
                {
                    EXPECT_NEAR(out[ch][at], dry + expected * span, 2e-6f)
                        << "channel " << ch << " frame " << i;
                    continue;
                }
                // The ramp's single-precision steps and the division: 1e-4 (as for the footswitch).
                EXPECT_NEAR((out[ch][at] - dry) / span, expected, 1e-4f)
                    << "channel " << ch << " frame " << i;
                ++judged;
            }
        }
        EXPECT_GT(judged, 2 * rampFrames);
    }
}
} // namespace
