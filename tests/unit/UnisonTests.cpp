// The unison double inside the whole processor: pitch tracking, Follow smoothing, the note the
// double is tuned to, and what reaches the output.
#include "processor/BufferChecks.h"
#include "support/ProcessorFixture.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A sung-like tone: fundamental and a few harmonics.
std::vector<float> voiceLike(double f0, double fs, int numSamples, float level = 0.3f)
{
    std::vector<float> out(static_cast<size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * f0 * i / fs;
        out[static_cast<size_t>(i)] =
            level * static_cast<float>(std::sin(w) + 0.5 * std::sin(2.0 * w) + 0.25 * std::sin(3.0 * w));
    }
    return out;
}

// The detector reads steady tones within 0.25 % (its own tests); the shift is checked against
// both the formula for the true pitch and the pitch the processor reports.
constexpr double detectorTolerance = 0.0025;

double noteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

TEST(Unison, DoubleSitsOnTheNearestNote)
{
    struct Case
    {
        double pitchHz;
        int note;
    };
    // 226 Hz is 46.6 cents above A3, still nearer to it than to A#3.
    const Case cases[] = {{220.0, 57}, {226.0, 57}, {110.0, 45}, {85.0, 41}, {1990.0, 95}};
    constexpr double fs = 48000.0;
    for (const auto& c : cases)
    {
        KestruneAudioProcessor processor(false);
        processor.prepareToPlay(fs, 512);
        processMono(processor, voiceLike(c.pitchHz, fs, 48000), 512);
        const double followed = processor.getFollowedPitchHz();
        EXPECT_EQ(processor.getDoubleNote(), c.note) << c.pitchHz;
        EXPECT_NEAR(followed, c.pitchHz, c.pitchHz * detectorTolerance) << c.pitchHz;
        EXPECT_NEAR(processor.getDoubleShiftSemitones(), 12.0 * std::log2(noteHz(c.note) / followed), 1e-4)
            << c.pitchHz;
        // 0 for 220 Hz, -0.466 for 226 Hz: 0.25 % of pitch is 0.043 semitones.
        EXPECT_NEAR(processor.getDoubleShiftSemitones(), 12.0 * std::log2(noteHz(c.note) / c.pitchHz), 0.045)
            << c.pitchHz;
    }
}

TEST(Unison, PitchesAboveTheDetectorsRangeKeepThePreviousPitch)
{
    constexpr double fs = 48000.0;
    KestruneAudioProcessor processor(false);
    processor.prepareToPlay(fs, 512);
    processMono(processor, testsignals::sine(1990.0, fs, 24000, 0.3f), 512);
    ASSERT_EQ(processor.getDoubleNote(), 95);
    EXPECT_NEAR(processor.getFollowedPitchHz(), 1990.0, 1990.0 * detectorTolerance);
    // Silence between the tones, so that no analysis window holds both (a mixture reads anywhere
    // between them); the detector keeps a pitch through it, and Follow settles on it.
    processMono(processor, std::vector<float>(24000, 0.0f), 512);
    const float before = processor.getFollowedPitchHz();
    processMono(processor, testsignals::sine(2100.0, fs, 24000, 0.3f), 512);
    EXPECT_EQ(processor.getDoubleNote(), 95);
    EXPECT_NEAR(processor.getFollowedPitchHz(), before, 1e-3) << "nothing of the 2100 Hz tone is accepted";
}

TEST(Unison, WithoutInputChannelsTheDoubleStartsAtMiddleC)
{
    KestruneAudioProcessor processor(false);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(48000.0, 512);
    processMono(processor, std::vector<float>(512, 0.0f), 512);
    EXPECT_EQ(processor.getDoubleNote(), 60);
    EXPECT_NEAR(processor.getFollowedPitchHz(), 261.63f, 1e-3);
}

// Follow smooths once per block: p <- p k + (1 - k) raw with k = exp(-dt / tau),
// tau = (77 S + 3) ms, dt = 512 / 48000 s. Once the detector reads the new pitch steadily the
// distance to it shrinks by k per block.
TEST(Unison, FollowTimeSetsTheSmoothingPerBlock)
{
    constexpr double fs = 48000.0;
    constexpr double dt = 512.0 / fs;
    EXPECT_NEAR(std::exp(-dt / 0.003), 0.029, 0.001);
    EXPECT_NEAR(std::exp(-dt / 0.080), 0.875, 0.001);

    // Held 220 Hz, then 330 Hz; the followed pitch after each block of the second tone.
    auto followedAfterJump = [&](float follow)
    {
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::pitchFollow, follow);
        processor.prepareToPlay(fs, 512);
        processMono(processor, voiceLike(220.0, fs, 24576), 512);
        EXPECT_NEAR(processor.getFollowedPitchHz(), 220.0, 220.0 * detectorTolerance);
        std::vector<double> followed;
        processMono(processor, voiceLike(330.0, fs, 512 * 16), 512,
                    [&](int) { followed.push_back(processor.getFollowedPitchHz()); });
        return followed;
    };

    const auto fast = followedAfterJump(0.0f);
    const auto slow = followedAfterJump(1.0f);

    // From block 5 on the detector's window holds only the new tone and reads it steadily;
    // Follow 0 (k = 0.029) is there within a tenth of a hertz.
    const double reading = fast.back();
    for (size_t b = 5; b < fast.size(); ++b)
        EXPECT_NEAR(fast[b], reading, 0.1) << "block " << b;

    // Follow 1 closes the distance to that reading by k = 0.875 per block.
    const double k = std::exp(-dt / 0.080);
    for (size_t b = 4; b + 1 < slow.size(); ++b)
        EXPECT_NEAR((reading - slow[b + 1]) / (reading - slow[b]), k, 0.01) << "block " << b;
}

// The double is the voice moved onto the nearest note: with "unison" at 1 and at 0 the outputs
// differ by the double alone, which for a steady 226 Hz voice sits at A3 = 220 Hz.
TEST(Unison, OutputDifferenceIsTheDoubleOnTheNote)
{
    constexpr double fs = 48000.0;
    const auto voice = voiceLike(226.0, fs, 48000 * 3);
    std::vector<float> with, without;
    double followed = 0.0;
    for (const auto& [amount, out] : {std::pair{1.0f, &with}, std::pair{0.0f, &without}})
    {
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::unison, amount);
        processor.prepareToPlay(fs, 512);
        *out = processMono(processor, voice, 512)[0];
        followed = processor.getFollowedPitchHz();
    }

    std::vector<float> difference(with.size());
    for (size_t i = 0; i < with.size(); ++i)
        difference[i] = with[i] - without[i];

    // Scan the fundamental region for the strongest component of the last second.
    const int start = static_cast<int>(difference.size()) - 48000;
    const int end = static_cast<int>(difference.size());
    double bestHz = 0.0, bestDb = -1000.0;
    for (double f = 200.0; f <= 250.0; f += 0.5)
    {
        const double level = testsignals::toneLevelDb(difference.data(), start, end, f, fs);
        if (level > bestDb)
        {
            bestDb = level;
            bestHz = f;
        }
    }
    EXPECT_NEAR(bestHz, 220.0, 1.0);
    EXPECT_NEAR(bestHz, 226.0 * 220.0 / followed, 0.5);
    EXPECT_GT(bestDb, -40.0) << "the double must be audible";
}

//==============================================================================
// Robustness: bad audio never sticks.

struct BadInput
{
    const char* name;
    float value;
};

// Without this, test listings print the case's raw bytes, padding included.
void PrintTo(const BadInput& c, std::ostream* os)
{
    *os << c.name;
}

class ChainRobustness : public ::testing::TestWithParam<BadInput>
{
};

TEST_P(ChainRobustness, BadBlockPassesAndTrackingRecovers)
{
    constexpr double fs = 48000.0;
    KestruneAudioProcessor processor(false);
    for (const auto* id : {ParameterIds::deess, ParameterIds::comp, ParameterIds::unison})
        setParameter(processor, id, 0.6f);
    processor.prepareToPlay(fs, 512);

    processMono(processor, voiceLike(220.0, fs, 48000), 512);
    ASSERT_EQ(processor.getDoubleNote(), 57);

    processMono(processor, std::vector<float>(1024, GetParam().value), 512);

    // A new pitch after the bad block: the detector must follow it again.
    const auto out = processMono(processor, voiceLike(330.0, fs, 48000 * 2), 512)[0];
    for (size_t i = 2048; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << GetParam().name << " at sample " << i;
    EXPECT_NEAR(processor.getFollowedPitchHz(), 330.0, 1.0) << GetParam().name;
    EXPECT_EQ(processor.getDoubleNote(), 64) << GetParam().name; // E4, 329.6 Hz
    // And the chain still makes sound at a sane level.
    const double tailRms =
        testsignals::rms(out.data(), static_cast<int>(out.size()) - 24000, static_cast<int>(out.size()));
    EXPECT_GT(tailRms, 0.05) << GetParam().name;
    EXPECT_LT(tailRms, 2.0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(BadBlocks, ChainRobustness,
                         ::testing::Values(BadInput{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                           BadInput{"PlusInfinity", std::numeric_limits<float>::infinity()},
                                           BadInput{"MinusInfinity", -std::numeric_limits<float>::infinity()},
                                           BadInput{"Huge", 1e30f}, BadInput{"NearFloatMax", 3e38f},
                                           BadInput{"Denormal", 1e-40f}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ChainRobustness, RandomParameterChangesEveryBlockStayFinite)
{
    constexpr double fs = 48000.0;
    const auto seed = static_cast<juce::int64>(20261213);
    juce::Random random(seed);
    KestruneAudioProcessor processor(false);
    processor.prepareToPlay(fs, 256);

    const char* ids[] = {ParameterIds::enable, ParameterIds::deess,       ParameterIds::comp,
                         ParameterIds::top,    ParameterIds::pitchFollow, ParameterIds::input,
                         ParameterIds::main,   ParameterIds::unison};
    const auto voice = voiceLike(180.0, fs, 256 * 40, 0.8f);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 48000 * 8 / 256; ++block)
    {
        for (const auto* id : ids)
            setParameter(processor, id, random.nextFloat());
        const size_t offset = static_cast<size_t>(block % 40) * 256;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, voice.data() + offset, 256);
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i))) << "seed " << seed << " block " << block;
        ASSERT_TRUE(std::isfinite(processor.deessGainReductionDb.load()));
        ASSERT_TRUE(std::isfinite(processor.compGainReductionDb.load()));
    }
}
// The guard after the voice engine drops a block's voice when any sample is not finite,
// wherever it sits; samples past the block's length are not the block's.
TEST(ChainRobustness, VoiceGuardJudgesEverySample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        int channel;
        int index;
        float value;
        bool expectedFinite;
    };
    const Case cases[] = {
        {"all finite", 0, 0, 0.5f, true},
        {"the largest float", 1, 63, std::numeric_limits<float>::max(), true},
        {"a denormal", 0, 10, std::numeric_limits<float>::denorm_min(), true},
        {"NaN in the last sample", 1, 63, nan, false},
        {"NaN in the first sample", 0, 0, nan, false},
        {"infinity in the middle", 0, 31, inf, false},
        {"minus infinity in the last sample", 0, 63, -inf, false},
        {"NaN beyond the block", 1, 64, nan, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AudioBuffer<float> buffer(2, 128);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                buffer.setSample(ch, i, 0.25f * std::sin(0.1f * static_cast<float>(i)));
        buffer.setSample(c.channel, c.index, c.value);
        EXPECT_EQ(allFinite(buffer, 64), c.expectedFinite);
    }
}
} // namespace
