#include "dsp/YinPitchDetector.h"
#include "reference/DirectPitchTracker.h"
#include "support/ExactCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
using Kernel = YinPitchDetector::DifferenceKernel;

// A sine, or a sawtooth-like tone with every harmonic below 4 kHz (what the detector's pre-filter
// lets through) at 1/k amplitude.
std::vector<float> tone(double f, double fs, int length, bool harmonics, double amplitude = 0.5,
                        double phase = 0.0)
{
    std::vector<float> x((size_t)length);
    const double limit = std::min(fs / 2.0, 4000.0);
    for (int n = 0; n < length; ++n)
    {
        const double p = 2.0 * pi * f * n / fs + phase;
        double v = std::sin(p);
        if (harmonics)
            for (int k = 2; k * f < limit; ++k)
                v += std::sin(k * p) / k;
        x[(size_t)n] = (float)(amplitude * v);
    }
    return x;
}

void addNoise(std::vector<float>& x, double sigma, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    for (auto& v : x)
        v = (float)(v + gauss(rng));
}

// Feeds a signal through track() in blocks, as the unison stage does.
void trackInBlocks(YinPitchDetector& detector, const std::vector<float>& x, int block = 256)
{
    for (size_t start = 0; start < x.size(); start += (size_t)block)
        detector.track(x.data() + start, (int)std::min<size_t>((size_t)block, x.size() - start));
}

// Largest relative error of tones, measured over the frequencies and phases below: the parabola
// through three points of the normalised difference misplaces its vertex slightly, most for high
// tones with few samples per period (an independent double-precision reference of the same
// steps reads 1901.6 Hz for a 1900 Hz sine at 44.1 kHz) and for low tones at 8 kHz. Tolerance
// 0.25 % for pure and harmonic-rich tones alike.
double pureToneTolerance(double, double, int)
{
    return 0.0025;
}
constexpr double harmonicToneTolerance = 0.0025;

// ---------------------------------------------------------------------------------------------
// Sizes

TEST(YinPitchDetectorSetup, WindowAndLagRangesPerSampleRate)
{
    struct Case
    {
        double fs;
        int window; // round(0.025 fs), limited to 512..4096
        int minLag; // floor(fs / 2000)
        int maxLag; // min(floor(fs / 50), W / 2)
    };
    const Case cases[] = {
        {8000.0, 512, 4, 160},    {16000.0, 512, 8, 256},    {44100.0, 1103, 22, 551},
        {48000.0, 1200, 24, 600}, {96000.0, 2400, 48, 1200}, {192000.0, 4096, 96, 2048},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "fs " << c.fs);
        YinPitchDetector detector;
        detector.prepare(c.fs);
        EXPECT_EQ(detector.windowSize, c.window);
        EXPECT_EQ(detector.difference.size(), (size_t)c.window + 1);
        EXPECT_EQ(detector.normalisedDifference.size(), (size_t)c.window + 1);
        EXPECT_EQ(detector.ring.size(), (size_t)c.window);
        EXPECT_EQ(detector.frame.size(), (size_t)c.window);
        EXPECT_EQ(detector.work.size(), (size_t)c.window);
        EXPECT_EQ(detector.window.size(), (size_t)c.window);
        EXPECT_EQ(YinPitchDetector::minimumLag(c.fs), c.minLag);
        EXPECT_EQ(YinPitchDetector::maximumLag(c.fs, c.window), c.maxLag);

        // The analysis fills the difference function exactly up to the longest lag.
        // 311 Hz has no period that divides the longest lag, so d there is not zero.
        const auto x = tone(311.0, c.fs, c.window, true);
        detector.computeYin(x.data(), c.window);
        EXPECT_GT(detector.difference[(size_t)c.maxLag], 0.0f);
        EXPECT_EQ(detector.difference[(size_t)c.maxLag + 1], 0.0f);

        // Symmetric Hann: zero at both ends, 1 in the middle (within float rounding of the cosine).
        const auto& w = detector.window;
        EXPECT_NEAR(w.front(), 0.0f, 1e-6f);
        EXPECT_NEAR(w.back(), 0.0f, 1e-6f);
        EXPECT_NEAR(w[(size_t)(c.window - 1) / 2], 1.0f, 2e-5f);
        for (int i = 0; i < c.window; ++i)
            ASSERT_NEAR(w[(size_t)i], w[(size_t)(c.window - 1 - i)], 1e-6f) << "sample " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Estimates

struct ToneRange
{
    double fs;
    double lowestHz; // the longest lag is half the window
    double highestHz;
};

TEST(YinPitchDetectorTones, PureAndHarmonicTonesAreEstimatedWithinTolerance)
{
    const ToneRange ranges[] = {
        {8000.0, 85.0, 200.0}, // few samples per period above that
        {44100.0, 85.0, 1900.0}, {48000.0, 85.0, 1900.0},
        {96000.0, 85.0, 1900.0}, {192000.0, 110.0, 1900.0}, // the window is capped at 4096 samples (21 ms)
    };
    const double frequencies[] = {85.0,  110.0, 150.0, 196.0, 215.0,  262.0,  330.0,
                                  440.0, 587.0, 660.0, 880.0, 1200.0, 1500.0, 1900.0};

    for (const auto& range : ranges)
    {
        YinPitchDetector detector;
        detector.prepare(range.fs);
        for (double f : frequencies)
        {
            if (f < range.lowestHz || f > range.highestHz)
                continue;
            for (bool harmonics : {false, true})
            {
                for (double phase : {0.0, 2.0, 4.0})
                {
                    detector.prepare(range.fs);
                    trackInBlocks(detector,
                                  tone(f, range.fs, detector.windowSize + 300, harmonics, 0.5, phase));
                    const double tolerance = harmonics ? harmonicToneTolerance
                                                       : pureToneTolerance(f, range.fs, detector.windowSize);
                    EXPECT_NEAR(detector.lastPitch, f, tolerance * f)
                        << (harmonics ? "harmonic" : "pure") << " tone of " << f << " Hz at " << range.fs
                        << " Hz, phase " << phase;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Acceptance rules

struct YinPitchDetectorHolding : testing::Test
{
    YinPitchDetector detector;
    float heldPitch = 0.0f;

    // One call with a whole window: a single analysis of exactly this frame, with none of the
    // previous signal left in the ring.
    void trackWindow(const std::vector<float>& x)
    {
        ASSERT_EQ(x.size(), (size_t)detector.windowSize);
        detector.track(x.data(), detector.windowSize);
    }

    void SetUp() override
    {
        detector.prepare(44100.0);
        trackInBlocks(detector, tone(440.0, 44100.0, 2000, false));
        heldPitch = detector.lastPitch;
        ASSERT_NEAR(heldPitch, 440.0f, 440.0f * pureToneTolerance(440.0, 44100.0, 1103));
    }
};

TEST_F(YinPitchDetectorHolding, SilenceKeepsThePreviousPitch)
{
    const std::vector<float> silence(1103, 0.0f);
    EXPECT_EQ(detector.computeYin(silence.data(), 1103), 0.0f);
    trackWindow(silence);
    EXPECT_EQ(detector.lastPitch, heldPitch);
}

// A sine of amplitude A has windowed RMS A·sqrt(1/2 · 3/8) = 0.433·A, so the 0.001 gate sits at
// A = 0.0023: 0.002 is gated, 0.003 is analysed.
TEST_F(YinPitchDetectorHolding, QuietFramesBelowTheGateKeepThePreviousPitch)
{
    const auto quiet = tone(660.0, 44100.0, 1103, false, 0.002);
    EXPECT_EQ(detector.computeYin(quiet.data(), 1103), 0.0f);
    trackWindow(quiet);
    EXPECT_EQ(detector.lastPitch, heldPitch);

    const auto audible = tone(660.0, 44100.0, 1103, false, 0.003);
    EXPECT_NEAR(detector.computeYin(audible.data(), 1103), 660.0f,
                660.0f * pureToneTolerance(660.0, 44100.0, 1103));
}

// The analysis reads sampleRate for its lag range and the conversion to Hz only, so setting it
// after prepare moves the accepted range over a fixed frame without changing the frame's
// normalised difference. A 440 Hz frame at 44.1 kHz first dips below 0.1 at lag 95 and keeps
// falling to 100.
TEST_F(YinPitchDetectorHolding, ExactlyFiftyHertzIsAccepted)
{
    // 4850 Hz puts the longest lag at 97, inside the dip: the walk stops there, no refinement is
    // possible at the last lag, and 4850 / 97 is exactly 50.
    detector.sampleRate = 4850.0;
    trackWindow(tone(440.0, 44100.0, 1103, false));
    EXPECT_EQ(detector.lastPitch, 50.0f);
}

TEST_F(YinPitchDetectorHolding, ExactlyTwoThousandHertzIsAcceptedAndJustAboveIsNot)
{
    const auto x = tone(440.0, 44100.0, 1103, false);
    const float atRate = detector.computeYin(x.data(), 1103);
    ASSERT_GT(atRate, 0.0f);

    // The refined lag is a float; with sampleRate = 2000 x that lag the estimate is exactly
    // 2000 Hz. It is recovered from the 44.1 kHz estimate up to a float rounding, so the
    // neighbours are tried as well.
    float lag = (float)(44100.0 / atRate);
    for (int i = 0; i < 2; ++i)
        lag = std::nextafter(lag, 0.0f);
    float exactLag = 0.0f;
    for (int i = 0; i < 5 && testsupport::exactlyEqual(exactLag, 0.0f);
         ++i, lag = std::nextafter(lag, 1.0e9f))
    {
        detector.sampleRate = 2000.0 * lag;
        if (testsupport::exactlyEqual(detector.computeYin(x.data(), 1103), 2000.0f))
            exactLag = lag;
    }
    ASSERT_NE(exactLag, 0.0f) << "no rate gave exactly 2000 Hz";

    trackWindow(x);
    EXPECT_EQ(detector.lastPitch, 2000.0f);

    // One float step above 2000 Hz is out of range and leaves lastPitch alone.
    detector.lastPitch = heldPitch;
    detector.sampleRate = (double)std::nextafter(2000.0f, 3000.0f) * exactLag;
    EXPECT_EQ(detector.computeYin(x.data(), 1103), 0.0f);
    trackWindow(x);
    EXPECT_EQ(detector.lastPitch, heldPitch);
}

// Noise raises the floor of the normalised difference of a 440 Hz tone. With Gaussian noise of
// these sigmas (seed 7) no value falls below 0.1 and the minima are 0.170 (accepted by the
// fallback at its own lag, 503: noise this strong hides the tone's own dips) and 0.232 and 0.291
// (rejected). The minima are checked before the outcome, so a row cannot pass on the wrong path.
TEST_F(YinPitchDetectorHolding, FallbackUsesAMinimumBelowPointTwoOnly)
{
    const double fs = 44100.0;
    const int minLag = YinPitchDetector::minimumLag(fs);
    const int maxLag = YinPitchDetector::maximumLag(fs, 1103);
    const unsigned seed = 7;
    struct Case
    {
        double sigma;
        bool accepted;
    };
    const Case cases[] = {{0.2, true}, {0.25, false}, {0.3, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", seed " << seed);
        auto x = tone(440.0, fs, 1103, false);
        addNoise(x, c.sigma, seed);
        detector.lastPitch = heldPitch;
        trackWindow(x);

        float lowest = 1.0f;
        int at = -1;
        for (int tau = minLag; tau <= maxLag; ++tau)
        {
            if (detector.normalisedDifference[(size_t)tau] < lowest)
            {
                lowest = detector.normalisedDifference[(size_t)tau];
                at = tau;
            }
        }
        ASSERT_GE(lowest, 0.1f);
        ASSERT_EQ(lowest < 0.2f, c.accepted) << "minimum " << lowest;

        const float estimate = detector.computeYin(x.data(), 1103);
        if (c.accepted)
        {
            // Refinement moves the estimate by less than one lag either way.
            EXPECT_GT(estimate, fs / (at + 1));
            EXPECT_LT(estimate, fs / (at - 1));
            EXPECT_EQ(detector.lastPitch, estimate);
        }
        else
        {
            EXPECT_EQ(estimate, 0.0f);
            EXPECT_EQ(detector.lastPitch, heldPitch);
        }
    }
}

// An 880 Hz tone over a weaker 440 Hz one dips at lag 50 (the 880 Hz period) and deeper at lag
// 100 (the true period, 0.0004). With the 440 Hz part at 0.10 the dip at 50 reaches 0.076: being
// the first below 0.1 it wins, although the one at 100 is deeper. At 0.12 it only reaches 0.107,
// so the scan passes it and stops at 100. Tolerance 0.5 % (the estimates measured 883.0 and
// 440.0 Hz).
TEST(YinPitchDetectorThreshold, FirstDipBelowTheThresholdWinsOverADeeperLaterOne)
{
    struct Case
    {
        double subharmonic; // amplitude of the 440 Hz part
        bool dipAt50BelowThreshold;
        double expectedHz;
    };
    const Case cases[] = {{0.10, true, 880.0}, {0.12, false, 440.0}};

    YinPitchDetector detector;
    detector.prepare(44100.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "440 Hz part " << c.subharmonic);
        const auto upper = tone(880.0, 44100.0, 1103, false);
        const auto lower = tone(440.0, 44100.0, 1103, false, c.subharmonic);
        std::vector<float> x(1103);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = upper[n] + lower[n];

        const float estimate = detector.computeYin(x.data(), 1103);
        const auto& dn = detector.normalisedDifference;
        ASSERT_EQ(dn[50] < 0.1f, c.dipAt50BelowThreshold) << "d'(50) = " << dn[50];
        ASSERT_LT(dn[100], dn[50]);
        EXPECT_NEAR(estimate, c.expectedHz, 0.005 * c.expectedHz);
    }
}

// The frame's mean is removed before the window, so a DC offset (a microphone pre-amp's, or
// leakage past the high-pass) changes nothing. Measured: identical estimates; tolerance 1e-5
// relative for the rounding of the float mean.
TEST(YinPitchDetectorThreshold, DcOffsetDoesNotMoveTheEstimate)
{
    YinPitchDetector detector;
    detector.prepare(44100.0);
    const auto clean = tone(330.0, 44100.0, 1103, true, 0.3);
    const float reference = detector.computeYin(clean.data(), 1103);
    ASSERT_GT(reference, 0.0f);

    for (float offset : {0.5f, -0.8f})
    {
        auto shifted = clean;
        for (auto& v : shifted)
            v += offset;
        EXPECT_NEAR(detector.computeYin(shifted.data(), 1103), reference, 1e-5f * reference)
            << "offset " << offset;
    }
}

// ---------------------------------------------------------------------------------------------
// Ring

TEST(YinPitchDetectorRing, NoPitchUntilTheWindowIsFull)
{
    YinPitchDetector detector;
    detector.prepare(48000.0); // W = 1200
    const auto x = tone(440.0, 48000.0, 1200, true);

    trackInBlocks(detector, std::vector<float>(x.begin(), x.end() - 1), 100);
    EXPECT_EQ(detector.ringFill, 1199);
    EXPECT_EQ(detector.lastPitch, 0.0f);

    detector.track(&x.back(), 1);
    EXPECT_EQ(detector.ringFill, 1200);
    EXPECT_NEAR(detector.lastPitch, 440.0f, harmonicToneTolerance * 440.0f);
}

TEST(YinPitchDetectorRing, AnalysesTheNewestWindowOldestFirst)
{
    YinPitchDetector detector;
    detector.prepare(8000.0); // W = 512
    std::vector<float> ramp(512 + 37);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.001f * (float)i;
    trackInBlocks(detector, ramp, 100);

    EXPECT_EQ(detector.ringWrite, 37);
    EXPECT_EQ(detector.ringFill, 512);
    for (int j = 0; j < 512; ++j)
        ASSERT_EQ(detector.frame[(size_t)j], ramp[(size_t)(37 + j)]) << "frame sample " << j;

    // Every block is analysed again while the ring stays full: a new tone takes over within one
    // window.
    trackInBlocks(detector, tone(300.0, 8000.0, 700, false));
    EXPECT_NEAR(detector.lastPitch, 300.0f, 300.0f * pureToneTolerance(300.0, 8000.0, 512));
    trackInBlocks(detector, tone(150.0, 8000.0, 700, false));
    EXPECT_NEAR(detector.lastPitch, 150.0f, 150.0f * pureToneTolerance(150.0, 8000.0, 512));
}

// A block longer than the window leaves its last W samples in the ring, in order, wherever
// the ring's write position was.
TEST(YinPitchDetectorRing, ABlockLongerThanTheWindowLeavesItsNewestSamples)
{
    YinPitchDetector detector;
    detector.prepare(8000.0); // W = 512
    std::vector<float> ramp(3000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.001f * (float)i;
    for (const int lead : {0, 1, 200, 511})
    {
        detector.prepare(8000.0);
        detector.track(ramp.data(), lead);
        const int length = 2 * 512 + 77;
        detector.track(ramp.data() + lead, length);
        EXPECT_EQ(detector.ringFill, 512);
        EXPECT_EQ(detector.ringWrite, (lead + length) % 512);
        for (int j = 0; j < 512; ++j)
            ASSERT_EQ(detector.frame[(size_t)j], ramp[(size_t)(lead + length - 512 + j)])
                << "lead " << lead << ", frame sample " << j;
    }
}

// ---------------------------------------------------------------------------------------------
// Difference function kernels

std::vector<Kernel> vectorKernels()
{
    std::vector<Kernel> kernels;
    for (Kernel k : {Kernel::avx2, Kernel::avx512})
        if (YinPitchDetector::isKernelAvailable(k))
            kernels.push_back(k);
    return kernels;
}

// Distance in float steps; the kernels may sum in any order as long as they sum in double, and
// for at most 4096 non-negative terms a different order moves the double sum by less than
// 4096 x 2^-53 relative, far below half a float step: the stored floats differ by at most one
// step. (The current kernels keep each lag's order and measure 0.)
int floatStepsApart(float a, float b)
{
    int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return std::abs(ia - ib);
}

// The scalar kernel against the formula summed the obvious way: identical, as both add each
// lag's terms in ascending order. Sizes cover the vector kernels' partial lag blocks and their
// masked tails, including lags with few or no terms.
TEST(YinDifferenceKernels, ScalarMatchesTheDirectSum)
{
    const unsigned seed = 2024;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);

    for (int count : {1, 2, 5, 17, 31, 33, 64, 100, 1103})
    {
        std::vector<float> x((size_t)count);
        for (auto& v : x)
            v = dist(rng);
        for (int maxLag : {0, 1, 15, 16, 17, 31, 33, count / 2, count - 1, count + 3})
        {
            if (maxLag < 0)
                continue;
            std::vector<float> out((size_t)maxLag + 1, -1.0f);
            YinPitchDetector::computeDifference(x.data(), count, maxLag, out.data(), Kernel::scalar);
            for (int tau = 0; tau <= maxLag; ++tau)
            {
                double sum = 0.0;
                for (int j = 0; j + tau < count; ++j)
                {
                    const double d = (double)(x[(size_t)j] - x[(size_t)(j + tau)]);
                    sum += d * d;
                }
                ASSERT_EQ(out[(size_t)tau], tau == 0 ? 0.0f : (float)sum)
                    << "count " << count << ", maxLag " << maxLag << ", lag " << tau << ", seed " << seed;
            }
        }
    }
}

TEST(YinDifferenceKernels, VectorKernelsMatchScalarOnRandomFrames)
{
    const auto kernels = vectorKernels();
    if (kernels.empty())
        GTEST_SKIP() << "no vector kernel on this CPU";

    const unsigned seed = 77;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    int differing = 0;

    for (int count : {1, 2, 5, 17, 31, 32, 33, 47, 64, 100, 512, 1103, 1200, 2400, 4096})
    {
        std::vector<float> x((size_t)count);
        for (auto& v : x)
            v = dist(rng);
        for (int maxLag : {1, 15, 16, 17, 31, 32, 33, 63, count / 2, count - 1, count + 3})
        {
            std::vector<float> scalar((size_t)maxLag + 1);
            YinPitchDetector::computeDifference(x.data(), count, maxLag, scalar.data(), Kernel::scalar);
            for (Kernel k : kernels)
            {
                std::vector<float> vec((size_t)maxLag + 1, -1.0f);
                YinPitchDetector::computeDifference(x.data(), count, maxLag, vec.data(), k);
                for (int tau = 0; tau <= maxLag; ++tau)
                {
                    const int steps = floatStepsApart(scalar[(size_t)tau], vec[(size_t)tau]);
                    differing += steps != 0;
                    ASSERT_LE(steps, 1) << simd::name(k) << ", count " << count << ", maxLag " << maxLag
                                        << ", lag " << tau << ", seed " << seed;
                }
            }
        }
    }
    std::cout << "  lags differing from the scalar kernel: " << differing << "\n";
}

// Whole analyses on random voiced and unvoiced frames at several rates: the estimates agree
// within 1e-4 relative (a one-step difference in d could move d' by a step and the refined lag by
// a hair; measured: identical).
TEST(YinDifferenceKernels, EstimatesAgreeAcrossKernels)
{
    const auto kernels = vectorKernels();
    if (kernels.empty())
        GTEST_SKIP() << "no vector kernel on this CPU";

    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pitch(90.0, 1800.0);
    std::uniform_real_distribution<double> noiseLevel(0.0, 0.3);

    for (double fs : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        YinPitchDetector scalar, vector;
        scalar.prepare(fs);
        vector.prepare(fs);
        for (int frame = 0; frame < 20; ++frame)
        {
            const double f = pitch(rng);
            auto x = tone(f, fs, scalar.windowSize, frame % 2 == 0, 0.4);
            addNoise(x, noiseLevel(rng), (unsigned)rng());
            const float expected = scalar.computeYin(x.data(), scalar.windowSize, Kernel::scalar);
            for (Kernel k : kernels)
            {
                const float got = vector.computeYin(x.data(), vector.windowSize, k);
                EXPECT_NEAR(got, expected, 1e-4f * expected)
                    << simd::name(k) << ", fs " << fs << ", frame " << frame << ", seed " << seed;
                EXPECT_EQ(testsupport::exactlyEqual(got, 0.0f), testsupport::exactlyEqual(expected, 0.0f));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Difference function kept from block to block

// Minutes of material that moves the running sums through everything a singer and a host do:
// sung notes with glides, vibrato and up to eight harmonics at levels from -60 to 0 dBFS, breath
// noise, digital silence, notes that drop 45 dB at once (the range guard), tones just above and
// below the silence gate and a DC step. With badSamples, NaN, infinities and huge values are
// dropped in as well.
std::vector<float> variedVoice(double fs, double seconds, unsigned seed, bool badSamples)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto length = static_cast<size_t>(fs * seconds);
    std::vector<float> x;
    x.reserve(length);

    double phase = 0.0;
    while (x.size() < length)
    {
        const int kind = static_cast<int>(rng() % 8);
        const auto segment = static_cast<size_t>(fs * (0.05 + 0.6 * uniform(rng)));
        const double amplitude = std::pow(10.0, (-60.0 + 60.0 * uniform(rng)) / 20.0);
        const double f0 = 80.0 * std::pow(2.0, 3.6 * uniform(rng));
        const double f1 = f0 * std::pow(2.0, uniform(rng) - 0.5);
        const int harmonics = 1 + static_cast<int>(rng() % 8);
        const double vibratoHz = 4.0 + 3.0 * uniform(rng);
        const double vibratoDepth = 0.02 * uniform(rng);
        const double offset = kind == 7 ? 0.2 * (uniform(rng) - 0.5) : 0.0;
        double lowPassed = 0.0;

        for (size_t i = 0; i < segment && x.size() < length; ++i)
        {
            const double progress = static_cast<double>(i) / static_cast<double>(segment);
            const double t = static_cast<double>(i) / fs;
            const double f = f0 + (f1 - f0) * progress;
            phase += 2.0 * pi * f * (1.0 + vibratoDepth * std::sin(2.0 * pi * vibratoHz * t)) / fs;
            double voiced = 0.0;
            for (int h = 1; h <= harmonics && h * f < fs / 2.0; ++h)
                voiced += std::sin(h * phase) / h;
            lowPassed += 0.3 * (gauss(rng) - lowPassed);

            double v = 0.0;
            switch (kind)
            {
                case 0:
                case 1:
                case 2:
                    v = amplitude * (voiced + 0.02 * gauss(rng));
                    break;
                case 3:
                    v = amplitude * lowPassed;
                    break;
                case 4:
                    v = 0.0;
                    break;
                case 5:
                    v = 0.5 * voiced * (progress < 0.6 ? 1.0 : 0.0056);
                    break;
                case 6:
                    v = (0.0015 + 0.002 * progress) * std::sin(phase);
                    break;
                default:
                    v = offset + amplitude * voiced;
                    break;
            }
            x.push_back(static_cast<float>(v));
        }
    }

    if (badSamples)
    {
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1.0e30f,
                             -3.0e38f,
                             2.0e9f};
        for (const float value : bad)
            for (int copy = 0; copy < 2; ++copy)
                x[static_cast<size_t>(rng() % length)] = value;
    }
    return x;
}

// Distance of the difference function the detector handed on (kept from block to block) from
// the direct sums over the same frame, for the bound below.
struct SumsCheck
{
    int comparedBlocks = 0;
    int differingValues = 0;
    int largestSteps = 0;
    double largestRelativeInDouble = 0.0; // of the sums as kept, before they become floats
};

// Rounding bound. Every term is an exact square of a float difference, at most 4 P^2 for the
// largest magnitude P among the samples that reached the running sums since they were last
// summed afresh (fewer than 2 W samples back). Summing afresh errs by W 2^-53 of a sum, at most
// 4 W^2 P^2 2^-53; the updates since add, per block of B samples, 2 B^2 + B + W such
// roundings of terms and sums, over fewer than W / B blocks: 4 P^2 2^-53 (2 W B + W + W^2 / B)
// <= 16 W^2 P^2 2^-53. With the direct sum's own 4 W^2 P^2 2^-53 the double sums lie within
// 24 W^2 P^2 2^-53, and storing each as a float adds half a step of each: the floats handed on
// lie within 2^-23 d + 2^-48 W^2 P^2 of the direct ones. (The range guard keeps the measured
// distance at one float step or none.)
void compareWithDirectSums(const YinPitchDetector& detector, const std::vector<float>& signal, size_t end,
                           SumsCheck& check)
{
    const int w = detector.windowSize;
    const int maxLag = detector.maxLagInUse;
    std::vector<float> direct(static_cast<size_t>(maxLag) + 1);
    YinPitchDetector::computeDifference(detector.frame.data(), w, maxLag, direct.data());
    std::vector<double> directSums(static_cast<size_t>(maxLag) + 1);
    YinPitchDetector::computeDifferenceSums(detector.frame.data(), w, maxLag, directSums.data());

    float peak = 0.0f;
    for (size_t i = end >= 2 * (size_t)w ? end - 2 * (size_t)w : 0; i < end; ++i)
        peak = std::max(peak, std::abs(signal[i]));
    const double floor = std::ldexp(1.0, -48) * w * w * double(peak) * double(peak);

    ++check.comparedBlocks;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const float kept = detector.difference[(size_t)tau];
        const float summed = direct[(size_t)tau];
        const double bound = std::ldexp(static_cast<double>(summed), -23) + floor;
        ASSERT_LE(std::abs(static_cast<double>(kept) - static_cast<double>(summed)), bound)
            << "lag " << tau << " at sample " << end << ": kept " << kept << ", direct " << summed;
        const int steps = floatStepsApart(kept, summed);
        check.differingValues += steps != 0;
        if (directSums[(size_t)tau] > 0.0)
            check.largestRelativeInDouble = std::max(
                check.largestRelativeInDouble,
                std::abs(detector.lagSums[(size_t)tau] - directSums[(size_t)tau]) / directSums[(size_t)tau]);
        check.largestSteps = std::max(check.largestSteps, steps);
    }
}

// How many times track() summed afresh and updated, counted from what it returns.
struct SumCounts
{
    int fresh = 0;
    int updated = 0;

    YinPitchDetector::Sums count(YinPitchDetector::Sums sums)
    {
        fresh += sums == YinPitchDetector::Sums::fresh ? 1 : 0;
        updated += sums == YinPitchDetector::Sums::updated ? 1 : 0;
        return sums;
    }
};

// Every block size from 1 to W, in shuffled order and again and again over minutes of varied
// signal, plus long runs of one size for the small sizes and both sides of the longest block
// that is updated rather than summed afresh. After every block that analysed, the difference
// function handed on is checked against the direct sums over the same frame.
TEST(YinIncrementalDifference, MatchesTheDirectSumsAtEveryBlockSize)
{
    struct Case
    {
        double fs;
        double seconds;
        unsigned seed;
    };
    for (const Case c : {Case{8000.0, 120.0, 11u}, Case{48000.0, 90.0, 12u}})
    {
        SCOPED_TRACE(testing::Message() << "fs " << c.fs << ", seed " << c.seed);
        YinPitchDetector detector;
        detector.prepare(c.fs);
        const int w = detector.windowSize;
        const int limit = detector.incrementalBlockLimit;
        ASSERT_GT(limit, 32);
        const auto signal = variedVoice(c.fs, c.seconds, c.seed, false);

        std::vector<int> blocks;
        for (const int size : {1, 2, 3, 5, 31, 32, 33, 64, 100, limit - 1, limit, limit + 1})
            blocks.insert(blocks.end(), (size_t)(3 * w / size + 1), size);
        std::mt19937 rng(c.seed);
        std::vector<int> sweep((size_t)w);
        std::iota(sweep.begin(), sweep.end(), 1);
        size_t planned = 0;
        for (const int b : blocks)
            planned += (size_t)b;
        while (planned < signal.size())
        {
            std::shuffle(sweep.begin(), sweep.end(), rng);
            blocks.insert(blocks.end(), sweep.begin(), sweep.end());
            planned += (size_t)w * (size_t)(w + 1) / 2;
        }

        SumsCheck check;
        SumCounts counts;
        std::vector<bool> sizeCompared((size_t)w + 1, false);
        size_t position = 0;
        for (const int b : blocks)
        {
            const int size = (int)std::min<size_t>((size_t)b, signal.size() - position);
            if (size <= 0)
                break;
            const auto sums = counts.count(detector.track(signal.data() + position, size));
            position += (size_t)size;
            if (sums != YinPitchDetector::Sums::none)
            {
                compareWithDirectSums(detector, signal, position, check);
                if (HasFatalFailure())
                    return;
                sizeCompared[(size_t)size] = true;
            }
        }

        EXPECT_EQ(std::count(sizeCompared.begin() + 1, sizeCompared.end(), true), w)
            << "every block size must have been checked at least once";
        EXPECT_GT(counts.updated, counts.fresh) << "the updates must have been exercised";
        std::cout << "  " << c.fs << " Hz: " << check.comparedBlocks << " blocks compared, " << counts.fresh
                  << " fresh sums, " << counts.updated << " updates; " << check.differingValues
                  << " values differ, by at most " << check.largestSteps
                  << " float steps; largest relative difference of the double sums "
                  << check.largestRelativeInDouble << "\n";
    }
}

// When the sums are taken afresh: after prepare, at least once per window length, for blocks
// too long to update, while a non-finite or huge sample is in the window and once after it has
// left, when the level has fallen far below the loudest sample since the last fresh sum, and
// when the voice returns after the silence gate.
struct YinRecomputePoints : testing::Test
{
    static constexpr double fs = 48000.0;
    YinPitchDetector detector;
    SumCounts counts;
    std::vector<float> note;
    size_t position = 0;

    void SetUp() override
    {
        detector.prepare(fs);
        note = tone(220.0, fs, 40 * detector.windowSize, true, 0.5);
    }

    // Feeds the next samples of the note (scaled); returns whether the block summed afresh.
    bool feed(int size, float gain = 1.0f)
    {
        std::vector<float> block(note.begin() + (std::ptrdiff_t)position,
                                 note.begin() + (std::ptrdiff_t)(position + (size_t)size));
        for (auto& v : block)
            v *= gain;
        position += (size_t)size;
        return counts.count(detector.track(block.data(), size)) == YinPitchDetector::Sums::fresh;
    }

    // The kept sums against the direct ones over the current frame, to the float step.
    void expectSumsMatchDirect()
    {
        const int maxLag = detector.maxLagInUse;
        std::vector<float> direct((size_t)maxLag + 1);
        YinPitchDetector::computeDifference(detector.frame.data(), detector.windowSize, maxLag,
                                            direct.data());
        for (int tau = 1; tau <= maxLag; ++tau)
            ASSERT_LE(floatStepsApart(detector.difference[(size_t)tau], direct[(size_t)tau]), 1)
                << "lag " << tau;
    }
};

TEST_F(YinRecomputePoints, FirstFullWindowAfterPrepare)
{
    const int w = detector.windowSize;
    EXPECT_FALSE(feed(w - 1));
    EXPECT_EQ(counts.updated, 0);
    EXPECT_TRUE(feed(1));
    EXPECT_EQ(counts.fresh, 1);
    EXPECT_FALSE(feed(32)); // and then updates
    EXPECT_EQ(counts.updated, 1);

    // prepare() forgets the sums: the next full window starts afresh.
    detector.prepare(fs);
    counts = {};
    position = 0;
    EXPECT_FALSE(feed(w - 1));
    EXPECT_TRUE(feed(32));
    EXPECT_EQ(counts.updated, 0);
}

TEST_F(YinRecomputePoints, AtLeastOncePerWindowLengthAndNoMoreForASteadyNote)
{
    const int w = detector.windowSize;
    feed(w);
    for (const int block : {1, 32, 64, 100})
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        int freshSums = 0;
        for (int fed = 0; fed < 3 * w; fed += block)
        {
            // Fresh exactly when another update would reach a whole window.
            const int sinceFresh = detector.samplesSinceRecompute;
            const bool fresh = feed(block);
            EXPECT_EQ(fresh, sinceFresh + block >= w) << "after " << sinceFresh << " samples";
            ASSERT_LT(detector.samplesSinceRecompute, w);
            freshSums += fresh;
        }
        EXPECT_GE(freshSums, 2);
        expectSumsMatchDirect();
    }
}

TEST_F(YinRecomputePoints, BlocksTooLongToUpdate)
{
    const int w = detector.windowSize;
    const int limit = detector.incrementalBlockLimit;
    feed(w);
    EXPECT_FALSE(feed(limit));
    EXPECT_TRUE(feed(limit + 1));
    EXPECT_TRUE(feed(w));
    EXPECT_TRUE(feed(2 * w + 7));
    EXPECT_FALSE(feed(5));
    expectSumsMatchDirect();
}

TEST_F(YinRecomputePoints, WhileAndOnceAfterABadSampleIsInTheWindow)
{
    const int w = detector.windowSize;
    feed(2 * w);
    const float held = detector.lastPitch;
    ASSERT_GT(held, 0.0f);

    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 4.0e37f})
    {
        SCOPED_TRACE(testing::Message() << "bad sample " << bad);
        feed(64);
        // The bad sample arrives as the last of a block of 32.
        std::vector<float> block(note.begin() + (std::ptrdiff_t)position,
                                 note.begin() + (std::ptrdiff_t)position + 32);
        block.back() = bad;
        position += 32;
        const int before = counts.fresh;
        counts.count(detector.track(block.data(), 32));
        EXPECT_EQ(counts.fresh, before + 1);

        // Fresh every block until it has left (w - 1 further samples keep it in the window),
        // then once more, then updates again.
        int fed = 0;
        while (fed + 32 <= w - 1)
        {
            EXPECT_TRUE(feed(32)) << fed;
            fed += 32;
        }
        EXPECT_TRUE(feed(32)) << "the block in which it leaves";
        EXPECT_FALSE(feed(32));
        expectSumsMatchDirect();
        EXPECT_NEAR(detector.lastPitch, 220.0f, 220.0f * harmonicToneTolerance);
    }
}

TEST_F(YinRecomputePoints, WhenTheLevelFallsFarBelowTheLoudestSample)
{
    const int w = detector.windowSize;
    const int limit = detector.incrementalBlockLimit;
    feed(w);

    // -40 dB: well above the silence gate, but far below the loudest sample (0.9) once the loud
    // part has left. A block too long to update sums afresh while most of the window is still
    // loud; updates then run while the rest leaves, and the block in which the last loud sample
    // leaves sums afresh, long before the once-per-window rule would.
    const float quiet = 0.01f;
    ASSERT_TRUE(feed(limit + 1, quiet));
    int fed = limit + 1;
    int sinceFreshBefore = 0;
    bool fresh = false;
    while (!fresh && fed < 2 * w)
    {
        sinceFreshBefore = detector.samplesSinceRecompute;
        fresh = feed(32, quiet);
        fed += 32;
    }
    ASSERT_TRUE(fresh);
    EXPECT_LT(sinceFreshBefore + 32, w) << "not the once-per-window rule";
    EXPECT_GT(fed, w - 64) << "only when the loud part has (nearly) left";
    EXPECT_FALSE(feed(32, quiet)) << "the quiet note alone is in range again";
    expectSumsMatchDirect();
}

TEST_F(YinRecomputePoints, AfterTheSilenceGate)
{
    const int w = detector.windowSize;
    feed(w);
    const std::vector<float> silence((size_t)w, 0.0f);
    counts.count(detector.track(silence.data(), w));
    const int freshBefore = counts.fresh;
    const int updatesBefore = counts.updated;
    counts.count(detector.track(silence.data(), 100));
    counts.count(detector.track(silence.data(), 32));
    EXPECT_EQ(counts.fresh, freshBefore) << "nothing is summed while gated";
    EXPECT_EQ(counts.updated, updatesBefore);
    EXPECT_FALSE(detector.lagSumsValid);

    // The first block that opens the gate again sums afresh; the next one updates.
    int blocks = 0;
    while (counts.fresh == freshBefore && blocks++ < 100)
        feed(64);
    EXPECT_EQ(counts.fresh, freshBefore + 1);
    EXPECT_EQ(counts.updated, updatesBefore);
    EXPECT_FALSE(feed(64));
    EXPECT_EQ(counts.updated, updatesBefore + 1);
    expectSumsMatchDirect();
}

// Pitch estimates through track() with the difference function kept from block to block and
// summed afresh every block, over minutes of varied signal with bad samples and block sizes
// from 1 to beyond the window: identical after every block.
TEST(YinIncrementalDifference, EstimatesAreIdenticalOnALongVariedSignal)
{
    struct Case
    {
        double fs;
        double seconds;
        unsigned seed;
    };
    for (const Case c : {Case{8000.0, 180.0, 21u}, Case{48000.0, 60.0, 22u}})
    {
        SCOPED_TRACE(testing::Message() << "fs " << c.fs << ", seed " << c.seed);
        YinPitchDetector kept;
        DirectPitchTracker direct;
        SumCounts counts;
        kept.prepare(c.fs);
        direct.prepare(c.fs);
        const auto signal = variedVoice(c.fs, c.seconds, c.seed, true);

        std::mt19937 rng(c.seed);
        const int sizes[] = {1, 7, 16, 32, 32, 32, 64, 64, 64, 100, 128, 128, 256, 333, 512, 2048};
        int changes = 0;
        float previous = 0.0f;
        for (size_t position = 0; position < signal.size();)
        {
            const int size =
                (int)std::min<size_t>((size_t)sizes[rng() % std::size(sizes)], signal.size() - position);
            counts.count(kept.track(signal.data() + position, size));
            direct.track(signal.data() + position, size);
            position += (size_t)size;
            ASSERT_EQ(kept.lastPitch, direct.lastPitch) << "after sample " << position;
            changes += !testsupport::exactlyEqual(kept.lastPitch, previous);
            previous = kept.lastPitch;
        }
        EXPECT_GT(counts.updated, counts.fresh);
        EXPECT_GT(changes, 1000) << "too few estimates to show anything";
        std::cout << "  " << c.fs << " Hz: " << changes << " estimates changed the pitch; " << counts.fresh
                  << " fresh sums, " << counts.updated << " updates\n";
    }
}
} // namespace
