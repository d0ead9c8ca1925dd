#include "dsp/MultibandFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// The crossovers the chain asks for after preparing, and the defaults prepare() puts in force.
constexpr double chainCrossovers[4] = {80.0, 324.0, 1262.0, 5024.0};
constexpr double defaultCrossovers[4] = {200.0, 800.0, 2500.0, 6000.0};

struct Coefficients
{
    double b0, b1, b2, a1, a2;
};

// Butterworth section (Q = 1/sqrt 2) written out from the audio EQ cookbook, independently of
// the filter's own design code.
Coefficients butterworth(double f, double fs, bool highPass)
{
    const double w = 2.0 * pi * f / fs;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double norm = 1.0 + alpha;
    const double c = std::cos(w);
    const double b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / norm;
    return {b0, highPass ? -2.0 * b0 : 2.0 * b0, b0, -2.0 * c / norm, (1.0 - alpha) / norm};
}

// Magnitude of a fourth-order Linkwitz-Riley filter made by the bilinear transform prewarped at
// fc: the analogue Butterworth-squared response at the warped frequency.
double lr4Magnitude(double f, double fc, double fs, bool highPass)
{
    const double omega = std::tan(pi * f / fs) / std::tan(pi * fc / fs);
    const double w4 = std::pow(omega, 4.0);
    return highPass ? w4 / (1.0 + w4) : 1.0 / (1.0 + w4);
}

// Analytic magnitude of band k of the cascade: k high-passes and a low-pass (none for the top).
double bandMagnitude(int band, double f, const double* fc, double fs)
{
    double m = 1.0;
    for (int i = 0; i < band; ++i)
        m *= lr4Magnitude(f, fc[i], fs, true);
    if (band < 4)
        m *= lr4Magnitude(f, fc[band], fs, false);
    return m;
}

// Amplitude of the sinusoid at f in x[start, end) by a least-squares fit of a·sin + b·cos: exact
// for a steady sine whatever the number of periods in the window, unlike a single DFT bin.
double fittedAmplitude(const float* x, int start, int end, double f, double fs)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int n = start; n < end; ++n)
    {
        const double s = std::sin(2.0 * pi * f * n / fs);
        const double c = std::cos(2.0 * pi * f * n / fs);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += x[n] * s;
        yc += x[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::sqrt(a * a + b * b);
}

double toDb(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

// Five float band buffers of one shape.
struct Bands
{
    std::array<juce::AudioBuffer<float>, 5> buffers;

    Bands(int channels, int samples)
    {
        for (auto& b : buffers)
            b.setSize(channels, samples);
    }

    void split(MultibandFilter& filter, const juce::AudioBuffer<float>& input)
    {
        filter.processSplit(input, buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]);
    }
};

// The splitter as the chain sets it up.
MultibandFilter preparedLikeTheChain(double fs, int channels, int blockSize)
{
    MultibandFilter filter;
    filter.prepare(fs, channels, blockSize);
    filter.setSmoothingMs(8.0);
    filter.setCrossovers(chainCrossovers[0], chainCrossovers[1], chainCrossovers[2], chainCrossovers[3]);
    return filter;
}

template <typename Fn>
void forEachSection(MultibandFilter& filter, Fn&& fn)
{
    for (auto& stage : filter.stages)
    {
        for (auto& s : stage.lowPass)
            fn(s, false);
        for (auto& s : stage.highPass)
            fn(s, true);
    }
}

juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < samples; ++n)
            buffer.setSample(ch, n, dist(rng));
    return buffer;
}

// A naive reference cascade: one sample at a time through every section, channel 0 first.
// It shares nothing with processSplitCore but Biquad::processSample.
void referenceSplit(MultibandFilter& f, const juce::AudioBuffer<float>& input,
                    std::array<juce::AudioBuffer<float>, 5>& out)
{
    f.applyPending(false);
    const int channels = input.getNumChannels();
    const int samples = input.getNumSamples();
    for (auto& b : out)
        b.setSize(channels, samples);

    auto lr4 = [](std::array<Biquad<double>, 2>& s, int ch, double x)
    { return s[1].filterSample(ch, s[0].filterSample(ch, x)); };

    // Frame by frame: every section's glide steps once, then each channel's sample runs the
    // cascade with those coefficients.
    for (int n = 0; n < samples; ++n)
    {
        for (auto& stage : f.stages)
            for (auto* sections : {&stage.lowPass, &stage.highPass})
                for (auto& section : *sections)
                    section.advanceGlide();
        for (int ch = 0; ch < channels; ++ch)
        {
            const double x = input.getSample(ch, n);
            const double band0 = lr4(f.stages[0].lowPass, ch, x);
            const double h0 = lr4(f.stages[0].highPass, ch, x);
            const double band1 = lr4(f.stages[1].lowPass, ch, h0);
            const double h1 = lr4(f.stages[1].highPass, ch, h0);
            const double band2 = lr4(f.stages[2].lowPass, ch, h1);
            const double h2 = lr4(f.stages[2].highPass, ch, h1);
            const double band3 = lr4(f.stages[3].lowPass, ch, h2);
            const double band4 = lr4(f.stages[3].highPass, ch, h2);
            const double values[5] = {band0, band1, band2, band3, band4};
            for (int b = 0; b < 5; ++b)
                out[(size_t)b].setSample(ch, n, static_cast<float>(values[b]));
        }
    }
}

void expectSameSamples(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual,
                       int channels, int samples, int offset, const char* what)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < samples; ++n)
            ASSERT_EQ(expected.getSample(ch, n), actual.getSample(ch, offset + n))
                << what << ", channel " << ch << ", sample " << n;
}

// ---------------------------------------------------------------------------------------------
// Crossover requests

TEST(MultibandFilterCrossovers, RequestsAreClampedSortedAndSpread)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double fs;
        double requested[4];
        double expected[4];
    };
    const Case cases[] = {
        {44100.0, {10.0, 30000.0, 500.0, 500.0}, {20.0, 500.0, 501.0, 21609.0}}, // 0.49 x 44100
        {44100.0, {1000.0, 1000.0, 1000.0, 1000.0}, {1000.0, 1001.0, 1002.0, 1003.0}},
        {44100.0, {6000.0, 200.0, 2500.0, 800.0}, {200.0, 800.0, 2500.0, 6000.0}},
        {44100.0, {20.0, 20.5, 100.0, 100.25}, {20.0, 21.0, 100.0, 101.0}},           // closer than 1 Hz
        {8000.0, {5000.0, 5000.0, 5000.0, 5000.0}, {3920.0, 3921.0, 3922.0, 3923.0}}, // spread past the limit
        {96000.0, {30000.0, 47000.0, 50000.0, 10.0}, {20.0, 30000.0, 47000.0, 47040.0}},
        {44100.0, {-5.0, nan, 0.0, 19.99}, {20.0, 21.0, 22.0, 23.0}}, // NaN is treated as too low
    };

    for (const auto& c : cases)
    {
        MultibandFilter filter;
        filter.prepare(c.fs, 2, 64);
        filter.setCrossovers(c.requested[0], c.requested[1], c.requested[2], c.requested[3]);
        filter.applyPending(false);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(filter.crossovers[i], c.expected[i])
                << "fs " << c.fs << ", requests " << c.requested[0] << "/" << c.requested[1] << "/"
                << c.requested[2] << "/" << c.requested[3] << ", crossover " << i;
        EXPECT_FALSE(filter.pendingChange);
    }
}

// After prepare the defaults are in force at once; the chain's request glides in over
// round(8 ms) samples during the first block, straight from the defaults to the new design.
TEST(MultibandFilterCrossovers, FirstBlockGlidesFromTheDefaults)
{
    struct Case
    {
        double fs;
        int rampSamples; // round(0.008 x fs)
    };
    const Case cases[] = {{44100.0, 353}, {48000.0, 384}, {96000.0, 768}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "fs " << c.fs);
        auto filter = preparedLikeTheChain(c.fs, 1, c.rampSamples);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(filter.crossovers[i], defaultCrossovers[i]);

        // A step is a 1/R of the distance, so after k samples a coefficient has covered k/R of
        // it. The only error is the rounding of k additions (well below 1e-13 here).
        const juce::AudioBuffer<float> input = noise(1, c.rampSamples, 11);
        Bands bands(1, c.rampSamples);
        const int firstPart = c.rampSamples / 3;
        juce::AudioBuffer<float> head(const_cast<float* const*>(input.getArrayOfReadPointers()), 1,
                                      firstPart);
        bands.split(filter, head);

        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(filter.crossovers[i], chainCrossovers[i]);
            for (bool highPass : {false, true})
            {
                const auto from = butterworth(defaultCrossovers[i], c.fs, highPass);
                const auto to = butterworth(chainCrossovers[i], c.fs, highPass);
                const double k = static_cast<double>(firstPart) / c.rampSamples;
                for (const auto& s :
                     highPass ? filter.stages[(size_t)i].highPass : filter.stages[(size_t)i].lowPass)
                {
                    EXPECT_EQ(s.rampRemaining, c.rampSamples - firstPart);
                    EXPECT_NEAR(s.b0, from.b0 + k * (to.b0 - from.b0), 1e-13);
                    EXPECT_NEAR(s.b1, from.b1 + k * (to.b1 - from.b1), 1e-13);
                    EXPECT_NEAR(s.a1, from.a1 + k * (to.a1 - from.a1), 1e-13);
                    EXPECT_NEAR(s.a2, from.a2 + k * (to.a2 - from.a2), 1e-13);
                    EXPECT_NEAR(s.targetB0, to.b0, 1e-14);
                    EXPECT_NEAR(s.targetA1, to.a1, 1e-14);
                }
            }
        }

        // The rest of the glide.
        juce::AudioBuffer<float> tail(const_cast<float* const*>(input.getArrayOfReadPointers()), 1,
                                      c.rampSamples - firstPart);
        bands.split(filter, tail);
        forEachSection(filter, [](const Biquad<double>& s, bool) { EXPECT_EQ(s.rampRemaining, 0); });
    }
}

// A glide must land on its targets to the bit, not one rounding step short of them, so that a
// finished glide equals an immediate change.
TEST(MultibandFilterCrossovers, GlideOfRSamplesEndsExactlyOnItsTargets)
{
    auto filter = preparedLikeTheChain(44100.0, 1, 512);
    const int ramp = 353;

    juce::AudioBuffer<float> input = noise(1, ramp - 1, 5);
    Bands bands(1, 512);
    bands.split(filter, input);
    forEachSection(filter, [](const Biquad<double>& s, bool) { ASSERT_EQ(s.rampRemaining, 1); });

    juce::AudioBuffer<float> last = noise(1, 1, 6);
    bands.split(filter, last);
    forEachSection(filter,
                   [](const Biquad<double>& s, bool)
                   {
                       EXPECT_EQ(s.rampRemaining, 0);
                       EXPECT_EQ(s.b0, s.targetB0);
                       EXPECT_EQ(s.b1, s.targetB1);
                       EXPECT_EQ(s.b2, s.targetB2);
                       EXPECT_EQ(s.a1, s.targetA1);
                       EXPECT_EQ(s.a2, s.targetA2);
                   });
}

// The glide steps once per sample frame, whatever the number of channels: a stereo block of 200
// leaves 153 of the 353 steps, and both channels of a frame use the same coefficients, so two
// equal channels come out equal.
TEST(MultibandFilterCrossovers, GlideStepsOncePerFrameForAllChannels)
{
    auto filter = preparedLikeTheChain(44100.0, 2, 512);
    juce::AudioBuffer<float> input = noise(1, 200, 8);
    input.setSize(2, 200, true);
    input.copyFrom(1, 0, input, 0, 0, 200);
    Bands bands(2, 200);
    bands.split(filter, input);
    forEachSection(filter, [](const Biquad<double>& s, bool) { EXPECT_EQ(s.rampRemaining, 153); });
    for (int b = 0; b < MultibandFilter::numBands; ++b)
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(bands.buffers[(size_t)b].getSample(1, i), bands.buffers[(size_t)b].getSample(0, i))
                << "band " << b << " sample " << i;
}

// Cut into any blocks, a stream comes out of the splitter the same during its glide as after it.
TEST(MultibandFilterCrossovers, GlideDoesNotDependOnTheBlocks)
{
    constexpr int length = 1200; // the glide takes the first 384
    const juce::AudioBuffer<float> input = noise(2, length, 21);
    auto splitIn = [&](int blockSize)
    {
        auto filter = preparedLikeTheChain(48000.0, 2, 512);
        std::array<juce::AudioBuffer<float>, MultibandFilter::numBands> out;
        for (auto& band : out)
            band.setSize(2, length);
        Bands bands(2, 512);
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min(blockSize, length - start);
            juce::AudioBuffer<float> piece(const_cast<float* const*>(input.getArrayOfReadPointers()), 2,
                                           start, n);
            bands.split(filter, piece);
            for (size_t b = 0; b < out.size(); ++b)
                for (int ch = 0; ch < 2; ++ch)
                    out[b].copyFrom(ch, start, bands.buffers[b], ch, 0, n);
        }
        return out;
    };
    const auto whole = splitIn(512);
    for (const int blockSize : {1, 7, 100})
    {
        const auto cut = splitIn(blockSize);
        for (size_t b = 0; b < whole.size(); ++b)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ(cut[b].getSample(ch, i), whole[b].getSample(ch, i))
                        << "blocks of " << blockSize << ", band " << b << ", channel " << ch << ", sample "
                        << i;
    }
}

// With no glide the whole request is in force from the first sample: an impulse into a silent
// filter comes out of band 0 as b0² of the new 80 Hz low-pass, and out of band 4 as the product
// of the four new high-passes' b0², both worked out from the cookbook formulas. Float output:
// relative tolerance 2e-7 (about two float roundings).
TEST(MultibandFilterCrossovers, ZeroSmoothingTakesEffectOnTheFirstSample)
{
    const double fs = 44100.0;
    MultibandFilter filter;
    filter.prepare(fs, 1, 64);
    filter.setSmoothingMs(0.0);
    filter.setCrossovers(chainCrossovers[0], chainCrossovers[1], chainCrossovers[2], chainCrossovers[3]);

    juce::AudioBuffer<float> impulse(1, 1);
    impulse.setSample(0, 0, 1.0f);
    Bands bands(1, 1);
    bands.split(filter, impulse);

    const double lowB0 = butterworth(chainCrossovers[0], fs, false).b0;
    const double expectedBand0 = lowB0 * lowB0;
    double expectedBand4 = 1.0;
    for (double fc : chainCrossovers)
        expectedBand4 *= std::pow(butterworth(fc, fs, true).b0, 2.0);

    EXPECT_NEAR(bands.buffers[0].getSample(0, 0), expectedBand0, 2e-7 * expectedBand0);
    EXPECT_NEAR(bands.buffers[4].getSample(0, 0), expectedBand4, 2e-7 * expectedBand4);
    // The defaults would have given a clearly different first sample.
    EXPECT_GT(std::pow(butterworth(defaultCrossovers[0], fs, false).b0, 2.0), 5.0 * expectedBand0);
    forEachSection(filter, [](const Biquad<double>& s, bool) { EXPECT_EQ(s.rampRemaining, 0); });
}

// ---------------------------------------------------------------------------------------------
// Block handling

struct MultibandFilterBlocks : testing::Test
{
    MultibandFilter filter = preparedLikeTheChain(44100.0, 2, 256);

    // Runs the first glide out and leaves non-zero history behind.
    void SetUp() override
    {
        juce::AudioBuffer<float> warmUp = noise(2, 256, 3);
        Bands bands(2, 256);
        bands.split(filter, warmUp);
        bands.split(filter, warmUp);
    }
};

// An empty block applies a waiting request and touches no history, with a glide (8 ms) or
// without one (0 ms, the new coefficients in force at once).
TEST_F(MultibandFilterBlocks, EmptyBlockAppliesRequestButKeepsHistory)
{
    for (double smoothing : {8.0, 0.0})
    {
        SCOPED_TRACE(testing::Message() << "smoothing " << smoothing << " ms");
        MultibandFilter f = filter;
        const MultibandFilter before = f;
        f.setSmoothingMs(smoothing);
        f.setCrossovers(100.0, 400.0, 1600.0, 6400.0);

        juce::AudioBuffer<float> empty(2, 0);
        Bands bands(2, 0);
        bands.split(f, empty);

        EXPECT_FALSE(f.pendingChange);
        const double expected[4] = {100.0, 400.0, 1600.0, 6400.0};
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(f.crossovers[i], expected[i]);
            for (size_t k = 0; k < 2; ++k)
            {
                for (bool high : {false, true})
                {
                    const auto& now = high ? f.stages[i].highPass[k] : f.stages[i].lowPass[k];
                    const auto& was = high ? before.stages[i].highPass[k] : before.stages[i].lowPass[k];
                    EXPECT_EQ(now.x1, was.x1);
                    EXPECT_EQ(now.x2, was.x2);
                    EXPECT_EQ(now.y1, was.y1);
                    EXPECT_EQ(now.y2, was.y2);
                    const auto design = butterworth(expected[i], 44100.0, high);
                    if (smoothing > 0.0)
                    {
                        // The glide is set up but has not advanced.
                        EXPECT_EQ(now.rampRemaining, 353);
                        EXPECT_EQ(now.b0, was.b0);
                        EXPECT_NEAR(now.targetB0, design.b0, 1e-14);
                    }
                    else
                    {
                        EXPECT_EQ(now.rampRemaining, 0);
                        EXPECT_NEAR(now.b0, design.b0, 1e-14);
                        EXPECT_NEAR(now.a1, design.a1, 1e-14);
                    }
                }
            }
        }
    }
}

// A request in the middle of a glide bends it from the coefficients in use at that moment, not
// from where the old glide started or was heading, and it still lands exactly on the new targets.
TEST_F(MultibandFilterBlocks, RequestDuringAGlideContinuesFromWhereItStands)
{
    filter.setCrossovers(150.0, 600.0, 2000.0, 8000.0);
    juce::AudioBuffer<float> input = noise(1, 100, 31);
    Bands bands(1, 352);
    bands.split(filter, input); // 100 of 353 steps taken

    const auto& section = filter.stages[1].highPass[0];
    const double inUse = section.b0;
    ASSERT_EQ(section.rampRemaining, 253);

    filter.setCrossovers(100.0, 400.0, 1600.0, 6400.0);
    juce::AudioBuffer<float> one = noise(1, 1, 32);
    bands.split(filter, one);
    const double target = butterworth(400.0, 44100.0, true).b0;
    EXPECT_NEAR(section.b0, inUse + (target - inUse) / 353.0, 1e-15);
    EXPECT_EQ(section.rampRemaining, 352);

    juce::AudioBuffer<float> rest = noise(1, 352, 33);
    bands.split(filter, rest);
    EXPECT_EQ(section.rampRemaining, 0);
    EXPECT_EQ(section.b0, section.targetB0);
    EXPECT_NEAR(section.b0, target, 1e-14);
}

TEST_F(MultibandFilterBlocks, MonoInputWritesOnlyChannelZero)
{
    constexpr float sentinel = 12345.0f;
    const int samples = 100;
    Bands bands(2, samples + 20);
    for (auto& b : bands.buffers)
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(b.getWritePointer(ch), sentinel, b.getNumSamples());
    bands.buffers[2].clear(); // the cleared flag must be reset along with the content

    juce::AudioBuffer<float> mono = noise(1, samples, 21);
    bands.split(filter, mono);

    for (int b = 0; b < 5; ++b)
    {
        const auto& out = bands.buffers[(size_t)b];
        EXPECT_FALSE(out.hasBeenCleared()) << "band " << b;
        for (int n = 0; n < samples; ++n)
        {
            ASSERT_NE(out.getSample(0, n), sentinel) << "band " << b << ", sample " << n;
            ASSERT_TRUE(std::isfinite(out.getSample(0, n)));
        }
        for (int n = samples; n < samples + 20; ++n)
            ASSERT_EQ(out.getSample(0, n), b == 2 ? 0.0f : sentinel) << "band " << b << ", sample " << n;
        for (int n = 0; n < samples + 20; ++n)
            ASSERT_EQ(out.getSample(1, n), b == 2 ? 0.0f : sentinel)
                << "band " << b << ", channel 1, sample " << n;
    }
}

// With no glide pending the output does not depend on how the signal is cut into blocks,
// including empty blocks, single samples and a block longer than prepared (which grows the
// scratch buffers). Bit-exact.
TEST_F(MultibandFilterBlocks, OutputDoesNotDependOnBlockSplit)
{
    const unsigned seed = 1234;
    const int total = 3000;
    const juce::AudioBuffer<float> input = noise(2, total, seed);

    MultibandFilter whole = filter;
    Bands wholeBands(2, total);
    wholeBands.split(whole, input);

    const int splits[] = {1, 7, 64, 0, 513, 3, 255, 1, 900};
    MultibandFilter pieces = filter;
    Bands pieceBands(2, total);
    int offset = 0;
    int index = 0;
    while (offset < total)
    {
        const int length = std::min(total - offset, index < (int)std::size(splits) ? splits[index] : 256);
        ++index;
        juce::AudioBuffer<float> part(const_cast<float* const*>(input.getArrayOfReadPointers()), 2, offset,
                                      length);
        Bands out(2, length);
        out.split(pieces, part);
        for (int b = 0; b < 5; ++b)
            for (int ch = 0; ch < 2; ++ch)
                pieceBands.buffers[(size_t)b].copyFrom(ch, offset, out.buffers[(size_t)b], ch, 0, length);
        offset += length;
    }

    EXPECT_EQ(pieces.maxSamples, 900);
    EXPECT_EQ(pieces.inputScratch.getNumSamples(), 900);
    for (int b = 0; b < 5; ++b)
        expectSameSamples(
            wholeBands.buffers[(size_t)b], pieceBands.buffers[(size_t)b], 2, total, 0,
            (std::string("band ") + std::to_string(b) + ", seed " + std::to_string(seed)).c_str());
}

// The block loop keeps state in locals and runs a stage over a whole block; it must produce the
// same bits as the plain frame-by-frame order, through a glide that spans blocks.
TEST(MultibandFilterCascade, MatchesSampleBySampleOrderThroughAGlide)
{
    const unsigned seed = 99;
    auto fast = preparedLikeTheChain(48000.0, 2, 128); // 384-sample glide
    auto reference = fast;

    std::mt19937 rng(seed);
    const int blockSizes[] = {100, 128, 37, 1, 128, 90};
    for (int block : blockSizes)
    {
        const auto input = noise(2, block, (unsigned)rng());
        Bands fastBands(2, block);
        fastBands.split(fast, input);
        std::array<juce::AudioBuffer<float>, 5> referenceBands;
        referenceSplit(reference, input, referenceBands);
        for (int b = 0; b < 5; ++b)
            expectSameSamples(referenceBands[(size_t)b], fastBands.buffers[(size_t)b], 2, block, 0,
                              (std::string("band ") + std::to_string(b) + ", block " + std::to_string(block) +
                               ", seed " + std::to_string(seed))
                                  .c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Frequency response

class MultibandFilterResponse : public testing::TestWithParam<double>
{
};

// One Linkwitz-Riley pair on its own: the low-pass and the high-pass each sit at
// 20·log10(0.5) = -6.02 dB at their crossover. Measured on a steady sine; tolerance 0.001 dB.
TEST_P(MultibandFilterResponse, EachCrossoverIsMinusSixDbOnBothSides)
{
    const double fs = GetParam();
    for (int i = 0; i < 4; ++i)
    {
        for (bool highPass : {false, true})
        {
            MultibandFilter filter;
            filter.prepare(fs, 1, 64);
            filter.setSmoothingMs(0.0);
            filter.setCrossovers(chainCrossovers[0], chainCrossovers[1], chainCrossovers[2],
                                 chainCrossovers[3]);
            filter.applyPending(false);
            auto& sections = highPass ? filter.stages[(size_t)i].highPass : filter.stages[(size_t)i].lowPass;

            const double fc = chainCrossovers[i];
            const int settle = (int)(0.25 * fs);
            const int length = settle + (int)(0.25 * fs);
            std::vector<float> out((size_t)length);
            for (int n = 0; n < length; ++n)
            {
                const double x = 0.5 * std::sin(2.0 * pi * fc * n / fs);
                out[(size_t)n] = (float)sections[1].processSample(0, sections[0].processSample(0, x));
            }
            const double levelDb = toDb(fittedAmplitude(out.data(), settle, length, fc, fs) / 0.5);
            EXPECT_NEAR(levelDb, -6.0206, 0.001) << (highPass ? "high" : "low") << "-pass at " << fc << " Hz";
        }
    }
}

// Every band at each crossover and one and two octaves either side, against the analytic
// Butterworth-squared product of the filters in its path. Levels below -120 dB are left out (the
// float output and the fit cannot resolve them). Tolerance 0.001 dB; measured at most 2e-6 dB
// (the largest deviation is printed).
TEST_P(MultibandFilterResponse, BandsFollowTheAnalyticResponse)
{
    const double fs = GetParam();
    const int settle = (int)(0.3 * fs);
    const int measure = (int)(0.25 * fs);
    const int length = settle + measure;
    const int block = 512;
    double worstDb = 0.0;

    for (double fc : chainCrossovers)
    {
        for (double octave : {-2.0, -1.0, 0.0, 1.0, 2.0})
        {
            const double f = fc * std::pow(2.0, octave);
            auto filter = preparedLikeTheChain(fs, 1, block);
            std::array<std::vector<float>, 5> out;
            for (auto& o : out)
                o.resize((size_t)length);

            juce::AudioBuffer<float> input(1, block);
            Bands bands(1, block);
            for (int start = 0; start < length; start += block)
            {
                const int n = std::min(block, length - start);
                for (int k = 0; k < n; ++k)
                    input.setSample(0, k, (float)(0.5 * std::sin(2.0 * pi * f * (start + k) / fs)));
                juce::AudioBuffer<float> view(input.getArrayOfWritePointers(), 1, n);
                bands.split(filter, view);
                for (int b = 0; b < 5; ++b)
                    std::copy_n(bands.buffers[(size_t)b].getReadPointer(0), n, out[(size_t)b].data() + start);
            }

            for (int b = 0; b < 5; ++b)
            {
                const double expectedDb = toDb(bandMagnitude(b, f, chainCrossovers, fs));
                if (expectedDb < -120.0)
                    continue;
                const double measuredDb =
                    toDb(fittedAmplitude(out[(size_t)b].data(), settle, length, f, fs) / 0.5);
                EXPECT_NEAR(measuredDb, expectedDb, 0.001) << "band " << b << " at " << f << " Hz";
                worstDb = std::max(worstDb, std::abs(measuredDb - expectedDb));
            }
        }
    }
    std::cout << "  largest deviation from the analytic response at " << fs << " Hz: " << worstDb << " dB\n";
}

INSTANTIATE_TEST_SUITE_P(MultibandFilter, MultibandFilterResponse, testing::Values(44100.0, 96000.0),
                         [](const testing::TestParamInfo<double>& rate)
                         { return std::to_string((int)rate.param) + "Hz"; });
} // namespace
