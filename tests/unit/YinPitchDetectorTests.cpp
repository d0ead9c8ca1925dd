#include "dsp/YinPitchDetector.h"
#include "support/ExactCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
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

const char* kernelName(Kernel k)
{
    switch (k)
    {
        case Kernel::automatic:
            return "automatic";
        case Kernel::scalar:
            return "scalar";
        case Kernel::avx2:
            return "avx2";
        case Kernel::avx512:
            return "avx512";
    }
    return "?";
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
                    ASSERT_LE(steps, 1) << kernelName(k) << ", count " << count << ", maxLag " << maxLag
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
                    << kernelName(k) << ", fs " << fs << ", frame " << frame << ", seed " << seed;
                EXPECT_EQ(testsupport::exactlyEqual(got, 0.0f), testsupport::exactlyEqual(expected, 0.0f));
            }
        }
    }
}
} // namespace
