#include "support/ExactCompare.h"
#include "support/ProcessorFixture.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace
{
constexpr int latency = 1024;

// Runs a stereo signal through a processor in blocks of blockSize; beforeBlock(startFrame)
// runs before each block.
std::array<std::vector<float>, 2> processStereo(KestruneAudioProcessor& processor,
                                                const std::array<std::vector<float>, 2>& input, int blockSize,
                                                const std::function<void(int)>& beforeBlock)
{
    std::array<std::vector<float>, 2> out;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const int length = static_cast<int>(input[0].size());
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input[static_cast<size_t>(ch)].data() + start, n);
        beforeBlock(start);
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), buffer.getReadPointer(ch),
                                                buffer.getReadPointer(ch) + n);
    }
    return out;
}

// The footswitch fades both channels together: one ramp value per sample frame over
// floor(0.01 fs) frames, starting at the first decision point (every 256 samples of the stream)
// after the change. Twin processors get the same stereo signal and only one is switched off; the
// other gives the processed signal P, and the untouched path is the input delayed by the
// latency, D. Each channel's mix factor is then m = (switched - D) / (P - D).
TEST(Driver, FootswitchFadesBothChannelsAlongOneRamp)
{
    constexpr double fs = 48000.0;
    constexpr int ramp = 480;
    constexpr int switchFrame = 4096; // a decision point: 16 x 256
    const std::array<std::vector<float>, 2> input = {testsignals::sine(600.0, fs, 6144, 0.3f),
                                                     testsignals::sine(937.0, fs, 6144, 0.25f)};

    for (const int blockSize : {512, 256, 64, 1, 300})
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << blockSize);
        KestruneAudioProcessor switched(false), steady(false);
        for (auto* processor : {&switched, &steady})
            processor->prepareToPlay(fs, blockSize);

        // Switched off before the block that holds the decision point at switchFrame.
        const int switchBlockStart = switchFrame / blockSize * blockSize;
        const auto out = processStereo(switched, input, blockSize,
                                       [&](int start)
                                       {
                                           if (start == switchBlockStart)
                                               setParameter(switched, ParameterIds::enable, 0.0f);
                                       });
        const auto processed = processStereo(steady, input, blockSize, [](int) {});

        for (size_t ch = 0; ch < 2; ++ch)
        {
            int judged = 0;
            for (int k = -16; k < ramp + 16; ++k)
            {
                const auto i = static_cast<size_t>(switchFrame + k);
                const float dry = input[ch][i - latency];
                const float span = processed[ch][i] - dry;
                if (std::abs(span) < 0.02f)
                    continue; // the factor is ill-conditioned where both paths meet
                const float m = (out[ch][i] - dry) / span;
                const float expected = k < 0 ? 1.0f : std::max(0.0f, 1.0f - static_cast<float>(k + 1) / ramp);
                // The ramp accumulates its step in single precision (480 roundings of about
                // 3e-8) and the factor is solved from outputs near 0.3 over a span of at least
                // 0.02: 1e-4.
                EXPECT_NEAR(m, expected, 1e-4f) << "channel " << ch << " frame " << k;
                ++judged;
            }
            EXPECT_GT(judged, ramp / 2) << "channel " << ch;
        }
    }
}

// Switched off, the output is the input delayed by exactly the reported latency, on every
// channel, bit for bit: the host's latency compensation then puts it back in time with the other
// tracks.
TEST(Driver, SwitchedOffOutputIsTheInputDelayedByTheLatency)
{
    constexpr double fs = 48000.0;
    for (const int blockSize : {512, 100, 1})
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << blockSize);
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::enable, 0.0f);
        setParameter(processor, ParameterIds::comp, 0.7f);
        processor.prepareToPlay(fs, std::max(blockSize, 64));
        const std::array<std::vector<float>, 2> input = {testsignals::noise(4096, 0.5f, 3),
                                                         testsignals::noise(4096, 0.5f, 4)};
        const auto out = processStereo(processor, input, blockSize, [](int) {});
        ASSERT_EQ(processor.getLatencySamples(), latency);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ(out[ch][i], i < static_cast<size_t>(latency) ? 0.0f : input[ch][i - latency])
                    << "channel " << ch << " sample " << i;
    }
}

// Gains measured on the output of a quiet 600 Hz tone, where every stage is linear: only ratios
// are compared, so the chain's own response cancels.
TEST(Driver, InputAndOutputGainLaws)
{
    constexpr double fs = 48000.0;
    const auto tone = testsignals::sine(600.0, fs, 16384, 0.01f);

    auto levelWith = [&](float input, float main)
    {
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::unison, 0.0f);
        setParameter(processor, ParameterIds::input, input);
        setParameter(processor, ParameterIds::main, main);
        processor.prepareToPlay(fs, 512);
        const auto out = processMono(processor, tone, 512);
        return testsignals::toneLevelDb(out[0].data(), 8192, 16384, 600.0, fs);
    };

    const double unity = levelWith(0.5f, 0.5f);
    EXPECT_NEAR(levelWith(1.0f, 0.5f) - unity, 6.0, 0.01);
    EXPECT_NEAR(levelWith(0.0f, 0.5f) - unity, -6.0, 0.01);
    EXPECT_NEAR(levelWith(0.5f, 1.0f) - unity, 6.0, 0.01);
    EXPECT_NEAR(levelWith(0.5f, 0.0f) - unity, -6.0, 0.01);
    EXPECT_NEAR(levelWith(0.75f, 0.25f) - unity, 0.0, 0.01);
}

// The double-precision entry converts to float, runs the same chain and converts back.
TEST(Driver, DoublePathEqualsFloatPath)
{
    constexpr double fs = 44100.0;
    const auto tone = testsignals::sine(300.0, fs, 6000, 0.4f);

    KestruneAudioProcessor floatProcessor(false), doubleProcessor(false);
    for (auto* p : {&floatProcessor, &doubleProcessor})
    {
        setParameter(*p, ParameterIds::comp, 0.6f);
        setParameter(*p, ParameterIds::deess, 0.4f);
        p->prepareToPlay(fs, 480);
    }

    const auto expected = processMono(floatProcessor, tone, 480);

    juce::AudioBuffer<double> buffer(2, 480);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < tone.size(); start += 480)
    {
        const int n = static_cast<int>(std::min<size_t>(480, tone.size() - start));
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample(ch, i, tone[start + static_cast<size_t>(i)]);
        doubleProcessor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(
                    buffer.getSample(ch, i),
                    static_cast<double>(expected[static_cast<size_t>(ch)][start + static_cast<size_t>(i)]))
                    << "channel " << ch << " sample " << start + static_cast<size_t>(i);
    }
}

// A host block longer than prepared is processed as consecutive prepared-size pieces: the same
// output as the host sending those pieces itself.
TEST(Driver, LongBlocksEqualPreparedSizePieces)
{
    constexpr double fs = 48000.0;
    const auto tone = testsignals::sine(220.0, fs, 12000, 0.5f);

    KestruneAudioProcessor whole(false), pieces(false);
    for (auto* p : {&whole, &pieces})
    {
        setParameter(*p, ParameterIds::comp, 0.5f);
        p->prepareToPlay(fs, 256);
    }
    // 3000 = 11 x 256 + 184: the host sending those pieces itself.
    std::array<std::vector<float>, 2> expected;
    for (size_t start = 0; start < tone.size(); start += 3000)
        for (size_t piece = 0; piece < 3000; piece += 256)
        {
            const auto first = tone.begin() + static_cast<long>(start + piece);
            const auto out = processMono(
                pieces,
                std::vector<float>(first, first + std::min<long>(256, 3000 - static_cast<long>(piece))), 256);
            for (int ch = 0; ch < 2; ++ch)
                expected[static_cast<size_t>(ch)].insert(expected[static_cast<size_t>(ch)].end(),
                                                         out[static_cast<size_t>(ch)].begin(),
                                                         out[static_cast<size_t>(ch)].end());
        }
    const auto actual = processMono(whole, tone, 3000);

    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < tone.size(); ++i)
            ASSERT_EQ(actual[static_cast<size_t>(ch)][i], expected[static_cast<size_t>(ch)][i])
                << "channel " << ch << " sample " << i;
}

TEST(Driver, MonoInputFeedsBothOutputs)
{
    constexpr double fs = 48000.0;
    KestruneAudioProcessor processor(false);
    setParameter(processor, ParameterIds::unison, 0.0f);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(fs, 512);

    const auto tone = testsignals::sine(220.0, fs, 8192, 0.3f);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start + 512 <= 8192; start += 512)
    {
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample(0, i, tone[static_cast<size_t>(start + i)]);
            buffer.setSample(1, i, 0.9f); // whatever the host left in the output-only channel
        }
        processor.processBlock(buffer, midi);
        // The fade-in after preparation takes its steps on channel 0 first; after it both
        // outputs are the same mono signal.
        if (start > 0)
        {
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(buffer.getSample(1, i), buffer.getSample(0, i)) << "sample " << start + i;
        }
    }
    // Steady state is the delayed input, not the host's leftover value.
    EXPECT_NEAR(testsignals::rms(buffer.getReadPointer(0), 0, 512), 0.3 / std::sqrt(2.0), 0.1);
}

TEST(Driver, ChannelsBeyondTheOutputsAreZeroed)
{
    KestruneAudioProcessor processor(false);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::create5point1());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(48000.0, 256);

    juce::AudioBuffer<float> buffer(6, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, 0.1f * static_cast<float>(ch + 1));
        processor.processBlock(buffer, midi);
        for (int ch = 2; ch < 6; ++ch)
            EXPECT_EQ(buffer.getMagnitude(ch, 0, 256), 0.0f) << "channel " << ch;
    }
}

TEST(Driver, OverrunFlagJudgesTheWholeBlock)
{
    KestruneAudioProcessor processor(false);
    // At 384 kHz a single sample lasts 2.6 us, while the pitch analysis over its full
    // 4096-sample window runs once per decision step, in the block that ends the step, and takes
    // far longer: those blocks are late, and the blocks between them are not judged by them.
    processor.prepareToPlay(384000.0, 1);
    juce::AudioBuffer<float> one(2, 1);
    juce::MidiBuffer midi;
    constexpr int steps = 40;
    int lateStepEnds = 0;
    for (int i = 0; i < 256 * steps; ++i)
    {
        one.setSample(0, 0, std::sin(0.01f * static_cast<float>(i)));
        one.setSample(1, 0, one.getSample(0, 0));
        processor.processBlock(one, midi);
        // From the 17th step on the detector's 4096-sample window is full and analysed.
        if ((i + 1) % 256 == 0 && i + 1 > 256 * 17)
            lateStepEnds += processor.overrunFlag.load() ? 1 : 0;
    }
    EXPECT_EQ(lateStepEnds, steps - 17);

    // The flag is rewritten every block: an ordinary block at 48 kHz is on time again.
    processor.prepareToPlay(48000.0, 4096);
    juce::AudioBuffer<float> block(2, 4096);
    block.clear();
    processor.processBlock(block, midi);
    EXPECT_FALSE(processor.overrunFlag.load());
}

// A block of no samples takes no decision and cannot run late: the meters keep what the last
// decision step published.
TEST(Driver, EmptyBlockIsNeverLateAndLeavesTheMeters)
{
    KestruneAudioProcessor processor(false);
    processor.prepareToPlay(48000.0, 512);
    processor.overrunFlag.store(true);
    processor.deessGainReductionDb.store(3.0);
    processor.compGainReductionDb.store(2.0);

    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    processor.processBlock(empty, midi);
    EXPECT_FALSE(processor.overrunFlag.load());
    EXPECT_EQ(processor.deessGainReductionDb.load(), 3.0);
    EXPECT_EQ(processor.compGainReductionDb.load(), 2.0);
}

// The impulse comes after the 480-frame fade-in, so the output shows the wet path alone:
// causal filters and the alignment delay mean nothing may arrive before the reported latency,
// and the impulse arrives exactly then, on both channels.
TEST(Driver, ImpulseComesOutAtTheReportedLatency)
{
    KestruneAudioProcessor processor(false);
    setParameter(processor, ParameterIds::unison, 0.0f);
    processor.prepareToPlay(48000.0, 512);

    constexpr size_t impulseAt = 512;
    std::vector<float> input(4096, 0.0f);
    input[impulseAt] = 0.5f;
    const auto out = processMono(processor, input, 512);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        size_t first = 0;
        while (first < out[ch].size() && testsupport::exactlyEqual(out[ch][first], 0.0f))
            ++first;
        EXPECT_EQ(first, impulseAt + static_cast<size_t>(latency)) << "channel " << ch;
    }
}
} // namespace
