#include "dsp/PvSharedKernels.h"
#include "dsp/PvSharedProcessor.h"
#include "reference/PlainVoiceFrame.h"
#include "reference/PlainVoiceKernels.h"
#include "support/ExactCompare.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRateHz = 44100.0;
constexpr int frameLength = 2048; // N
constexpr int hop = 256;
constexpr int lastBin = frameLength / 2;
constexpr double pi = juce::MathConstants<double>::pi;

std::vector<float> noise(size_t length, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(length);
    for (auto& x : out)
        x = dist(rng);
    return out;
}

std::vector<float> sum(std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// |DFT| of an already windowed segment at an arbitrary frequency, in double. The rotating
// phasor drifts by far less than 1e-9 over a few seconds of samples.
double dftMagnitude(const std::vector<double>& windowed, double hz)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * pi * hz / sampleRateHz);
    std::complex<double> phasor = 1.0, acc = 0.0;
    for (double x : windowed)
    {
        acc += x * phasor;
        phasor *= step;
    }
    return std::abs(acc);
}

// The frequency of the strongest component within +-3 Hz of guessHz: a Hann-windowed DFT on a
// 0.05 Hz grid, refined by golden-section search. Over a segment of a few seconds the main lobe
// is a fraction of a hertz wide, so for a clean tone the maximum sits on the tone's frequency to
// well under 0.001 Hz.
double peakFrequency(const std::vector<float>& x, size_t start, size_t length, double guessHz)
{
    std::vector<double> windowed(length);
    for (size_t n = 0; n < length; ++n)
        windowed[n] = (0.5 - 0.5 * std::cos(2.0 * pi * (double)n / (double)length)) * x[start + n];

    double bestHz = guessHz;
    double bestMag = -1.0;
    for (int step = -60; step <= 60; ++step)
    {
        const double hz = guessHz + 0.05 * step;
        const double m = dftMagnitude(windowed, hz);
        if (m > bestMag)
        {
            bestMag = m;
            bestHz = hz;
        }
    }

    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = bestHz - 0.05, b = bestHz + 0.05;
    while (b - a > 1.0e-5)
    {
        const double c = b - golden * (b - a);
        const double d = a + golden * (b - a);
        if (dftMagnitude(windowed, c) > dftMagnitude(windowed, d))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

class PvSharedProcessorTest : public ::testing::Test
{
protected:
    PvSharedProcessor engine;
    std::vector<HarmonyVoice> voices = std::vector<HarmonyVoice>(2);

    void SetUp() override { prepare(512); }

    void prepare(int maxBlock, double rateHz = sampleRateHz)
    {
        engine.prepare(rateHz, maxBlock);
        for (auto& v : voices)
            v.prepare(rateHz);
    }

    // Starts a voice and opens its gate completely, so the bus receives the engine's output for
    // that voice unchanged: the cleanest place to compare the engine against its input.
    void startPassThrough(int index, float semitones)
    {
        auto& v = voices[(size_t)index];
        v.startVoice(60);
        v.startDelaySamples = 0;
        v.waitForSignal = false;
        v.fadingIn = false;
        v.gain = 1.0f;
        v.semitones = semitones;
        engine.resetVoiceState(index);
    }

    // Feeds the input in blocks of the given sizes (cycled) into a stereo bus and returns channel
    // 0. Channel 1 must carry the same.
    std::vector<float> run(const std::vector<float>& input, const std::vector<int>& blocks = {512},
                           std::vector<float>* rawVoice0 = nullptr)
    {
        std::vector<float> out;
        out.reserve(input.size());
        size_t pos = 0;
        for (size_t b = 0; pos < input.size(); ++b)
        {
            const int n = (int)std::min<size_t>((size_t)blocks[b % blocks.size()], input.size() - pos);
            juce::AudioBuffer<float> in(1, n);
            juce::AudioBuffer<float> bus(2, n);
            bus.clear();
            for (int i = 0; i < n; ++i)
                in.setSample(0, i, input[pos + (size_t)i]);

            engine.processRegion(in, bus, voices, n);

            for (int i = 0; i < n; ++i)
            {
                if (!testsupport::exactlyEqual(bus.getSample(0, i), bus.getSample(1, i)))
                    ADD_FAILURE() << "channels differ at sample " << pos + (size_t)i;
                out.push_back(bus.getSample(0, i));
                if (rawVoice0 != nullptr)
                    rawVoice0->push_back(engine.voiceOutput[0][(size_t)i]);
            }
            pos += (size_t)n;
        }
        return out;
    }
};

// The gain a ratio-1 voice should have on a steady tone, from the window alone (ideal
// resynthesis returns the analysis-windowed frame y = w x):
//  - energy match: g = sqrt(sum (w x)^2 / sum (w^2 y)^2) = sqrt(sum w^2 / sum w^6) for a tone whose
//    x^2 averages out over the frame, then raised to 0.6;
//  - overlap-add of y g w^2 = g w^3 x over 8 frames, divided by sum w^2 at the same positions.
// The second factor depends slightly on the position u within the hop.
std::vector<double> expectedRatioOneGain()
{
    std::vector<double> w(frameLength);
    for (int i = 0; i < frameLength; ++i)
        w[(size_t)i] = 0.5 - 0.5 * std::cos(2.0 * pi * i / (frameLength - 1));

    double w2 = 0.0, w6 = 0.0;
    for (double v : w)
    {
        w2 += std::pow(v, 2.0);
        w6 += std::pow(v, 6.0);
    }
    const double energyGain = std::pow(std::clamp(std::sqrt(w2 / w6), 0.5, 2.0), 0.6);

    std::vector<double> gain(hop);
    for (int u = 0; u < hop; ++u)
    {
        double cubes = 0.0, squares = 0.0;
        for (int i = u; i < frameLength; i += hop)
        {
            cubes += std::pow(w[(size_t)i], 3.0);
            squares += std::pow(w[(size_t)i], 2.0);
        }
        gain[(size_t)u] = energyGain * cubes / squares;
    }
    return gain;
}
enum class Waveform
{
    sine,
    sawtooth
};

// A held tone shifted by the engine.
struct ToneCase
{
    Waveform waveform;
    double hz;
    float semitones;
    double rateHz;
};

// A steady or vibrato tone of peak amplitude about `amplitude`. The vibrato moves the pitch by
// +-vibratoSemitones around baseHz, sinusoidally at vibratoHz. The sawtooth is summed from its
// harmonics (1/h, alternating sign) up to 40 % of the rate at the top of the vibrato, so nothing
// folds back, even after the largest shift the tests apply.
std::vector<float> tone(Waveform waveform, double baseHz, double rateHz, int length, float amplitude,
                        double vibratoSemitones = 0.0, double vibratoHz = 0.0)
{
    const double topHz = baseHz * std::pow(2.0, std::abs(vibratoSemitones) / 12.0);
    const int harmonics = waveform == Waveform::sine ? 1 : std::max(1, (int)(0.4 * rateHz / topHz));
    const double scale = waveform == Waveform::sine ? 1.0 : 2.0 / pi;

    std::vector<float> out((size_t)length);
    double phase = 0.0;
    for (int n = 0; n < length; ++n)
    {
        double x = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            x += (h % 2 == 1 ? 1.0 : -1.0) * std::sin(h * phase) / h;
        out[(size_t)n] = static_cast<float>(amplitude * scale * x);

        const double hz =
            baseHz * std::pow(2.0, vibratoSemitones * std::sin(2.0 * pi * vibratoHz * n / rateHz) / 12.0);
        phase = std::fmod(phase + 2.0 * pi * hz / rateHz, 2.0 * pi);
    }
    return out;
}

std::string describe(Waveform waveform, double hz, double rateHz, float semitones)
{
    std::ostringstream s;
    s << (waveform == Waveform::sine ? "sine " : "sawtooth ") << hz << " Hz at " << rateHz << " Hz, shift "
      << semitones << " st";
    return s.str();
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to)
{
    return 20.0 * std::log10(std::max(testsignals::rms(x.data(), (int)from, (int)to), 1.0e-12));
}

// Levels in dB of windows of `window` samples every `step` samples over [from, to).
std::vector<double> shortTimeLevelsDb(const std::vector<float>& x, size_t from, size_t to, size_t window,
                                      size_t step)
{
    std::vector<double> levels;
    for (size_t start = from; start + window <= to; start += step)
        levels.push_back(rmsDb(x, start, start + window));
    return levels;
}

double standardDeviation(const std::vector<double>& v)
{
    double mean = 0.0;
    for (double x : v)
        mean += x;
    mean /= (double)v.size();
    double sq = 0.0;
    for (double x : v)
        sq += (x - mean) * (x - mean);
    return std::sqrt(sq / (double)v.size());
}
// Signals on which the vector kernels must agree with the scalar one: the engine's ordinary input
// and the edges of its range. Seeded; each is 1.5 s at 44.1 kHz.
std::vector<std::pair<std::string, std::vector<float>>> kernelTestSignals()
{
    constexpr double rateHz = 44100.0;
    constexpr int length = 66150;
    std::vector<std::pair<std::string, std::vector<float>>> signals;

    signals.emplace_back("sine 440 Hz", tone(Waveform::sine, 440.0, rateHz, length, 0.5f));
    signals.emplace_back("sines 1 kHz and 6 kHz", sum(tone(Waveform::sine, 1000.0, rateHz, length, 0.3f),
                                                      tone(Waveform::sine, 6000.0, rateHz, length, 0.2f)));

    // A sung vowel: a sawtooth-like source with vibrato, a formant-ish tilt and breath noise.
    auto vowel = tone(Waveform::sawtooth, 196.0, rateHz, length, 0.3f, 0.3, 5.5);
    vowel = sum(vowel, tone(Waveform::sine, 784.0, rateHz, length, 0.1f, 0.3, 5.5));
    signals.emplace_back("voice-like (seed 41)", sum(vowel, noise((size_t)length, 0.01f, 41)));

    signals.emplace_back("silence", std::vector<float>((size_t)length, 0.0f));
    signals.emplace_back("full-scale noise (seed 42)", noise((size_t)length, 1.0f, 42));
    auto loud = tone(Waveform::sawtooth, 110.0, rateHz, length, 0.85f);
    for (auto& x : loud)
        x = std::clamp(x, -0.999f, 0.999f);
    signals.emplace_back("clipped sawtooth at 0.999", loud);

    // A tone decaying by 103 dB a second: through the whole normal range and into subnormal
    // numbers (below 1.2e-38) and zero.
    auto tail = tone(Waveform::sine, 330.0, rateHz, length, 0.5f);
    for (size_t n = 0; n < tail.size(); ++n)
        tail[n] *= (float)std::exp(-(double)n / 428.0);
    signals.emplace_back("tone decaying into subnormals", tail);
    return signals;
}
} // namespace

TEST_F(PvSharedProcessorTest, ConstructionAndPreparedValues)
{
    PvSharedProcessor fresh;
    EXPECT_EQ(fresh.sampleRate, 44100.0);
    EXPECT_EQ(fresh.maxVoices, 1);
    EXPECT_EQ(fresh.fft, nullptr);
    EXPECT_EQ(fresh.transientHold, 0);
    EXPECT_EQ(fresh.inputFifoPos, 0);
    EXPECT_TRUE(fresh.inputFifo.empty() && fresh.voiceStates.empty() && fresh.voiceOutput.empty());

    // Unprepared, a call must not touch anything.
    juce::AudioBuffer<float> in(1, 64), bus(2, 64);
    in.clear();
    bus.clear();
    voices[0].startVoice(60);
    fresh.processRegion(in, bus, voices, 64);
    EXPECT_EQ(fresh.inputFifoPos, 0);

    // Dirty the engine, then prepare again: everything starts over.
    startPassThrough(0, 2.0f);
    run(noise(5000, 0.5f, 11));
    engine.prepare(48000.0, 300);
    EXPECT_EQ(engine.sampleRate, 48000.0);
    EXPECT_EQ(engine.maxVoices, 2);
    ASSERT_NE(engine.fft, nullptr);
    EXPECT_EQ(engine.fft->getSize(), frameLength);
    EXPECT_EQ(engine.inputFifoPos, 0);
    EXPECT_EQ(engine.transientHold, 0);
    ASSERT_EQ(engine.voiceStates.size(), 2u);
    ASSERT_EQ(engine.voiceOutput.size(), 2u);
    for (int v = 0; v < 2; ++v)
    {
        const auto& st = engine.voiceStates[(size_t)v];
        EXPECT_EQ(st.synthPhase.size(), (size_t)lastBin + 1);
        EXPECT_EQ(st.olaAccumulator.size(), (size_t)frameLength);
        EXPECT_EQ(st.outputRing.size(), 8192u);
        EXPECT_EQ(st.outWrite + st.outRead + st.outCount, 0);
        EXPECT_TRUE(std::all_of(st.synthPhase.begin(), st.synthPhase.end(),
                                [](float x) { return testsupport::exactlyEqual(x, 0.0f); }));
        EXPECT_TRUE(std::all_of(st.olaAccumulator.begin(), st.olaAccumulator.end(),
                                [](float x) { return testsupport::exactlyEqual(x, 0.0f); }));
        EXPECT_EQ(engine.voiceOutput[(size_t)v].size(), 300u);
    }
    EXPECT_TRUE(std::all_of(engine.inputFifo.begin(), engine.inputFifo.end(),
                            [](float x) { return testsupport::exactlyEqual(x, 0.0f); }));
    EXPECT_TRUE(std::all_of(engine.prevMagnitude.begin(), engine.prevMagnitude.end(),
                            [](float x) { return testsupport::exactlyEqual(x, 0.0f); }));

    // Symmetric Hann: zero at both ends, equal halves. Its squares overlapped every N/8 sum to
    // 8 x 3/8 = 3 at every position (to about 1e-3: the N - 1 denominator breaks exact symmetry).
    EXPECT_EQ(engine.analysisWindow.front(), 0.0f);
    EXPECT_NEAR(engine.analysisWindow.back(), 0.0f, 1.0e-7);
    EXPECT_NEAR(engine.analysisWindow[1023], engine.analysisWindow[1024], 1.0e-6);
    for (int u = 0; u < hop; ++u)
        ASSERT_NEAR(engine.olaNorm[(size_t)u], 3.0, 0.01) << "u = " << u;
}

TEST_F(PvSharedProcessorTest, WithoutAnActiveVoiceNothingIsReadOrAdded)
{
    struct Case
    {
        const char* name;
        int listSize;
        int activeIndex; // -1: none
    };
    // Index 2 is beyond the two voices the engine serves and must be ignored.
    const Case cases[] = {
        {"empty voice list", 0, -1}, {"two inactive voices", 2, -1}, {"only voice 2 of 3", 3, 2}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        prepare(512);
        voices.assign((size_t)c.listSize, HarmonyVoice{});
        for (auto& v : voices)
            v.prepare(sampleRateHz);
        if (c.activeIndex >= 0)
        {
            voices[(size_t)c.activeIndex].startVoice(64);
            voices[(size_t)c.activeIndex].semitones = 3.0f;
        }

        const auto input = noise(512, 0.5f, 3);
        juce::AudioBuffer<float> in(1, 512), bus(2, 512);
        for (int i = 0; i < 512; ++i)
        {
            in.setSample(0, i, input[(size_t)i]);
            bus.setSample(0, i, 0.25f);
            bus.setSample(1, i, -0.25f);
        }

        for (int n : {512, 300, 1})
            engine.processRegion(in, bus, voices, n);

        EXPECT_EQ(engine.inputFifoPos, 0) << "the FIFO did not advance";
        EXPECT_TRUE(std::all_of(engine.inputFifo.begin(), engine.inputFifo.end(),
                                [](float x) { return testsupport::exactlyEqual(x, 0.0f); }));
        for (const auto& st : engine.voiceStates)
            EXPECT_EQ(st.outCount + st.outWrite + st.outRead, 0);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_EQ(bus.getSample(0, i), 0.25f);
            ASSERT_EQ(bus.getSample(1, i), -0.25f);
        }
        if (c.activeIndex >= 0)
        {
            const auto& v = voices[(size_t)c.activeIndex];
            EXPECT_EQ(v.startDelaySamples, 1024) << "its gate never ran";
            EXPECT_TRUE(v.blockBuffer.empty());
        }
    }
}

TEST_F(PvSharedProcessorTest, RatioIsTwoToTheSemitonesOverTwelveWithinThreeOctaves)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float semitones;
        double ratio;
    };
    const Case cases[] = {{0.0f, 1.0},
                          {12.0f, 2.0},
                          {-12.0f, 0.5},
                          {7.0f, std::pow(2.0, 7.0 / 12.0)},
                          {-0.466f, std::pow(2.0, -0.466 / 12.0)},
                          {36.0f, 8.0},
                          {40.0f, 8.0},
                          {-36.0f, 0.125},
                          {-40.0f, 0.125},
                          {inf, 8.0},
                          {-inf, 0.125},
                          {std::numeric_limits<float>::quiet_NaN(), 1.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.semitones);
        prepare(512);
        startPassThrough(0, c.semitones);
        run(std::vector<float>(1, 0.1f));
        ASSERT_EQ(engine.activeVoices, std::vector<int>{0});
        ASSERT_EQ(engine.voiceRatios.size(), 1u);
        // exp2 in float: within a few ulps of the exact power.
        EXPECT_NEAR(engine.voiceRatios[0], c.ratio, c.ratio * 1.0e-6);
    }
}

TEST_F(PvSharedProcessorTest, RemappingMovesBinKToBinKTimesRatio)
{
    // One frame of seeded noise through one voice. The scratch spectrum of that voice then shows
    // where every source bin went; magnitudes are exact floats, so ratios 1 and 2 (fraction 0)
    // must match exactly and ratio 1/2 (fraction 0 or 1/2) to float rounding of a 3-term sum.
    const unsigned seed = 2024;
    SCOPED_TRACE("noise seed " + std::to_string(seed));

    struct Case
    {
        float semitones;
        std::function<double(const std::vector<float>&, int)> expected;
    };
    const Case cases[] = {
        {0.0f, [](const std::vector<float>& m, int b) { return b >= 1 && b < lastBin ? m[(size_t)b] : 0.0; }},
        // Ratio 2: bin k lands entirely in bin 2k; bins from N/4 up land at N/2 or above and are dropped.
        {12.0f, [](const std::vector<float>& m, int b)
         { return b >= 2 && b < lastBin && b % 2 == 0 ? m[(size_t)b / 2] : 0.0; }},
        // Ratio 1/2: even bins land whole, odd bins split half and half between two targets.
        {-12.0f,
         [](const std::vector<float>& m, int b)
         {
             if (b < 1 || b > lastBin / 2)
                 return 0.0;
             double e = 0.5 * m[(size_t)(2 * b - 1)];
             if (2 * b < lastBin)
                 e += m[(size_t)(2 * b)] + 0.5 * m[(size_t)(2 * b + 1)];
             return e;
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.semitones);
        prepare(512);
        startPassThrough(0, c.semitones);
        run(noise(frameLength, 0.5f, seed));
        ASSERT_EQ(engine.inputFifoPos, frameLength - hop) << "exactly one frame ran";

        for (int b = 0; b <= lastBin; ++b)
        {
            const double expected = c.expected(engine.magnitude, b);
            ASSERT_NEAR(engine.accMagnitude[(size_t)b], expected, 1.0e-6 * std::abs(expected)) << "bin " << b;
        }
    }
}

TEST_F(PvSharedProcessorTest, RatioOneReproducesASteadyTone)
{
    // The output trails the input by N - 1 = 2047 samples: the frame completed at sample s emits
    // the value belonging to its oldest sample. Phases are propagated from the analysis phase plus
    // one hop of advance, so a steady partial comes out one hop early relative to that lag: it
    // matches the input delayed by 2047 - 256 = 1791. A tone whose period divides the hop
    // (344.53125 Hz = 2 fs / 256, bin 16) is the same delayed by 2047 or by 1791.
    //
    // Measured against the window-derived gain model (expectedRatioOneGain, about 0.971), from
    // sample 4351 to the end of 0.5 s (the two onset frames at the start re-seed phases; their
    // frames end at input 2304). The model alone is good to about 3e-4 of the amplitude (97 Hz).
    // The rest is the float synthesis phase, which is never wrapped: at 1 kHz it reaches 3000 rad
    // in 0.5 s, where floats are 2.4e-4 rad apart, and the rounding of ~80 hop advances drifts it
    // by a few 1e-3 rad (measured 2.4e-3 of the amplitude). Bound: 5e-3. Against the plain
    // delayed input the error is the gain's 2.9 %.
    struct Case
    {
        double hz;
        int lag;
    };
    const Case cases[] = {{2.0 * sampleRateHz / hop, 2047},
                          {2.0 * sampleRateHz / hop, 1791},
                          {440.0, 1791},
                          {1000.0, 1791},
                          {97.0, 1791}};
    const auto gain = expectedRatioOneGain();
    constexpr float amplitude = 0.5f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, lag " + std::to_string(c.lag));
        prepare(512);
        startPassThrough(0, 0.0f);
        const auto input = testsignals::sine(c.hz, sampleRateHz, 22050, amplitude);
        const auto out = run(input);

        for (int s = 0; s < 2047; ++s)
            ASSERT_EQ(out[(size_t)s], 0.0f) << "nothing before the first frame, sample " << s;

        double worst = 0.0, worstUnscaled = 0.0;
        for (size_t s = 4351; s < out.size(); ++s)
        {
            const double delayed = input[s - (size_t)c.lag];
            const double model = gain[(s - 2047) % hop] * delayed;
            worst = std::max(worst, std::abs(out[s] - model));
            worstUnscaled = std::max(worstUnscaled, std::abs(out[s] - delayed));
        }
        EXPECT_LT(worst / amplitude, 5.0e-3);
        std::cout << "[ ratio 1 ] " << c.hz << " Hz, lag " << c.lag << ": max error vs gain model "
                  << worst / amplitude << ", vs plain delayed input " << worstUnscaled / amplitude
                  << " (of the amplitude)\n";
    }
}

TEST_F(PvSharedProcessorTest, ShiftedToneLandsOnInputFrequencyTimesRatio)
{
    // A steady tone through one voice: the synthesis advances each target peak by the analysed
    // true frequency times the ratio, so the output tone sits at f x 2^(semitones / 12). Measured
    // on 2.75 s of steady output (from 0.25 s on) with a windowed-DFT maximum. Measured deviations
    // are up to 2.2e-3 Hz (rounding of the float synthesis phase); the bound of 0.01 Hz is under
    // 0.1 cent at every case here.
    //
    // Levels for the small shifts the double uses are held to 1 dB in
    // ShiftedSteadyTonesKeepTheUnshiftedLevel; here, with shifts up to an octave, only "the
    // shifted tone carries the voice" is checked: no more than 30 dB down, and 30 dB above
    // anything left at the input frequency (measured: -0.2 to -2.5 dB re input, residue below
    // -58 dB).
    struct Case
    {
        double hz;
        float semitones;
    };
    const Case cases[] = {{220.0, 1.0f}, {220.0, -1.0f}, {440.0, 7.0f}, {220.0, 12.0f}, {300.0, -5.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz shifted by " + std::to_string(c.semitones));
        prepare(512);
        startPassThrough(0, c.semitones);
        const auto input = testsignals::sine(c.hz, sampleRateHz, 3 * 44100, 0.5f);
        const auto out = run(input);

        const size_t start = 11025;
        const double expectedHz = c.hz * std::pow(2.0, c.semitones / 12.0);
        const double measuredHz = peakFrequency(out, start, out.size() - start, expectedHz);
        EXPECT_NEAR(measuredHz, expectedHz, 0.01);

        const int from = (int)start, to = (int)out.size();
        const double inputDb = 20.0 * std::log10(0.5);
        const double shiftedDb = testsignals::toneLevelDb(out.data(), from, to, measuredHz, sampleRateHz);
        const double residueDb = testsignals::toneLevelDb(out.data(), from, to, c.hz, sampleRateHz);
        EXPECT_GT(shiftedDb, inputDb - 30.0);
        EXPECT_GT(shiftedDb - residueDb, 30.0);
        std::cout << std::setprecision(7) << "[ shift ] " << c.hz << " Hz " << c.semitones << " st: measured "
                  << measuredHz << " Hz (expected " << expectedHz << "), level " << shiftedDb - inputDb
                  << " dB re input, residue at the input frequency " << residueDb - inputDb
                  << " dB re input\n";
    }
}

TEST_F(PvSharedProcessorTest, ShiftedSteadyTonesKeepTheUnshiftedLevel)
{
    // The double follows the singer within half a semitone of every note, so its level must not
    // depend on the shift. Output RMS of one voice, from 0.25 s (after the onset frames) to the
    // end of 1.25 s, for each tone, rate and shift, against the same tone unshifted.
    struct Tone
    {
        Waveform waveform;
        double hz;
    };
    const Tone tones[] = {
        {Waveform::sine, 98.0},      {Waveform::sine, 220.0},     {Waveform::sine, 300.0},
        {Waveform::sine, 452.0},     {Waveform::sine, 1000.0},    {Waveform::sine, 2500.0},
        {Waveform::sawtooth, 110.0}, {Waveform::sawtooth, 196.0}, {Waveform::sawtooth, 330.0}};
    const float shifts[] = {-0.5f, -0.25f, -0.1f, 0.1f, 0.25f, 0.5f};
    constexpr float amplitude = 0.4f;

    double worst = 0.0;
    for (const double rateHz : {44100.0, 48000.0})
        for (const auto& t : tones)
        {
            const int length = (int)(1.25 * rateHz);
            const auto from = (size_t)(0.25 * rateHz);
            const auto input = tone(t.waveform, t.hz, rateHz, length, amplitude);
            const double inputDb = rmsDb(input, from, input.size());

            auto levelDb = [&](float semitones)
            {
                prepare(512, rateHz);
                startPassThrough(0, semitones);
                const auto out = run(input);
                return rmsDb(out, from, out.size()) - inputDb;
            };

            const double unshiftedDb = levelDb(0.0f);
            std::ostringstream line;
            line << std::fixed << std::setprecision(2) << "[ level ] " << rateHz << " Hz rate, "
                 << (t.waveform == Waveform::sine ? "sine " : "sawtooth ") << t.hz << " Hz: 0 st "
                 << unshiftedDb << " dB re input;";
            for (float st : shifts)
            {
                SCOPED_TRACE(line.str() + " shift " + std::to_string(st));
                const double db = levelDb(st);
                line << ' ' << std::showpos << st << " st " << db - unshiftedDb << std::noshowpos;
                EXPECT_NEAR(db, unshiftedDb, 1.0);
                worst = std::max(worst, std::abs(db - unshiftedDb));
            }
            std::cout << line.str() << " (dB re unshifted)\n";
        }
    std::cout << "[ level ] largest change from the unshifted level " << worst << " dB\n";
}

TEST_F(PvSharedProcessorTest, VibratoDoesNotMakeTheDoubleFlutter)
{
    // A sung note moves by about half a semitone at 5 to 6 Hz. The input's short-time level is
    // steady (its own spread is printed for comparison, at most a few tenths of a dB), so the
    // double's must be too: the standard deviation of the level in 2048-sample windows (under a
    // quarter of the vibrato's period) every 256 samples, from 0.5 s to the end of 2.5 s, below
    // 0.5 dB.
    const ToneCase cases[] = {
        {Waveform::sine, 440.0, 0.5f, 44100.0},      {Waveform::sine, 440.0, -0.5f, 44100.0},
        {Waveform::sine, 300.0, 0.25f, 48000.0},     {Waveform::sawtooth, 220.0, 0.5f, 44100.0},
        {Waveform::sawtooth, 220.0, -0.5f, 48000.0}, {Waveform::sawtooth, 147.0, 0.0f, 44100.0}};

    for (const auto& c : cases)
    {
        const std::string name = describe(c.waveform, c.hz, c.rateHz, c.semitones);
        SCOPED_TRACE(name);
        const int length = (int)(2.5 * c.rateHz);
        const auto input = tone(c.waveform, c.hz, c.rateHz, length, 0.4f, 0.5, 5.5);
        prepare(512, c.rateHz);
        startPassThrough(0, c.semitones);
        const auto out = run(input);

        const auto from = (size_t)(0.5 * c.rateHz);
        const auto levels = shortTimeLevelsDb(out, from, out.size(), 2048, 256);
        const auto inputLevels = shortTimeLevelsDb(input, from, input.size(), 2048, 256);
        const double spread = standardDeviation(levels);
        EXPECT_LT(spread, 0.5);

        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        std::cout << std::fixed << std::setprecision(2) << "[ vibrato ] " << name << ": level std dev "
                  << spread << " dB, range " << *high - *low << " dB, mean "
                  << rmsDb(out, from, out.size()) - rmsDb(input, from, input.size())
                  << " dB re input (input's own std dev " << standardDeviation(inputLevels) << " dB)\n";
    }
}

TEST_F(PvSharedProcessorTest, GatedToneHasNoPreEcho)
{
    // Three bursts of a tone, each starting abruptly after silence. A frame's oldest sample comes
    // out 2047 samples after it went in, but steady partials come out one hop ahead of that (lag
    // 1791, see RatioOneReproducesASteadyTone), so an onset may sound up to a hop early. Anything
    // earlier comes from frames that held the onset only near their end; with phases that fit
    // each other, their overlap-add cancels there. Measured: the mean power of the 1792 samples
    // from one frame to one hop before the envelope's arrival, against the burst's steady power.
    const ToneCase cases[] = {
        {Waveform::sine, 440.0, 0.0f, 44100.0},     {Waveform::sine, 440.0, 0.5f, 44100.0},
        {Waveform::sine, 440.0, -0.5f, 48000.0},    {Waveform::sawtooth, 220.0, 0.0f, 44100.0},
        {Waveform::sawtooth, 220.0, 0.5f, 48000.0}, {Waveform::sawtooth, 220.0, -0.5f, 44100.0},
        {Waveform::sawtooth, 147.0, 0.25f, 44100.0}};
    constexpr int burst = 15000, gap = 15000, lead = 9000;

    for (const auto& c : cases)
    {
        const std::string name = describe(c.waveform, c.hz, c.rateHz, c.semitones);
        SCOPED_TRACE(name);
        const auto steadyTone = tone(c.waveform, c.hz, c.rateHz, burst, 0.4f);
        std::vector<float> input((size_t)lead, 0.0f);
        std::vector<size_t> onsets;
        for (int b = 0; b < 3; ++b)
        {
            onsets.push_back(input.size());
            input.insert(input.end(), steadyTone.begin(), steadyTone.end());
            input.insert(input.end(), (size_t)gap, 0.0f);
        }

        prepare(512, c.rateHz);
        startPassThrough(0, c.semitones);
        const auto out = run(input);

        std::ostringstream line;
        line << std::fixed << std::setprecision(1) << "[ onset ] " << name << ": before each onset";
        for (const size_t onset : onsets)
        {
            const size_t arrival = onset + 2047;
            const double steadyDb = rmsDb(out, arrival + 4096, arrival + burst - 2048);
            const double beforeDb = rmsDb(out, arrival - 2048, arrival - 256) - steadyDb;
            EXPECT_LT(beforeDb, -30.0) << "onset at input sample " << onset;
            line << ' ' << beforeDb;
        }
        std::cout << line.str() << " dB re steady\n";
    }
}

TEST_F(PvSharedProcessorTest, TrueFrequencyIsTheToneFrequencyUpToWholeHopRates)
{
    // Every bin that carries a steady tone turns by 2 pi f hop / fs per frame, so its estimate is
    // the tone's frequency up to a multiple of fs / hop = 172.27 Hz, the one within half of that
    // of the bin's own frequency. Checked on every bin above -80 dB of the peak (leakage of the one
    // tone; below that float noise of the transform takes over). The deviation is a float near
    // +-pi left after whole turns came off a value of up to 800 rad, good to about 1e-3 rad or
    // 0.03 Hz, and a leakage bin 80 dB down has about as much phase noise from the float
    // transform: 0.1 Hz there. The five main-lobe bins are good to 0.01 Hz.
    //
    // The documented arithmetic is that of the plain kernels; the engine's own agree with it to
    // the bound checked in VectorKernelsAgreeWithTheScalarOne.
    constexpr double toneHz = 1000.0;
    constexpr double hopRateHz = sampleRateHz / hop;
    engine.kernels = &plainvoice::kernels;
    startPassThrough(0, 0.0f);
    const auto input = testsignals::sine(toneHz, sampleRateHz, frameLength + hop, 0.5f);
    run(std::vector<float>(input.begin(), input.begin() + frameLength));
    const auto previousPhase = engine.phase;
    run(std::vector<float>(input.begin() + frameLength, input.end()));
    ASSERT_EQ(engine.inputFifoPos, frameLength - hop) << "a second frame ran";

    const float peak = *std::max_element(engine.magnitude.begin(), engine.magnitude.end());
    int checked = 0;
    double worst = 0.0;
    for (int k = 1; k < lastBin; ++k)
    {
        // The document's own arithmetic: float deviation, whole turns off one at a time.
        float deviation = (engine.phase[(size_t)k] - previousPhase[(size_t)k]) -
                          static_cast<float>(2.0 * pi * hop * k / frameLength);
        while (deviation > 3.1415927f)
            deviation -= 6.2831855f;
        while (deviation < -3.1415927f)
            deviation += 6.2831855f;
        const auto documented =
            static_cast<float>(k * sampleRateHz / frameLength + deviation * sampleRateHz / (2.0 * pi * hop));
        ASSERT_EQ(engine.trueFrequency[(size_t)k], documented) << "bin " << k;

        if (engine.magnitude[(size_t)k] < 1.0e-4f * peak)
            continue;
        const double binHz = k * sampleRateHz / frameLength;
        const double expected = toneHz + std::round((binHz - toneHz) / hopRateHz) * hopRateHz;
        worst = std::max(worst, std::abs(engine.trueFrequency[(size_t)k] - expected));
        ++checked;
    }
    EXPECT_EQ(engine.trueFrequency[0], 0.0f);
    EXPECT_EQ(engine.trueFrequency[lastBin], 22050.0f);
    EXPECT_GT(checked, 20);
    EXPECT_LT(worst, 0.1) << "over " << checked << " bins";
    std::cout << "[ true frequency ] worst deviation " << worst << " Hz over " << checked << " bins\n";
}

TEST_F(PvSharedProcessorTest, VectorKernelsAgreeWithTheScalarOne)
{
    // Bounds, from what each kernel may differ by:
    //  - atan2 and sincos: SLEEF and the C library are each within 1 ulp, so they differ by at
    //    most 2 ulp: 4.8e-7 rad for phases up to pi, 1.2e-7 for sines and cosines below 1.
    //  - magnitudes: the same arithmetic, equal to the bit.
    //  - the wrap into one turn: the same closed form everywhere, equal to the bit.
    //  - the deviation wrap: the closed form is the exact remainder rounded once (checked to the
    //    bit against the C library's remainder); the plain loop takes up to 130 turns off values
    //    below 1024 rad, each rounding by up to half an ulp there (2^-15 rad): 4.0e-3 rad. In
    //    frequency, times fs / (2 pi hop): 0.11 Hz, up to whole hop rates at +-pi.
    //  - one frame's resynthesis from the same state: a peak's phase moves with its deviation, so
    //    by up to 4.0e-3 rad, and every bin with it: the overlap-add within 4.0e-3 of its peak.
    //  - running on their own, the engines integrate those frequency differences into phase, so
    //    their samples drift apart (printed); the level must not: within 0.01 dB.
    constexpr double atan2Bound = 4.8e-7, sinCosBound = 1.2e-7, wrapBound = 4.0e-3;
    constexpr double frequencyBound = (wrapBound + 2.0 * atan2Bound) * sampleRateHz / (2.0 * pi * hop);
    // Every level the engine has, the portable one included, against the plain kernels.
    using Kernel = simd::Level;
    std::vector<Kernel> kernels;
    for (const auto k : {Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512})
        if (pvkernels::levels.isAvailable(k))
            kernels.push_back(k);

    struct Side
    {
        PvSharedProcessor engine;
        std::vector<HarmonyVoice> voices = std::vector<HarmonyVoice>(2);
        std::vector<float> out;

        explicit Side(const pvkernels::Kernels& kernels)
        {
            engine.prepare(sampleRateHz, hop);
            engine.kernels = &kernels;
            const float shifts[] = {0.37f, -3.0f};
            for (int v = 0; v < 2; ++v)
            {
                auto& voice = voices[(size_t)v];
                voice.prepare(sampleRateHz);
                voice.startVoice(60);
                voice.startDelaySamples = 0;
                voice.waitForSignal = false;
                voice.fadingIn = false;
                voice.gain = 1.0f;
                voice.semitones = shifts[v];
                engine.resetVoiceState(v);
            }
        }

        void process(const float* samples)
        {
            juce::AudioBuffer<float> in(1, hop), bus(2, hop);
            bus.clear();
            in.copyFrom(0, 0, samples, hop);
            engine.processRegion(in, bus, voices, hop);
            out.insert(out.end(), bus.getReadPointer(0), bus.getReadPointer(0) + hop);
        }
    };

    for (const auto kernel : kernels)
        for (const auto& [name, input] : kernelTestSignals())
        {
            const std::string label = std::string(simd::name(kernel)) + ", " + name;
            SCOPED_TRACE(label);

            // Three engines on the same input, one hop per call, so that every call after the
            // first N samples ends with a frame: the scalar reference, a vector engine that
            // starts every frame from the reference's state (what one frame's kernels change),
            // and a vector engine left to run on its own (where those changes lead).
            const auto& levelKernels = pvkernels::levels.pick(kernel);
            Side scalar(plainvoice::kernels), synced(levelKernels), free(levelKernels);

            double worstPhase = 0.0, worstFrequency = 0.0, worstAtan2 = 0.0, worstSinCos = 0.0,
                   worstWrap = 0.0, worstFrame = 0.0, peakOla = 0.0, worstFree = 0.0, peakOut = 0.0;
            std::vector<float> previousPhase((size_t)lastBin + 1, 0.0f);
            for (size_t pos = 0; pos + hop <= input.size(); pos += hop)
            {
                auto& v = synced.engine;
                const auto& s = scalar.engine;
                v.prevPhase = s.prevPhase;
                v.prevMagnitude = s.prevMagnitude;
                v.transientHold = s.transientHold;
                v.voiceStates = s.voiceStates;

                for (auto* side : {&scalar, &synced, &free})
                    side->process(input.data() + pos);
                if (pos + hop < (size_t)frameLength)
                    continue; // no frame yet

                for (int k = 1; k < lastBin; ++k)
                {
                    const auto bin = (size_t)k;
                    // Analysis: the same spectrum, so the same magnitudes; phases within atan2's
                    // rounding; frequencies within that and the plain wrap's rounding, and up to
                    // whole hop rates where a deviation lies at +-pi and either side is right.
                    ASSERT_EQ(v.magnitude[bin], s.magnitude[bin]) << "bin " << k;
                    worstPhase = std::max(worstPhase, (double)std::abs(v.phase[bin] - s.phase[bin]));
                    const double hopRateHz = sampleRateHz / hop;
                    const double df =
                        std::remainder((double)v.trueFrequency[bin] - s.trueFrequency[bin], hopRateHz);
                    worstFrequency = std::max(worstFrequency, std::abs(df));

                    // The kernels themselves on this frame's data, against the C library and the
                    // plain loops.
                    const auto& k8 = levelKernels;
                    float y = s.accSin[bin], x = s.accCos[bin], out = 0.0f;
                    k8.atan2(&y, &x, &out, 1);
                    worstAtan2 = std::max(worstAtan2, (double)std::abs(out - std::atan2(y, x)));

                    float sine = 0.0f, cosine = 0.0f;
                    const float phi = s.lockedPhase[bin];
                    k8.sinCos(&phi, &sine, &cosine, 1);
                    worstSinCos = std::max(worstSinCos, (double)std::max(std::abs(sine - std::sin(phi)),
                                                                         std::abs(cosine - std::cos(phi))));

                    float wrappedTurn = 0.0f;
                    k8.wrapTurn(&phi, &wrappedTurn, 1);
                    const double twoPiTurns = 2.0 * pi * std::floor(phi / (2.0 * pi));
                    ASSERT_EQ(wrappedTurn, static_cast<float>(phi - twoPiTurns)) << "bin " << k;

                    const float d = (s.phase[bin] - previousPhase[bin]) - s.binAdvance[bin];
                    float wrapped = d;
                    k8.wrapHalfTurn(&wrapped, 1);
                    const double turn = 6.2831855f;
                    const auto exact = static_cast<float>(std::remainder((double)d, turn));
                    ASSERT_EQ(std::remainder((double)wrapped - exact, turn), 0.0) << "bin " << k << ", " << d;
                    const double fromLoop =
                        std::remainder((double)wrapped - plainvoice::wrapOneTurnAtATime(d), 2.0 * pi);
                    worstWrap = std::max(worstWrap, std::abs(fromLoop));
                }
                previousPhase = s.phase;

                // One frame's resynthesis from the same state: the overlap-add accumulators.
                for (int voice = 0; voice < 2; ++voice)
                {
                    const auto& a = s.voiceStates[(size_t)voice].olaAccumulator;
                    const auto& b = v.voiceStates[(size_t)voice].olaAccumulator;
                    for (size_t i = 0; i < a.size(); ++i)
                    {
                        worstFrame = std::max(worstFrame, (double)std::abs(a[i] - b[i]));
                        peakOla = std::max(peakOla, (double)std::abs(a[i]));
                    }
                }
            }

            for (size_t i = 0; i < scalar.out.size(); ++i)
            {
                worstFree = std::max(worstFree, (double)std::abs(free.out[i] - scalar.out[i]));
                peakOut = std::max(peakOut, (double)std::abs(scalar.out[i]));
            }
            const auto from = (size_t)frameLength;
            const double levelDb =
                rmsDb(free.out, from, free.out.size()) - rmsDb(scalar.out, from, scalar.out.size());
            EXPECT_LE(worstPhase, atan2Bound);
            EXPECT_LE(worstAtan2, atan2Bound);
            EXPECT_LE(worstSinCos, sinCosBound);
            EXPECT_LE(worstWrap, wrapBound);
            EXPECT_LE(worstFrequency, frequencyBound);
            EXPECT_LE(worstFrame, wrapBound * peakOla);
            EXPECT_NEAR(levelDb, 0.0, 0.01);
            std::cout << "[ kernels ] " << label << ": phase " << worstPhase << " rad, atan2 " << worstAtan2
                      << ", sincos " << worstSinCos << ", wrap vs loop " << worstWrap << " rad, frequency "
                      << worstFrequency << " Hz; one frame " << worstFrame << " of peak " << peakOla
                      << "; free running " << worstFree << " of peak " << peakOut << ", level " << levelDb
                      << " dB\n";
        }
}

// The frame steps after the analysis (peaks and regions, onset, remapping, phase locking) run as
// branch-free passes and runs kept in registers; the plain bin-by-bin steps they replaced
// (tests/reference) must give the same bits: peaks, regions, onset hold, the remapped sums, the
// target peaks and their phases, the locked and the synthesis phases, frame after frame, for the
// kernel test signals and shifts from an octave down to an octave up and the engine's limits.
TEST_F(PvSharedProcessorTest, FrameStepsMatchThePlainOnesToTheBit)
{
    for (const float semitones : {0.37f, -3.0f, 12.0f, -12.0f, 7.02f, 36.0f, -36.0f})
    {
        for (const auto& [name, input] : kernelTestSignals())
        {
            SCOPED_TRACE(testing::Message() << name << ", " << semitones << " semitones");
            prepare(hop);
            startPassThrough(0, semitones);
            const float ratio = std::clamp(std::exp2(semitones / 12.0f), 0.125f, 8.0f);
            auto& state = engine.voiceStates[0];
            int frames = 0;
            for (size_t pos = 0; pos + hop <= input.size(); pos += hop)
            {
                const auto previousMagnitude = engine.prevMagnitude;
                const auto previousHold = engine.transientHold;
                const auto previousSynthPhase = state.synthPhase;

                juce::AudioBuffer<float> in(1, hop), bus(2, hop);
                in.copyFrom(0, 0, input.data() + pos, hop);
                engine.processRegion(in, bus, voices, hop);
                if (pos + hop < (size_t)frameLength)
                    continue; // no frame yet
                ++frames;

                // The engine's results, then the plain steps from the same start on the same
                // analysis.
                const auto peaks = engine.peaks;
                const auto regions = engine.regionPeak;
                const auto hold = engine.transientHold;
                const std::vector<std::vector<float>> sums{
                    engine.accMagnitude, engine.accFrequency, engine.accCos,      engine.accSin,
                    engine.peakPhase,    engine.peakWeight,   engine.lockedPhase, state.synthPhase};
                const auto targets = engine.targetPeakOf;

                engine.prevMagnitude = previousMagnitude;
                engine.transientHold = previousHold;
                state.synthPhase = previousSynthPhase;
                plainvoice::findPeaksAndRegions(engine);
                plainvoice::detectOnset(engine);
                plainvoice::remapSpectrum(engine, ratio);
                plainvoice::lockPhases(engine, state);

                ASSERT_EQ(engine.peaks, peaks) << "frame " << frames;
                ASSERT_EQ(engine.regionPeak, regions) << "frame " << frames;
                ASSERT_EQ(engine.transientHold, hold) << "frame " << frames;
                ASSERT_EQ(engine.targetPeakOf, targets) << "frame " << frames;
                const std::vector<std::vector<float>> plain{
                    engine.accMagnitude, engine.accFrequency, engine.accCos,      engine.accSin,
                    engine.peakPhase,    engine.peakWeight,   engine.lockedPhase, state.synthPhase};
                for (size_t a = 0; a < sums.size(); ++a)
                    for (size_t k = 0; k < sums[a].size(); ++k)
                        ASSERT_EQ(std::memcmp(&sums[a][k], &plain[a][k], sizeof(float)), 0)
                            << "array " << a << ", bin " << k << ", frame " << frames << ": " << sums[a][k]
                            << " against " << plain[a][k];
            }
            EXPECT_GT(frames, 200);
        }
    }
}

TEST_F(PvSharedProcessorTest, OnsetMarksThatFrameAndTheNextAsTransient)
{
    // transientHold after each frame: the first block holds the first N samples, then every block
    // of one hop ends with a frame.
    auto holdsPerFrame = [this](const std::vector<float>& input, int frames)
    {
        std::vector<int> holds;
        std::vector<int> blocks(4, 512);
        blocks.insert(blocks.end(), (size_t)frames, hop);
        size_t pos = 0;
        for (int n : blocks)
        {
            run(std::vector<float>(input.begin() + (long)pos, input.begin() + (long)(pos + (size_t)n)));
            pos += (size_t)n;
            if (pos >= (size_t)frameLength)
                holds.push_back(engine.transientHold);
        }
        return holds;
    };
    auto show = [](const std::vector<int>& v)
    {
        std::ostringstream s;
        for (int x : v)
            s << x << ' ';
        return s.str();
    };

    // A steady tone right after preparation: the first frame follows silence (nothing analysed
    // yet), the second frame is steady.
    startPassThrough(0, 0.0f);
    auto holds = holdsPerFrame(testsignals::sine(440.0, sampleRateHz, 20000, 0.5f), 6);
    EXPECT_EQ(holds, (std::vector<int>{2, 1, 0, 0, 0, 0, 0})) << show(holds);

    // Silence for four frames, then a loud tone arriving in the newest hop of frame 4. While the
    // tone grows into the window by more than 85 % per hop the onset is renewed; once it stops
    // growing, one more transient frame follows and then none.
    prepare(512);
    startPassThrough(0, 0.0f);
    auto input = std::vector<float>(frameLength + 3 * hop, 0.0f);
    const auto tone = testsignals::sine(440.0, sampleRateHz, 20000, 0.8f);
    input.insert(input.end(), tone.begin(), tone.end());
    holds = holdsPerFrame(input, 16);
    SCOPED_TRACE(show(holds));

    ASSERT_EQ(holds.size(), 17u);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(holds[(size_t)f], 0) << "silent frame " << f;
    EXPECT_EQ(holds[4], 2) << "the frame in which the tone appears";
    size_t f = 4;
    while (f < holds.size() && holds[f] == 2)
        ++f;
    ASSERT_LT(f, holds.size() - 1);
    EXPECT_EQ(holds[f], 1) << "one more transient frame after the onset";
    for (++f; f < holds.size(); ++f)
        EXPECT_EQ(holds[f], 0) << "frame " << f;
}

TEST_F(PvSharedProcessorTest, FrameWithoutPeaksPutsEveryBinInItsOwnRegion)
{
    // Silence has no magnitude at all; noise at 1e-10 gives bin magnitudes of about 1e-9, under
    // the 1e-6 a peak needs.
    const unsigned seed = 77;
    SCOPED_TRACE("noise seed " + std::to_string(seed));
    const std::vector<float> inputs[] = {std::vector<float>(frameLength, 0.0f),
                                         noise(frameLength, 1.0e-10f, seed)};

    for (const auto& input : inputs)
    {
        prepare(512);
        startPassThrough(0, 0.0f);
        std::fill(engine.regionPeak.begin(), engine.regionPeak.end(), 5);
        run(input);
        ASSERT_EQ(engine.inputFifoPos, frameLength - hop);
        EXPECT_TRUE(engine.peaks.empty());
        for (int o = 0; o <= lastBin; ++o)
            ASSERT_EQ(engine.regionPeak[(size_t)o], o);
    }
}

TEST_F(PvSharedProcessorTest, EveryBinBelongsToItsNearestPeak)
{
    // Two tones and some noise; a bin equally far from two peaks goes to the lower one, bins
    // outside the outermost peaks to those peaks.
    const unsigned seed = 5;
    SCOPED_TRACE("noise seed " + std::to_string(seed));
    startPassThrough(0, 0.0f);
    const auto input = sum(sum(testsignals::sine(1000.0, sampleRateHz, frameLength, 0.5f),
                               testsignals::sine(6000.0, sampleRateHz, frameLength, 0.3f)),
                           noise(frameLength, 1.0e-3f, seed));
    run(input);

    const auto& peaks = engine.peaks;
    ASSERT_GE(peaks.size(), 2u);
    EXPECT_TRUE(std::find(peaks.begin(), peaks.end(), 46) != peaks.end()) << "1000 Hz is bin 46.4";
    EXPECT_TRUE(std::find(peaks.begin(), peaks.end(), 279) != peaks.end()) << "6000 Hz is bin 278.6";

    for (int o = 0; o <= lastBin; ++o)
    {
        int nearest = peaks.front();
        for (int p : peaks)
            if (std::abs(p - o) < std::abs(nearest - o))
                nearest = p; // ascending order: on a tie the lower peak stays
        ASSERT_EQ(engine.regionPeak[(size_t)o], nearest) << "bin " << o;
    }
}

TEST_F(PvSharedProcessorTest, VoicesDoNotDisturbEachOther)
{
    // The analysis is shared and each voice has its own synthesis state, so a voice's output must
    // not change when another voice runs beside it; a third voice in the list is ignored.
    const unsigned seed = 99;
    SCOPED_TRACE("noise seed " + std::to_string(seed));
    const auto input = sum(testsignals::sine(220.0, sampleRateHz, 20000, 0.4f), noise(20000, 0.1f, seed));

    startPassThrough(0, 3.0f);
    std::vector<float> aloneRaw;
    const auto alone = run(input, {512}, &aloneRaw);

    prepare(512);
    startPassThrough(0, 3.0f);
    startPassThrough(1, -5.0f);
    std::vector<float> pairRaw;
    const auto pair = run(input, {512}, &pairRaw);

    prepare(512);
    voices.resize(3);
    voices[2].prepare(sampleRateHz);
    startPassThrough(0, 3.0f);
    voices[2].startVoice(50);
    voices[2].semitones = -5.0f;
    std::vector<float> listOfThreeRaw;
    const auto listOfThree = run(input, {512}, &listOfThreeRaw);

    EXPECT_EQ(aloneRaw, pairRaw);
    EXPECT_EQ(aloneRaw, listOfThreeRaw);
    EXPECT_EQ(alone, listOfThree);
    EXPECT_NE(alone, pair) << "the second voice does add to the bus";
}

TEST_F(PvSharedProcessorTest, OutputDoesNotDependOnHowTheBlockIsCut)
{
    // Everything runs sample by sample, including the voice's start gate, so any split of the
    // input gives bit-identical output. 2000 exceeds the prepared 512 and is processed in pieces.
    const unsigned seed = 123;
    SCOPED_TRACE("noise seed " + std::to_string(seed));
    const auto input = sum(testsignals::sine(300.0, sampleRateHz, 12000, 0.3f), noise(12000, 0.2f, seed));

    auto render = [&](const std::vector<int>& blocks)
    {
        prepare(512);
        voices[0].startVoice(62);
        voices[0].semitones = -2.5f;
        engine.resetVoiceState(0);
        voices[1].startVoice(70);
        voices[1].semitones = 4.0f;
        engine.resetVoiceState(1);
        return run(input, blocks);
    };

    const auto reference = render({512});
    ASSERT_TRUE(std::any_of(reference.begin(), reference.end(),
                            [](float x) { return !testsupport::exactlyEqual(x, 0.0f); }));
    const std::vector<std::vector<int>> splits = {{1}, {7, 300, 1, 512, 45}, {0, 333, 0, 179}, {2000}, {64}};
    for (const auto& split : splits)
    {
        SCOPED_TRACE("first block " + std::to_string(split.front()));
        EXPECT_EQ(render(split), reference);
    }
}

TEST_F(PvSharedProcessorTest, ResetVoiceStateClearsOnlyThatVoice)
{
    startPassThrough(0, 1.0f);
    startPassThrough(1, -1.0f);
    run(noise(3000, 0.5f, 8));

    const auto keep = engine.voiceStates[0];
    engine.resetVoiceState(1);
    engine.resetVoiceState(2);  // beyond the served voices: ignored
    engine.resetVoiceState(-1); // likewise

    const auto& cleared = engine.voiceStates[1];
    auto allZero = [](const std::vector<float>& v)
    { return std::all_of(v.begin(), v.end(), [](float x) { return testsupport::exactlyEqual(x, 0.0f); }); };
    EXPECT_TRUE(allZero(cleared.synthPhase));
    EXPECT_TRUE(allZero(cleared.olaAccumulator));
    EXPECT_TRUE(allZero(cleared.outputRing));
    EXPECT_EQ(cleared.outWrite + cleared.outRead + cleared.outCount, 0);

    const auto& kept = engine.voiceStates[0];
    EXPECT_EQ(kept.synthPhase, keep.synthPhase);
    EXPECT_EQ(kept.olaAccumulator, keep.olaAccumulator);
    EXPECT_EQ(kept.outWrite, keep.outWrite);
    EXPECT_EQ(kept.outCount, keep.outCount);
    EXPECT_FALSE(allZero(kept.synthPhase));
}

TEST_F(PvSharedProcessorTest, ProcessingKeepsEveryBufferInPlace)
{
    // Not an allocation counter, but the symptom of one: after preparation (and one block that
    // gives each voice its block buffer) no buffer may move or grow, even for full-scale noise,
    // which gives frames with hundreds of peaks.
    const unsigned seed = 31;
    SCOPED_TRACE("noise seed " + std::to_string(seed));
    startPassThrough(0, 5.0f);
    startPassThrough(1, -7.0f);
    run(std::vector<float>(512, 0.0f));

    auto snapshot = [this]
    {
        std::vector<std::pair<const void*, size_t>> s;
        auto add = [&s](const auto& v) { s.emplace_back(v.data(), v.capacity()); };
        for (const auto* v : {&engine.analysisWindow, &engine.olaNorm, &engine.inputFifo, &engine.prevPhase,
                              &engine.phase, &engine.magnitude, &engine.trueFrequency, &engine.prevMagnitude,
                              &engine.accMagnitude, &engine.accFrequency, &engine.accCos, &engine.accSin,
                              &engine.peakPhase, &engine.peakWeight, &engine.lockedPhase, &engine.binAdvance,
                              &engine.kernelScratchA, &engine.kernelScratchB, &engine.voiceRatios})
            add(*v);
        s.emplace_back(engine.fft.get(), 0);
        s.emplace_back(engine.fft->timeData(), 0);
        s.emplace_back(engine.fft->spectrumData(), 0);
        add(engine.regionPeak);
        add(engine.peaks);
        add(engine.targetPeakOf);
        add(engine.activeVoices);
        add(engine.voiceStates);
        add(engine.voiceOutput);
        for (const auto& st : engine.voiceStates)
        {
            add(st.synthPhase);
            add(st.olaAccumulator);
            add(st.outputRing);
        }
        for (const auto& out : engine.voiceOutput)
            add(out);
        for (const auto& v : voices)
            add(v.blockBuffer);
        return s;
    };

    const auto before = snapshot();
    run(noise(40000, 1.0f, seed), {512, 100, 1, 411});
    const size_t mostPeaks = engine.peaks.size(); // the last frame's, typical of noise
    EXPECT_GT(mostPeaks, 200u);
    EXPECT_EQ(snapshot(), before);
}
