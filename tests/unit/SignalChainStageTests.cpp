// The de-esser, multiband compressor and Top stage as records, driven directly with known
// signals. Levels are measured on steady state with a single-bin DFT (testsignals::toneLevelDb).
#include "dsp/Levels.h"
#include "dsp/VectorMath.h"
#include "processor/DeEsser.h"
#include "processor/MultibandCompressor.h"
#include "processor/TopStage.h"
#include "reference/PlainStages.h"
#include "support/ExactCompare.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>

namespace
{
constexpr double fs = 48000.0;

juce::AudioBuffer<float> monoBuffer(const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer(1, static_cast<int>(signal.size()));
    buffer.copyFrom(0, 0, signal.data(), static_cast<int>(signal.size()));
    return buffer;
}

// One block through the de-esser and its meter over that block: the largest per-channel mean
// reduction.
double deEssBlock(DeEsser& stage, juce::AudioBuffer<float>& block, int numOutputChannels, int n, float amount)
{
    DeEsser::ReductionSums sums{};
    stage.process(block, numOutputChannels, n, amount, sums);
    return DeEsser::meterDb(sums, n);
}

double deEssBlockPerSample(DeEsser& stage, juce::AudioBuffer<float>& block, int numOutputChannels, int n,
                           float amount)
{
    DeEsser::ReductionSums sums{};
    plainstages::deEss(stage, block, numOutputChannels, n, amount, sums);
    return DeEsser::meterDb(sums, n);
}

// Runs a stage over a signal in blocks of 512 and returns the processed signal and the last
// block's meter.
template <typename Stage>
std::pair<std::vector<float>, double> runStage(Stage& stage, const std::vector<float>& signal, float amount)
{
    std::vector<float> out;
    double meter = 0.0;
    for (size_t start = 0; start < signal.size(); start += 512)
    {
        const int n = static_cast<int>(std::min<size_t>(512, signal.size() - start));
        juce::AudioBuffer<float> block(1, n);
        block.copyFrom(0, 0, signal.data() + start, n);
        if constexpr (std::is_same_v<Stage, TopStage>)
            stage.process(block, 1, n, amount);
        else if constexpr (std::is_same_v<Stage, DeEsser>)
            meter = deEssBlock(stage, block, 1, n, amount);
        else
            meter = stage.process(block, 1, n, amount);
        out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
    }
    return {out, meter};
}

double levelDb(const std::vector<float>& s, double frequencyHz)
{
    const int n = static_cast<int>(s.size());
    return testsignals::toneLevelDb(s.data(), n / 2, n, frequencyHz, fs);
}

//==============================================================================
// De-esser

TEST(DeEsser, AtZeroQuietMaterialPassesUnchanged)
{
    DeEsser deEsser;
    deEsser.prepare(fs);
    // -20 dBFS right at the upper lane: below the -1 dB knee, so no reduction and 0 dB cuts.
    const auto tone = testsignals::sine(12000.0, fs, 9600, 0.1f);
    const auto [out, meter] = runStage(deEsser, tone, 0.0f);
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(out[i], tone[i], 1e-7f) << "sample " << i;
    EXPECT_EQ(meter, 0.0);
}

// With the control at zero the detector sees the full-band level: a 0 dBFS peak sits inside
// the 2 dB knee, where the curve gives g = 0 - 0.99 x 1 / 4 = -0.2475 dB of reduction.
TEST(DeEsser, AtZeroMaterialAboveMinusOneDbfsIsStillCut)
{
    DeEsser deEsser;
    deEsser.prepare(fs);
    const auto tone = testsignals::sine(9300.0, fs, 9600, 1.0f);
    const auto [out, meter] = runStage(deEsser, tone, 0.0f);
    EXPECT_NEAR(deEsser.channels[0].envelopeDb[0], -0.2475, 0.01);
    EXPECT_GT(meter, 0.1);
    EXPECT_LE(meter, 0.2475 + 1e-9);
    EXPECT_LT(levelDb(out, 9300.0), -0.2);
}

// At full "deess" the detection filters boost their centres by 60 dB. A tone that reaches
// +20 dB after that boost gives r = 20 / 100 - 20 = -19.8 dB on its lane; lane 1 cuts three
// times as deep, 59.4 dB.
TEST(DeEsser, FullAmountCutsByTheGainComputersReduction)
{
    struct Case
    {
        double frequencyHz;
        size_t lane;
        double expectedCutDb;
    };
    for (const Case c : {Case{9300.0, 0, 19.8}, Case{12000.0, 1, 59.4}})
    {
        DeEsser deEsser;
        deEsser.prepare(fs);
        const auto tone = testsignals::sine(c.frequencyHz, fs, 24000, 0.01f); // -40 dBFS peak
        const auto [out, meter] = runStage(deEsser, tone, 1.0f);

        // The envelope holds the reduction of the largest sampled peak; at 48 kHz the samples
        // fall up to a few degrees off a 9.3 kHz peak, so up to 0.2 dB less.
        EXPECT_NEAR(deEsser.channels[0].envelopeDb[c.lane], -19.8, 0.2) << c.frequencyHz;
        // The other lane's detector sees the tone off its centre and stays below the knee.
        EXPECT_GT(deEsser.channels[0].envelopeDb[1 - c.lane], -0.5) << c.frequencyHz;
        // Cut depth at the lane centre, within 1 dB for the other lane's skirt.
        EXPECT_NEAR(levelDb(out, c.frequencyHz) - levelDb(tone, c.frequencyHz), -c.expectedCutDb, 1.0)
            << c.frequencyHz;
        EXPECT_GT(meter, 9.0);
    }
}

TEST(DeEsser, NonFiniteSamplesCountAsSilenceAndFiltersKeepRunning)
{
    auto tone = testsignals::sine(9300.0, fs, 4096, 0.5f);
    auto withZeros = tone;
    auto withBad = tone;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e-42f /* subnormal */};
    for (size_t k = 0; k < 4; ++k)
    {
        withBad[100 + 500 * k] = bad[k];
        withZeros[100 + 500 * k] = 0.0f;
    }

    DeEsser a, b;
    a.prepare(fs);
    b.prepare(fs);
    const auto expected = runStage(a, withZeros, 0.7f).first;
    const auto actual = runStage(b, withBad, 0.7f).first;
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "sample " << i;
}

TEST(DeEsser, MeterIsTheMeanOfTheBlock)
{
    DeEsser deEsser;
    deEsser.prepare(fs);
    const auto tone = testsignals::sine(9300.0, fs, 4800, 0.05f);
    runStage(deEsser, tone, 1.0f);

    // A 1-sample block reports the instantaneous value of its one sample.
    auto one = monoBuffer({0.05f});
    const double meter = deEssBlock(deEsser, one, 1, 1, 1.0f);
    const auto& e = deEsser.channels[0].envelopeDb;
    EXPECT_DOUBLE_EQ(meter, (-e[0] - e[1]) * 0.5);

    // No samples, no meter.
    juce::AudioBuffer<float> empty(1, 0);
    EXPECT_EQ(deEssBlock(deEsser, empty, 1, 0, 1.0f), 0.0);

    // Silence after release: the floor reads -160 dB and nothing is reduced.
    DeEsser silent;
    silent.prepare(fs);
    EXPECT_EQ(runStage(silent, std::vector<float>(2048, 0.0f), 1.0f).second, 0.0);
}

//==============================================================================
// Multiband compressor

TEST(MultibandCompressor, GainComputerExamples)
{
    const auto& bands = MultibandCompressor::bands;
    // Above the knee: T + (L - T) / R.
    EXPECT_NEAR(MultibandCompressor::gainComputerDb(bands[2], 20.0) - 20.0, 20.0 / 4.9 - 20.0, 1e-12);
    EXPECT_NEAR(MultibandCompressor::gainComputerDb(bands[2], 20.0) - 20.0, -15.92, 0.005);
    // Top of band 0's knee: -6.5 + 10 / 4 = -4 dB, so -7.5 dB of reduction.
    EXPECT_NEAR(MultibandCompressor::gainComputerDb(bands[0], 3.5) - 3.5, -7.5, 1e-12);
    // Below the knee nothing happens; inside it the curve meets both lines continuously.
    EXPECT_EQ(MultibandCompressor::gainComputerDb(bands[3], -13.1), -13.1);
    EXPECT_NEAR(MultibandCompressor::gainComputerDb(bands[4], 2.2), -11.8 + 14.0 / 4.0, 1e-3);
}

// Quiet signals stay below every knee: the stage is then the sum of the bands with their fixed
// factors (band 0 x 0.65, band 1 x 1.1), checked against an independent split.
TEST(MultibandCompressor, AtZeroTheBandsAreSummedWithTheirFactors)
{
    juce::Random random(7);
    std::vector<float> noise(8192);
    for (auto& v : noise)
        v = 0.002f * (random.nextFloat() * 2.0f - 1.0f);

    MultibandCompressor compressor;
    compressor.prepare(fs, 1, 512);
    MultibandFilter reference;
    reference.prepare(fs, 1, 512);
    reference.setSmoothingMs(8.0);
    reference.setCrossovers(80.0, 324.0, 1262.0, 5024.0);

    std::array<juce::AudioBuffer<float>, 5> bands;
    for (auto& b : bands)
        b.setSize(1, 512);

    for (size_t start = 0; start < noise.size(); start += 512)
    {
        auto block = monoBuffer(std::vector<float>(noise.begin() + static_cast<long>(start),
                                                   noise.begin() + static_cast<long>(start) + 512));
        reference.processSplit(block, bands[0], bands[1], bands[2], bands[3], bands[4]);
        EXPECT_EQ(compressor.process(block, 1, 512, 0.0f), 0.0);
        for (int i = 0; i < 512; ++i)
        {
            const double expected = 0.65 * bands[0].getSample(0, i) + 1.1 * bands[1].getSample(0, i) +
                                    bands[2].getSample(0, i) + bands[3].getSample(0, i) +
                                    bands[4].getSample(0, i);
            ASSERT_NEAR(block.getSample(0, i), expected, 1e-9) << "sample " << start + static_cast<size_t>(i);
        }
    }
}

TEST(MultibandCompressor, LowBandLeavesQuieterByItsFactor)
{
    // 20 Hz is two octaves under the lowest crossover: band 1 leaks about -48 dB there.
    MultibandCompressor compressor;
    compressor.prepare(fs, 1, 512);
    const auto tone = testsignals::sine(20.0, fs, 96000, 0.01f);
    const auto out = runStage(compressor, tone, 0.0f).first;
    EXPECT_NEAR(levelDb(out, 20.0) - levelDb(tone, 20.0), 20.0 * std::log10(0.65), 0.05);
}

TEST(MultibandCompressor, FullDriveMakesQuietSignalsSixDbLouder)
{
    // -70 dBFS noise: +20 dB of drive keeps every band under its knee (the lowest knee starts
    // at -25.8 dB), so only drive and make-up remain: +20 - 14 = +6 dB.
    juce::Random random(11);
    std::vector<float> noise(16384);
    for (auto& v : noise)
        v = 0.0003f * (random.nextFloat() * 2.0f - 1.0f);

    MultibandCompressor zero, full;
    zero.prepare(fs, 1, 512);
    full.prepare(fs, 1, 512);
    const auto a = runStage(zero, noise, 0.0f);
    const auto b = runStage(full, noise, 1.0f);
    const double gain =
        testsignals::rms(b.first.data(), 4096, 16384) / testsignals::rms(a.first.data(), 4096, 16384);
    EXPECT_NEAR(20.0 * std::log10(gain), 6.0, 0.01);
    EXPECT_EQ(b.second, 0.0);
}

TEST(MultibandCompressor, LoudMidBandIsCompressedAndMetered)
{
    MultibandCompressor compressor;
    compressor.prepare(fs, 1, 512);
    // 700 Hz sits in band 2 (324..1262 Hz) near its middle; a 0 dBFS peak with +20 dB of drive
    // drives it to about +20 dB, where the target reduction is about -15.9 dB.
    const auto tone = testsignals::sine(700.0, fs, 24000, 1.0f);
    const auto [out, meter] = runStage(compressor, tone, 1.0f);
    EXPECT_LT(compressor.envelopeDb[0][2], -10.0);
    // The meter is the mean over the five bands of the deepest reduction seen in the block.
    EXPECT_GT(meter, 2.0);
    EXPECT_LT(levelDb(out, 700.0), 0.0);

    juce::AudioBuffer<float> empty(1, 0);
    const auto envelopes = compressor.envelopeDb;
    EXPECT_EQ(compressor.process(empty, 1, 0, 1.0f), 0.0);
    EXPECT_EQ(compressor.envelopeDb, envelopes);
}

//==============================================================================
// Top

TEST(TopStage, HalfIsTransparent)
{
    TopStage top;
    top.prepare(fs);
    const auto tone = testsignals::sine(6000.0, fs, 4800, 0.3f);
    const auto out = runStage(top, tone, 0.5f).first;
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(out[i], tone[i], 1e-7f) << "sample " << i;
}

// The cookbook peak reaches its full gain at its centre; the other lane's skirt adds a little,
// hence 0.5 dB.
TEST(TopStage, ExtremesBoostOrCutPresenceAndAir)
{
    struct Case
    {
        float amount;
        double at6kDb;
        double at14kDb;
    };
    for (const Case c : {Case{1.0f, 10.0, 8.0}, Case{0.0f, -10.0, -8.0}})
        for (const auto& [frequencyHz, expectedDb] :
             {std::pair{6000.0, c.at6kDb}, std::pair{14000.0, c.at14kDb}})
        {
            TopStage top;
            top.prepare(fs);
            const auto tone = testsignals::sine(frequencyHz, fs, 9600, 0.01f);
            const auto out = runStage(top, tone, c.amount).first;
            EXPECT_NEAR(levelDb(out, frequencyHz) - levelDb(tone, frequencyHz), expectedDb, 0.5)
                << "top " << c.amount << " at " << frequencyHz << " Hz";
        }
}
//==============================================================================
// Lanes near half the sample rate

// Magnitude in dB at f of a peaking section (audio EQ cookbook) centred at f0 with the given
// bandwidth in octaves and gain, evaluated from its transfer function on the unit circle.
double peakingResponseDb(double f, double f0, double octaves, double gainDb, double sampleRate)
{
    const double pi = juce::MathConstants<double>::pi;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f0 / sampleRate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0));
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / sampleRate);
    const auto numerator = (1.0 + alpha * A) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha * A) * z1 * z1;
    const auto denominator = (1.0 + alpha / A) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha / A) * z1 * z1;
    return 20.0 * std::log10(std::abs(numerator / denominator));
}

// At speech rates a lane whose centre is at or above 0.45 x the sample rate is left out: the
// design would fold it onto the voice (Top at 22.05 kHz gave 6 kHz +15.5 dB; the de-esser at
// 16 kHz cut 4 kHz by 160 dB). The lanes that remain keep their cookbook shape.
TEST(StageLanes, LanesNearHalfTheSampleRateAreLeftOut)
{
    struct Case
    {
        double sampleRate;
        double toneHz;
    };
    const Case cases[] = {{8000.0, 1300.0},  {8000.0, 2000.0},  {11025.0, 1100.0}, {11025.0, 4000.0},
                          {16000.0, 4000.0}, {16000.0, 6000.0}, {22050.0, 2000.0}, {22050.0, 6000.0},
                          {44100.0, 6000.0}, {44100.0, 14000.0}};

    for (const auto& c : cases)
        for (const float amount : {0.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message()
                         << c.sampleRate << " Hz, tone " << c.toneHz << " Hz, top " << amount);
            const double gainDb = 20.0 * amount - 10.0;
            double expectedDb = 0.0;
            if (6000.0 < 0.45 * c.sampleRate)
                expectedDb += peakingResponseDb(c.toneHz, 6000.0, 0.5, gainDb, c.sampleRate);
            if (14000.0 < 0.45 * c.sampleRate)
                expectedDb += peakingResponseDb(c.toneHz, 14000.0, 0.5, 0.8 * gainDb, c.sampleRate);

            TopStage top;
            top.prepare(c.sampleRate);
            const int n = static_cast<int>(c.sampleRate * 0.4);
            const auto tone = testsignals::sine(c.toneHz, c.sampleRate, n, 0.01f);
            auto buffer = monoBuffer(tone);
            top.process(buffer, 1, n, amount);
            const double measuredDb =
                testsignals::toneLevelDb(buffer.getReadPointer(0), n / 2, n, c.toneHz, c.sampleRate) -
                testsignals::toneLevelDb(tone.data(), n / 2, n, c.toneHz, c.sampleRate);
            EXPECT_NEAR(measuredDb, expectedDb, 0.05);
        }

    // The de-esser at full amount on a loud tone: where both lanes are left out it passes the
    // tone exactly and shows nothing; at 22.05 kHz only the 9.3 kHz lane runs, and a tone far
    // below it stays under the knee (its detection gain is worked out here) and passes at 0 dB.
    for (const auto& c : cases)
    {
        if (c.sampleRate > 23000.0)
            continue;
        SCOPED_TRACE(testing::Message()
                     << "de-esser at " << c.sampleRate << " Hz, tone " << c.toneHz << " Hz");
        const bool lowerLaneRuns = 9300.0 < 0.45 * c.sampleRate;
        const float amplitude = 0.5f;
        if (lowerLaneRuns &&
            20.0 * std::log10(amplitude) + peakingResponseDb(c.toneHz, 9300.0, 0.2, 60.0, c.sampleRate) >
                -1.0)
            continue; // a tone the running lane would rightly cut

        DeEsser deEsser;
        deEsser.prepare(c.sampleRate);
        const int n = static_cast<int>(c.sampleRate * 0.4);
        const auto tone = testsignals::sine(c.toneHz, c.sampleRate, n, amplitude);
        auto buffer = monoBuffer(tone);
        const double meter = deEssBlock(deEsser, buffer, 1, n, 1.0f);
        EXPECT_EQ(meter, 0.0);
        if (!lowerLaneRuns)
        {
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ(buffer.getSample(0, i), tone[static_cast<size_t>(i)]) << "sample " << i;
            }
        }
        EXPECT_NEAR(testsignals::toneLevelDb(buffer.getReadPointer(0), n / 2, n, c.toneHz, c.sampleRate) -
                        testsignals::toneLevelDb(tone.data(), n / 2, n, c.toneHz, c.sampleRate),
                    0.0, 0.01);
    }
}

//==============================================================================
// The vector paths of the de-esser and the compressor against their plain per-sample paths

// Stereo test material, 0.5 s at 48 kHz; the right channel differs from the left so that the
// channels' states cannot stand in for each other.
struct StageMaterial
{
    const char* name;
    std::function<float(int i)> sample;
};

std::vector<StageMaterial> stageMaterials()
{
    auto sine = [](double f, double amplitude)
    {
        return [=](int i) {
            return static_cast<float>(amplitude *
                                      std::sin(2.0 * juce::MathConstants<double>::pi * f * i / fs));
        };
    };
    auto noise = std::make_shared<std::vector<float>>(48000);
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (auto& v : *noise)
        v = gauss(rng);

    auto voice = [noise](int i)
    {
        // A sung vowel with bursts of hiss, as a sibilant voice.
        const double t = i / fs;
        const double p = 2.0 * juce::MathConstants<double>::pi * 220.0 * t;
        double v = 0.3 * std::sin(p) + 0.15 * std::sin(2.0 * p) + 0.08 * std::sin(3.0 * p) +
                   0.04 * std::sin(5.0 * p);
        if (std::fmod(t, 0.25) < 0.06)
            v += 0.2 * (*noise)[(size_t)i % noise->size()];
        return static_cast<float>(v);
    };
    return {
        {"tone 220 Hz", sine(220.0, 0.5)},
        {"tone 9.5 kHz", sine(9500.0, 0.4)},
        {"tone 12 kHz", sine(12000.0, 0.3)},
        {"voice with hiss", voice},
        {"silence", [](int) { return 0.0f; }},
        {"near full scale",
         [](int i)
         {
             const double p = 2.0 * juce::MathConstants<double>::pi * 150.0 * i / fs;
             return static_cast<float>(std::sin(p) >= 0.0 ? 0.999 : -0.999) * 0.5f +
                    0.499f * static_cast<float>(std::sin(23.0 * p));
         }},
        {"tail into subnormals",
         [](int i)
         {
             return static_cast<float>(0.8 * std::pow(0.994, i) *
                                       std::sin(2.0 * juce::MathConstants<double>::pi * 3000.0 * i / fs));
         }},
        {"voice with bad samples",
         [voice](int i)
         {
             switch (i % 4801)
             {
                 case 100:
                     return std::numeric_limits<float>::quiet_NaN();
                 case 200:
                     return std::numeric_limits<float>::infinity();
                 case 300:
                     return -std::numeric_limits<float>::infinity();
                 case 400:
                     return 1.0e30f;
                 default:
                     return voice(i);
             }
         }},
    };
}

int floatStepsApart(float a, float b)
{
    int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    if ((ia < 0) != (ib < 0)) // opposite signs: steps through zero
        return std::abs(ia & 0x7fffffff) + std::abs(ib & 0x7fffffff);
    return std::abs(ia - ib);
}

struct KernelComparison
{
    int samples = 0;
    int differing = 0;
    int largestSteps = 0;
    double largestAbsolute = 0.0; // of the samples more than one float step apart
    double largestMeterDifference = 0.0;
};

// Runs one stage both ways over a material, block by block, and holds every output sample and
// meter to the bound: within `steps` float steps of the plain path, or within `floor` of it in
// absolute terms.
template <typename Stage>
void compareStagePaths(const StageMaterial& material, double sampleRate, float amount, int blockSize,
                       bool flushDenormals, int steps, double floor, KernelComparison& result)
{
    // Single-sample blocks cost a call each: a fifth of the length shows the same.
    const int length = blockSize == 1 ? 4800 : 24000;
    Stage plain, vector;
    for (auto* stage : {&plain, &vector})
    {
        if constexpr (std::is_same_v<Stage, MultibandCompressor>)
            stage->prepare(sampleRate, 2, 2048);
        else
            stage->prepare(sampleRate);
    }

    std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
    if (flushDenormals)
        noDenormals = std::make_unique<juce::ScopedNoDenormals>();

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        juce::AudioBuffer<float> a(2, n), b(2, n);
        for (int i = 0; i < n; ++i)
        {
            const float left = material.sample(start + i);
            const float right = material.sample(start + i + 17) * 0.8f;
            for (auto* buffer : {&a, &b})
            {
                buffer->setSample(0, i, left);
                buffer->setSample(1, i, right);
            }
        }
        double plainMeter = 0.0, vectorMeter = 0.0;
        if constexpr (std::is_same_v<Stage, DeEsser>)
        {
            plainMeter = deEssBlockPerSample(plain, a, 2, n, amount);
            vectorMeter = deEssBlock(vector, b, 2, n, amount);
        }
        else
        {
            plainMeter = plainstages::compress(plain, a, 2, n, amount);
            vectorMeter = vector.process(b, 2, n, amount);
        }
        ASSERT_NEAR(vectorMeter, plainMeter, 1e-9) << "meter at sample " << start;
        result.largestMeterDifference =
            std::max(result.largestMeterDifference, std::abs(vectorMeter - plainMeter));

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const float expected = a.getSample(ch, i);
                const float got = b.getSample(ch, i);
                ++result.samples;
                if (std::isnan(expected) || std::isnan(got))
                {
                    ASSERT_EQ(std::isnan(expected), std::isnan(got)) << "sample " << start + i;
                    continue;
                }
                const int apart = floatStepsApart(expected, got);
                result.differing += apart != 0;
                result.largestSteps = std::max(result.largestSteps, apart);
                if (apart > 1)
                    result.largestAbsolute =
                        std::max(result.largestAbsolute, std::abs((double)got - (double)expected));
                if (apart > steps)
                {
                    ASSERT_LE(std::abs((double)got - (double)expected), floor)
                        << "channel " << ch << ", sample " << start + i << ": plain " << expected
                        << ", vector " << got;
                }
            }
        }
    }
}

// The vector paths change nothing but the logarithms and exponentials (SLEEF's, within 2 ulp of
// the C library's; see VectorMathTests) and, in the de-esser's per-sample design, the order of
// a few products and quotients (a few ulp in each coefficient). Those differences stay at the
// rounding of double precision through the envelopes (which forget them) and the filters
// (stable), so a sample rounds to the same float or one step away. The one exception is the
// de-esser's flush rule: a filter output within rounding of the 1e-8 silence threshold can be
// kept by one path and zeroed by the other, which moves that filter's state by 1e-8 until it
// forgets it. A tone whose quiet samples keep a lane's output at the threshold (a tone at a
// quarter of the sample rate does, every fourth sample) lets a few such steps add up before the
// filter forgets them; measured at most 3.2e-8 here, the bound allows 1e-7 (-140 dBFS). The
// compressor has no such threshold in
// its signal path; its floor, 1e-12, is the rounding of double-precision gains on bands that
// may cancel in the sum (bands of up to 20 dB drive times full scale).
TEST(VocalStageKernels, VectorPathsMatchThePlainPathsOverATableOfSignals)
{
    KernelComparison deEsser, compressor;
    for (const auto& material : stageMaterials())
    {
        for (const float amount : {0.0f, 0.5f, 1.0f})
        {
            for (const int blockSize : {1, 37, 256, 512, 2048})
            {
                for (const bool flushDenormals : {true, false})
                {
                    SCOPED_TRACE(testing::Message()
                                 << material.name << ", amount " << amount << ", blocks of " << blockSize
                                 << (flushDenormals ? ", FTZ" : ""));
                    compareStagePaths<DeEsser>(material, fs, amount, blockSize, flushDenormals, 1, 1e-7,
                                               deEsser);
                    compareStagePaths<MultibandCompressor>(material, fs, amount, blockSize, flushDenormals, 1,
                                                           1e-12, compressor);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }

    // Rates at which the de-esser leaves out its upper lane (22.05 kHz) or both (16 kHz), and
    // the usual ones.
    for (const double rate : {16000.0, 22050.0, 44100.0, 96000.0})
    {
        for (const auto& material : stageMaterials())
        {
            SCOPED_TRACE(testing::Message() << material.name << " at " << rate << " Hz");
            compareStagePaths<DeEsser>(material, rate, 1.0f, 512, true, 1, 1e-7, deEsser);
            compareStagePaths<MultibandCompressor>(material, rate, 1.0f, 512, true, 1, 1e-12, compressor);
            if (HasFatalFailure())
                return;
        }
    }
    for (const auto& [name, r] : {std::pair{"de-esser", deEsser}, std::pair{"compressor", compressor}})
        std::cout << "  " << name << ": " << r.differing << " of " << r.samples
                  << " samples differ from the plain path, by at most " << r.largestSteps << " float steps ("
                  << r.largestAbsolute << " absolute); meters by at most " << r.largestMeterDifference
                  << " dB\n";
}

// Both channels of the Top stage run in one loop: each must come out exactly as if it had been
// processed alone.
TEST(TopStage, StereoChannelsComeOutAsIfProcessedAlone)
{
    for (const double rate : {22050.0, 48000.0})
    {
        const auto left = testsignals::sine(5000.0, rate, 3000, 0.5f);
        const auto right = testsignals::sine(13000.0, rate, 3000, 0.3f);
        TopStage stereo, alone[2];
        stereo.prepare(rate);
        juce::AudioBuffer<float> both(2, 3000);
        both.copyFrom(0, 0, left.data(), 3000);
        both.copyFrom(1, 0, right.data(), 3000);
        stereo.process(both, 2, 3000, 0.9f);
        for (int ch = 0; ch < 2; ++ch)
        {
            alone[ch].prepare(rate);
            auto mono = monoBuffer(ch == 0 ? left : right);
            alone[ch].process(mono, 1, 3000, 0.9f);
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ(both.getSample(ch, i), mono.getSample(0, i))
                    << rate << " Hz, channel " << ch << ", sample " << i;
        }
    }
}

// With one channel and two outputs, the second output's pass works on what the first left in
// the shared channel, in the vector paths as in the plain ones.
TEST(VocalStageKernels, OneChannelServingTwoOutputsMatchesThePlainPath)
{
    const auto voice = stageMaterials()[3];
    DeEsser plainDeEsser, vectorDeEsser;
    MultibandCompressor plainCompressor, vectorCompressor;
    plainDeEsser.prepare(fs);
    vectorDeEsser.prepare(fs);
    plainCompressor.prepare(fs, 1, 512);
    vectorCompressor.prepare(fs, 1, 512);
    for (int start = 0; start < 24000; start += 512)
    {
        juce::AudioBuffer<float> a(1, 512), b(1, 512);
        for (int i = 0; i < 512; ++i)
        {
            a.setSample(0, i, voice.sample(start + i));
            b.setSample(0, i, voice.sample(start + i));
        }
        EXPECT_NEAR(deEssBlock(vectorDeEsser, b, 2, 512, 1.0f),
                    deEssBlockPerSample(plainDeEsser, a, 2, 512, 1.0f), 1e-9);
        EXPECT_NEAR(vectorCompressor.process(b, 2, 512, 1.0f),
                    plainstages::compress(plainCompressor, a, 2, 512, 1.0f), 1e-9);
        for (int i = 0; i < 512; ++i)
            ASSERT_LE(floatStepsApart(a.getSample(0, i), b.getSample(0, i)), 1) << "sample " << start + i;
    }
}
//==============================================================================
// The skips below the knee: a chunk whose every level stays below a curve's knee needs no
// logarithm, because the curve asks for no reduction there whatever the exact level.

// The thresholds: the largest magnitude a chunk may hold and still be skipped (the double just
// below the threshold) has a level at or below the knee's start through every logarithm kernel,
// so the skipped chunk's reduction is exactly what computing it gives (0); a magnitude 1e-6
// above the knee's start is reduced.
TEST(KneeSkip, ThresholdsLieJustBelowEveryKnee)
{
    struct Case
    {
        std::string name;
        double threshold;
        std::function<double(double)> reductionDb; // of a level in dB
    };
    std::vector<Case> cases{{"de-esser", DeEsser::kneeStartMagnitude,
                             [](double level)
                             {
                                 const double over = level + 1.0;
                                 const double curve = level <= -1.0 ? level
                                                      : level > 1.0 ? level / 100.0
                                                                    : level - 0.99 * over * over / 4.0;
                                 return curve - level;
                             }}};
    for (size_t k = 0; k < MultibandCompressor::bands.size(); ++k)
    {
        const auto& band = MultibandCompressor::bands[k];
        cases.push_back({"band " + std::to_string(k), MultibandCompressor::kneeStartMagnitude(band),
                         [band](double level)
                         { return MultibandCompressor::gainComputerDb(band, level) - level; }});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double kneeStart = c.threshold / (1.0 - 1e-9);
        for (const auto kernel : {vectormath::Kernel::scalar, vectormath::Kernel::sse2,
                                  vectormath::Kernel::avx2, vectormath::Kernel::avx512})
        {
            if (!vectormath::levels.isAvailable(kernel))
                continue;
            const double largestSkipped = std::nextafter(c.threshold, 0.0);
            const double magnitudes[] = {largestSkipped, c.threshold * 0.5, 1e-8, kneeStart * (1.0 + 1e-6)};
            double logs[4];
            vectormath::naturalLog(magnitudes, logs, 4, kernel);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(c.reductionDb(levels::dbPerNeper * logs[i]), 0.0)
                    << simd::name(kernel) << ", " << i;
            EXPECT_LT(c.reductionDb(levels::dbPerNeper * logs[3]), 0.0) << simd::name(kernel);
        }
    }
}

// A band held below its knee's start skips every chunk, and an envelope that starts at
// 0 dB stays there: each band then adds exactly as it is, which is what the plain path computes
// with its logarithms and e^0 = 1, to the bit. Just above, the curve reduces.
TEST(KneeSkip, CompressorBandsBelowTheirKneeComeOutAsComputed)
{
    // A tone inside each band, away from the crossovers (80, 324, 1262, 5024 Hz).
    const double bandToneHz[] = {40.0, 160.0, 640.0, 2500.0, 10000.0};
    for (const float amount : {0.0f, 0.5f, 1.0f})
    {
        const double drive = std::pow(10.0, static_cast<double>(20.0f * amount) / 20.0);
        for (size_t k = 0; k < MultibandCompressor::bands.size(); ++k)
        {
            const auto& band = MultibandCompressor::bands[k];
            // Every band's steady response is at most 0 dB; the margin of 3 dB covers the band
            // filters' ringing as the tone starts while the crossovers glide into place, so the
            // driven band stays below its knee.
            const double amplitude = MultibandCompressor::kneeStartMagnitude(band) / (drive * band.factor);
            for (const double scale : {0.7, 1.2})
            {
                SCOPED_TRACE(testing::Message() << "band " << k << ", amount " << amount << ", x" << scale);
                const int n = 24 * 512;
                const auto tone =
                    testsignals::sine(bandToneHz[k], fs, n, static_cast<float>(amplitude * scale));
                MultibandCompressor vector, plain;
                vector.prepare(fs, 1, 512);
                plain.prepare(fs, 1, 512);
                bool identical = true;
                double meter = 0.0, plainMeter = 0.0;
                for (int start = 0; start < n; start += 512)
                {
                    auto a = monoBuffer(std::vector<float>(tone.begin() + start, tone.begin() + start + 512));
                    auto b = a;
                    meter = vector.process(a, 1, 512, amount);
                    plainMeter = plainstages::compress(plain, b, 1, 512, amount);
                    for (int i = 0; i < 512; ++i)
                        identical =
                            identical && testsupport::exactlyEqual(a.getSample(0, i), b.getSample(0, i));
                }
                if (scale < 1.0)
                {
                    EXPECT_TRUE(identical);
                    EXPECT_EQ(meter, 0.0);
                    EXPECT_EQ(plainMeter, 0.0);
                }
                else
                {
                    EXPECT_GT(meter, 0.0) << "above the knee's start the band is reduced";
                    EXPECT_NEAR(meter, plainMeter, 1e-9);
                }
            }
        }
    }
}

// Each stage works out its settings again only when its control moves. A stage that keeps them
// must give the same bits as one that works them out at every call, with the control held,
// changed by one float step, changed back and moved over its range, in blocks of every length.
TEST(StageSettings, KeptSettingsFollowTheControlToTheBit)
{
    const float tiny = std::nextafter(0.5f, 1.0f);
    const float amounts[] = {0.5f, 0.5f, tiny, 0.5f, 0.0f, 1.0f, 1.0f, 0.25f, tiny, 0.75f};
    const int blocks[] = {1, 37, 256, 5, 512, 64, 3, 300, 128, 90};
    const auto voice = stageMaterials()[3];

    auto run = [&](auto& kept, auto& fresh, auto process)
    {
        int start = 0;
        for (size_t b = 0; b < std::size(blocks); ++b)
        {
            const int n = blocks[b];
            juce::AudioBuffer<float> a(2, n), c(2, n);
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    a.setSample(ch, i, voice.sample(start + i + 17 * ch));
                    c.setSample(ch, i, voice.sample(start + i + 17 * ch));
                }
            start += n;
            fresh.settingsCache.valid = false;
            const double keptMeter = process(kept, a, n, amounts[b]);
            const double freshMeter = process(fresh, c, n, amounts[b]);
            EXPECT_TRUE(testsupport::exactlyEqual(keptMeter, freshMeter)) << "block " << b;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(testsupport::exactlyEqual(a.getSample(ch, i), c.getSample(ch, i)))
                        << "block " << b << ", channel " << ch << ", sample " << i;
        }
    };

    {
        SCOPED_TRACE("de-esser");
        DeEsser kept, fresh;
        kept.prepare(fs);
        fresh.prepare(fs);
        run(kept, fresh,
            [](DeEsser& stage, juce::AudioBuffer<float>& block, int n, float amount)
            { return deEssBlock(stage, block, 2, n, amount); });
    }
    {
        SCOPED_TRACE("compressor");
        MultibandCompressor kept, fresh;
        kept.prepare(fs, 2, 512);
        fresh.prepare(fs, 2, 512);
        run(kept, fresh,
            [](MultibandCompressor& stage, juce::AudioBuffer<float>& block, int n, float amount)
            { return stage.process(block, 2, n, amount); });
    }
    {
        SCOPED_TRACE("top");
        TopStage kept, fresh;
        kept.prepare(fs);
        fresh.prepare(fs);
        run(kept, fresh,
            [](TopStage& stage, juce::AudioBuffer<float>& block, int n, float amount)
            {
                stage.process(block, 2, n, amount);
                return 0.0;
            });
    }
}

} // namespace
