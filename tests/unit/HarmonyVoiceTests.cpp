#include "dsp/HarmonyVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr int startDelay = 1024; // engine samples a started voice skips

// The envelope a started voice should follow, written from its description rather than from the
// code: nothing for the start delay, nothing until the first sample of magnitude 1e-5 or more,
// then gains 0, 1/F, 2/F, ... (F - 2)/F and 1 from there on.
std::vector<double> expectedOutput(const std::vector<float>& engine, int fadeIn)
{
    std::vector<double> out(engine.size(), 0.0);
    int firstSounding = -1;
    for (size_t i = startDelay; i < engine.size(); ++i)
    {
        if (firstSounding < 0 && std::abs(engine[i]) >= 1.0e-5f)
            firstSounding = static_cast<int>(i);
        if (firstSounding < 0)
            continue;
        const int n = static_cast<int>(i) - firstSounding;
        const double g = n < fadeIn - 1 ? static_cast<double>(n) / fadeIn : 1.0;
        out[i] = g * engine[i];
    }
    return out;
}

// Runs a started voice over the engine signal in blocks of the given sizes (repeated), into a
// stereo bus, and returns channel 0; channel 1 must match it.
std::vector<float> runVoice(HarmonyVoice& voice, const std::vector<float>& engine,
                            const std::vector<int>& blocks)
{
    std::vector<float> out;
    size_t pos = 0;
    for (size_t b = 0; pos < engine.size(); ++b)
    {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), engine.size() - pos));
        juce::AudioBuffer<float> bus(2, n);
        bus.clear();
        voice.mixBlock(engine.data() + pos, n, bus);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(bus.getSample(0, i), bus.getSample(1, i)) << "sample " << pos + static_cast<size_t>(i);
            out.push_back(bus.getSample(0, i));
        }
        pos += static_cast<size_t>(n);
    }
    return out;
}

std::vector<float> constant(size_t length, float value)
{
    return std::vector<float>(length, value);
}

struct EnvelopeCase
{
    std::string name;
    int fadeIn;
    std::vector<float> engine;
    std::vector<int> blocks;
};

std::vector<EnvelopeCase> envelopeCases()
{
    std::vector<EnvelopeCase> cases;
    cases.push_back({"F1 full level at once", 1, constant(2048, 0.25f), {512}});
    cases.push_back({"F221 constant engine output", 221, constant(2048, 0.5f), {512}});
    cases.push_back({"F221 single-sample blocks", 221, constant(1600, 0.5f), {1}});
    cases.push_back({"F221 uneven blocks", 221, constant(2048, -0.5f), {7, 300, 1, 512, 45}});

    // Quiet engine output (below 1e-5) holds the voice back; the first louder sample starts the
    // fade at gain 0.
    auto quietThenLoud = constant(4000, 0.99e-5f);
    for (size_t i = 3000; i < quietThenLoud.size(); ++i)
        quietThenLoud[i] = 0.3f;
    cases.push_back({"F221 quiet then loud", 221, quietThenLoud, {512}});

    // A loud signal inside the start delay does not count: it is skipped, not waited for.
    auto loudInsideDelay = constant(3000, 0.0f);
    for (size_t i = 0; i < 1024; ++i)
        loudInsideDelay[i] = 0.7f;
    for (size_t i = 2000; i < loudInsideDelay.size(); ++i)
        loudInsideDelay[i] = 0.7f;
    cases.push_back({"F240 loud inside the start delay", 240, loudInsideDelay, {512}});

    // A single loud sample starts the fade, which keeps running through later silence.
    auto click = constant(2000, 0.0f);
    click[1100] = -0.4f;
    for (size_t i = 1200; i < click.size(); ++i)
        click[i] = 0.2f;
    cases.push_back({"F221 click then tone", 221, click, {64}});
    return cases;
}
} // namespace

TEST(HarmonyVoice, EnvelopeFollowsStartDelaySignalWaitAndFadeIn)
{
    for (const auto& c : envelopeCases())
    {
        SCOPED_TRACE(c.name);
        HarmonyVoice voice;
        voice.prepare(44100.0);
        voice.fadeInSamples = c.fadeIn;
        voice.startVoice(60);

        const auto actual = runVoice(voice, c.engine, c.blocks);
        const auto expected = expectedOutput(c.engine, c.fadeIn);
        ASSERT_EQ(actual.size(), expected.size());

        // The gain is a float quotient and the product a float: a few float ulps of 0.7 at most.
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i], 1.0e-6) << "sample " << i;
    }
}

TEST(HarmonyVoice, FirstSoundsInTheThirdBlockOf512)
{
    HarmonyVoice voice;
    voice.prepare(44100.0);
    ASSERT_EQ(voice.fadeInSamples, 221);
    voice.startVoice(57);

    const auto engine = constant(3 * 512, 0.5f);
    const auto out = runVoice(voice, engine, {512});

    for (int i = 0; i < 2 * 512; ++i)
        ASSERT_EQ(out[(size_t)i], 0.0f) << "sample " << i;
    // Third block: the fade starts at gain 0 on its first sample, 1/221 on the next.
    EXPECT_EQ(out[1024], 0.0f);
    EXPECT_NEAR(out[1025], 0.5 / 221.0, 1.0e-7);
    EXPECT_NEAR(out[1024 + 220], 0.5, 1.0e-7);
    EXPECT_FALSE(voice.fadingIn);
    EXPECT_EQ(voice.gain, 1.0f);
}

TEST(HarmonyVoice, MixBlockAddsToChannelZeroAndOnlyChannelOneBesides)
{
    const std::vector<float> engine(64, 0.5f);
    for (int channels : {1, 2, 3})
    {
        SCOPED_TRACE(channels);
        HarmonyVoice voice;
        voice.prepare(48000.0);
        voice.active = true; // sounding at full level: no delay, no wait, no fade
        voice.gain = 1.0f;

        juce::AudioBuffer<float> bus(channels, 64);
        bus.clear();
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 64; ++i)
                bus.setSample(ch, i, 0.125f);
        bus.clear(channels - 1, 0, 64); // the last channel starts cleared

        voice.mixBlock(engine.data(), 64, bus);

        for (int i = 0; i < 64; ++i)
        {
            EXPECT_EQ(bus.getSample(0, i), channels == 1 ? 0.5f : 0.625f) << "added, not written";
            if (channels >= 2)
            {
                EXPECT_EQ(bus.getSample(1, i), channels == 2 ? 0.5f : 0.625f);
            }
            if (channels == 3)
            {
                EXPECT_EQ(bus.getSample(2, i), 0.0f) << "a third channel gets nothing";
            }
        }

        // A bus that was cleared as a whole must not still claim to be silent.
        bus.clear();
        ASSERT_TRUE(bus.hasBeenCleared());
        voice.mixBlock(engine.data(), 64, bus);
        EXPECT_FALSE(bus.hasBeenCleared());
        EXPECT_EQ(bus.getSample(0, 63), 0.5f);
    }
}

TEST(HarmonyVoice, BlockBufferGrowsToTheLongestBlockAndNeverShrinks)
{
    HarmonyVoice voice;
    voice.prepare(44100.0);
    voice.startVoice(60);
    juce::AudioBuffer<float> bus(2, 700);
    bus.clear();
    const std::vector<float> engine(700, 0.1f);

    voice.mixBlock(engine.data(), 700, bus);
    EXPECT_EQ(voice.blockBuffer.size(), 700u);
    voice.mixBlock(engine.data(), 100, bus);
    EXPECT_EQ(voice.blockBuffer.size(), 700u);

    // prepare() leaves it alone as well.
    voice.prepare(48000.0);
    EXPECT_EQ(voice.blockBuffer.size(), 700u);
}

TEST(HarmonyVoice, FollowPitchSetsTheShiftOntoTheNote)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    constexpr float untouched = 3.5f;

    struct Case
    {
        const char* name;
        bool active;
        int note;
        float pitchHz;
        bool expectChange;
    };
    const Case cases[] = {
        {"pitch on the note", true, 69, 440.0f, true},
        {"one semitone sharp", true, 69, 466.16376f, true},
        {"226 Hz against A3", true, 57, 226.0f, true},
        {"lowest accepted pitch", true, 60, 50.0f, true},
        {"highest accepted pitch", true, 60, 4000.0f, true},
        {"just below the range", true, 60, 49.99f, false},
        {"just above the range", true, 60, 4000.5f, false},
        {"no pitch", true, 60, 0.0f, false},
        {"negative pitch", true, 60, -220.0f, false},
        {"NaN pitch", true, 60, nan, false},
        {"infinite pitch", true, 60, inf, false},
        {"inactive voice", false, 69, 466.16376f, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HarmonyVoice voice;
        voice.prepare(44100.0);
        if (c.active)
            voice.startVoice(c.note);
        voice.midiNote = c.note;
        voice.semitones = untouched;

        voice.followPitch(c.pitchHz);

        if (!c.expectChange)
        {
            EXPECT_EQ(voice.semitones, untouched);
            continue;
        }
        // Equal temperament from A 440, in double: 12 log2(f_note / pitch). The voice works in
        // float; its log2 of a ratio near 1..80 is good to about 1e-6 semitones, so 1e-4 is ample
        // and still far below any audible error.
        const double noteHz = 440.0 * std::pow(2.0, (c.note - 69) / 12.0);
        const double expected = 12.0 * std::log2(noteHz / c.pitchHz);
        EXPECT_NEAR(voice.semitones, expected, 1.0e-4);
    }

    // The two cases the musician cares about, spelled out.
    HarmonyVoice voice;
    voice.startVoice(69);
    voice.followPitch(440.0f);
    EXPECT_NEAR(voice.semitones, 0.0, 1.0e-5);
    voice.followPitch(466.16376f);
    EXPECT_NEAR(voice.semitones, -1.0, 1.0e-5);
}

TEST(HarmonyVoice, PrepareSetsFiveMillisecondFadeAndSilencesTheVoice)
{
    struct Case
    {
        double sampleRate;
        int fadeIn;
    };
    // round(0.005 fs), halves away from zero, at least 1.
    const Case cases[] = {{44100.0, 221},  {48000.0, 240}, {96000.0, 480}, {8000.0, 40}, {22050.0, 110},
                          {192000.0, 960}, {100.0, 1},     {50.0, 1},      {0.0, 1},     {-44100.0, 1}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        HarmonyVoice voice;
        voice.startVoice(72);
        voice.semitones = -2.0f;
        voice.gain = 0.7f;
        voice.fadingIn = true;
        voice.fadeInRemaining = 17;
        voice.blockBuffer.assign(5, 1.0f);

        voice.prepare(c.sampleRate);

        EXPECT_EQ(voice.fadeInSamples, c.fadeIn);
        EXPECT_EQ(voice.fadeInRemaining, 17) << "left as it was";
        EXPECT_EQ(voice.gain, 0.0f);
        EXPECT_FALSE(voice.fadingIn);
        EXPECT_FALSE(voice.waitForSignal);
        EXPECT_FALSE(voice.active);
        EXPECT_EQ(voice.startDelaySamples, 0);
        EXPECT_EQ(voice.midiNote, 60);
        EXPECT_EQ(voice.semitones, 0.0f);
        EXPECT_EQ(voice.blockBuffer.size(), 5u) << "left as it was";
    }
}

TEST(HarmonyVoice, ConstructionAndStartValues)
{
    HarmonyVoice voice;
    EXPECT_EQ(voice.fadeInSamples, 256);
    EXPECT_EQ(voice.fadeInRemaining, 0);
    EXPECT_EQ(voice.gain, 0.0f);
    EXPECT_FALSE(voice.fadingIn || voice.waitForSignal || voice.active);
    EXPECT_EQ(voice.startDelaySamples, 0);
    EXPECT_EQ(voice.midiNote, 60);
    EXPECT_EQ(voice.semitones, 0.0f);
    EXPECT_TRUE(voice.blockBuffer.empty());

    // A restart in the middle of a fade begins again from the start delay and gain 0.
    voice.prepare(48000.0);
    voice.startVoice(64);
    voice.gain = 0.5f;
    voice.fadingIn = true;
    voice.waitForSignal = false;
    voice.startVoice(65);
    EXPECT_TRUE(voice.active);
    EXPECT_EQ(voice.midiNote, 65);
    EXPECT_FALSE(voice.fadingIn);
    EXPECT_TRUE(voice.waitForSignal);
    EXPECT_EQ(voice.fadeInRemaining, 240);
    EXPECT_EQ(voice.gain, 0.0f);
    EXPECT_EQ(voice.startDelaySamples, 1024);
}
