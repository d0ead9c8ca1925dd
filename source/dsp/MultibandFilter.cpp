#include "MultibandFilter.h"

#include "dsp/SimdLevel.h"

#include <algorithm>
#include <cmath>

#if KESTRUNE_SIMD_X86
#include <emmintrin.h>
#endif

namespace
{
constexpr double minimumCrossoverHz = 20.0;
constexpr double maximumCrossoverFraction = 0.49; // of the sample rate
constexpr double minimumCrossoverSpacingHz = 1.0;
constexpr double coefficientFlushThreshold = 1.0e-20;

struct SectionCoefficients
{
    double b0, b1, b2, a1, a2;
};

double flushTiny(double value) noexcept
{
    return std::abs(value) < coefficientFlushThreshold ? 0.0 : value;
}

// Butterworth second-order section (Q = 1/sqrt 2) from the audio EQ cookbook, bilinear transform
// prewarped at the cutoff, so that two in series (Linkwitz-Riley) sit at -6 dB there.
SectionCoefficients designButterworth(double frequency, double sampleRate, bool highPass) noexcept
{
    const double w = (frequency / sampleRate) * 2.0 * juce::MathConstants<double>::pi;
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double alpha = s / 1.414213562373095;
    const double a0 = 1.0 + alpha;

    SectionCoefficients k{};
    if (highPass)
    {
        k.b0 = 0.5 * (1.0 + c) / a0;
        k.b1 = -(1.0 + c) / a0;
    }
    else
    {
        k.b0 = 0.5 * (1.0 - c) / a0;
        k.b1 = (1.0 - c) / a0;
    }
    k.b2 = k.b0;
    k.a1 = -2.0 * c / a0;
    k.a2 = (1.0 - alpha) / a0;

    k.b0 = flushTiny(k.b0);
    k.b1 = flushTiny(k.b1);
    k.b2 = flushTiny(k.b2);
    k.a1 = flushTiny(k.a1);
    k.a2 = flushTiny(k.a2);
    return k;
}

void installCoefficients(std::array<Biquad<double>, 2>& sections, const SectionCoefficients& k,
                         int rampSamples, bool immediate) noexcept
{
    for (auto& section : sections)
    {
        if (immediate || rampSamples == 0)
        {
            // The history is kept: a change of coefficients must not click.
            section.b0 = k.b0;
            section.b1 = k.b1;
            section.b2 = k.b2;
            section.a1 = k.a1;
            section.a2 = k.a2;
            section.rampRemaining = 0;
            continue;
        }

        // Steps start from the coefficients in use, so a glide already under way bends towards
        // the new targets from where it stands instead of jumping.
        const auto ramp = static_cast<double>(rampSamples);
        section.targetB0 = k.b0;
        section.targetB1 = k.b1;
        section.targetB2 = k.b2;
        section.targetA1 = k.a1;
        section.targetA2 = k.a2;
        section.stepB0 = (k.b0 - section.b0) / ramp;
        section.stepB1 = (k.b1 - section.b1) / ramp;
        section.stepB2 = (k.b2 - section.b2) / ramp;
        section.stepA1 = (k.a1 - section.a1) / ramp;
        section.stepA2 = (k.a2 - section.a2) / ramp;
        section.rampRemaining = rampSamples;
    }
}

// One section's coefficients and one channel's history in locals, so that the steady-state loop
// keeps them in registers instead of going through the vectors for every sample.
struct LocalSection
{
    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;

    LocalSection(const Biquad<double>& s, size_t ch) noexcept
        : b0(s.b0)
        , b1(s.b1)
        , b2(s.b2)
        , a1(s.a1)
        , a2(s.a2)
        , x1(s.x1[ch])
        , x2(s.x2[ch])
        , y1(s.y1[ch])
        , y2(s.y2[ch])
    {
    }

    // The step Biquad::processSample takes, so both give identical results.
    double tick(double x) noexcept { return directFormStep(x, b0, b1, b2, a1, a2, x1, x2, y1, y2); }

    void storeHistory(Biquad<double>& s, size_t ch) const noexcept
    {
        s.x1[ch] = x1;
        s.x2[ch] = x2;
        s.y1[ch] = y1;
        s.y2[ch] = y2;
    }
};

// Runs one crossover over one channel while none of its sections glides: src feeds the LR4
// low-pass into lowOut and the LR4 high-pass into highOut. lowOut may be src itself (each sample
// is read before it is written).
void runStage(MultibandFilter::Stage& stage, int ch, const double* src, double* lowOut, double* highOut,
              int numSamples) noexcept
{
    const auto c = static_cast<size_t>(ch);
    LocalSection la(stage.lowPass[0], c), lb(stage.lowPass[1], c), ha(stage.highPass[0], c),
        hb(stage.highPass[1], c);

    for (int n = 0; n < numSamples; ++n)
    {
        const double x = src[n];
        const double low = lb.tick(la.tick(x));
        const double high = hb.tick(ha.tick(x));
        lowOut[n] = low;
        highOut[n] = high;
    }

    la.storeHistory(stage.lowPass[0], c);
    lb.storeHistory(stage.lowPass[1], c);
    ha.storeHistory(stage.highPass[0], c);
    hb.storeHistory(stage.highPass[1], c);
}

// Runs one crossover over the first numFrames frames of a glide: each frame steps every section's
// coefficients once, then every channel filters its sample with them.
template <typename Source, typename Low, typename High>
void runStageGliding(MultibandFilter::Stage& stage, int numChannels, Source source, Low lowOut, High highOut,
                     int numFrames) noexcept
{
    auto& lpA = stage.lowPass[0];
    auto& lpB = stage.lowPass[1];
    auto& hpA = stage.highPass[0];
    auto& hpB = stage.highPass[1];

    for (int n = 0; n < numFrames; ++n)
    {
        for (auto* section : {&lpA, &lpB, &hpA, &hpB})
            section->advanceGlide();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double x = source(ch)[n];
            const double low = lpB.filterSample(ch, lpA.filterSample(ch, x));
            const double high = hpB.filterSample(ch, hpA.filterSample(ch, x));
            lowOut(ch)[n] = low;
            highOut(ch)[n] = high;
        }
    }
}

// Two channels side by side, one in each lane of a pair: each lane does exactly the scalar
// arithmetic, so a pair gives the same bits as the two channels one after the other. On x86-64 a
// pair is an SSE2 register (the baseline, so there is no level to choose); elsewhere the lanes are
// written out for the compiler to keep in one.
#if KESTRUNE_SIMD_X86
struct DoublePair
{
    __m128d v;

    DoublePair(double a, double b) noexcept
        : v(_mm_set_pd(b, a))
    {
    }
    explicit DoublePair(__m128d value) noexcept
        : v(value)
    {
    }
    double lane(int i) const noexcept
    {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, v);
        return lanes[i];
    }
    friend DoublePair operator+(DoublePair a, DoublePair b) noexcept
    {
        return DoublePair(_mm_add_pd(a.v, b.v));
    }
    friend DoublePair operator-(DoublePair a, DoublePair b) noexcept
    {
        return DoublePair(_mm_sub_pd(a.v, b.v));
    }
    friend DoublePair operator*(DoublePair a, DoublePair b) noexcept
    {
        return DoublePair(_mm_mul_pd(a.v, b.v));
    }
};
#else
struct DoublePair
{
    double l[2];

    DoublePair(double a, double b) noexcept
        : l{a, b}
    {
    }
    double lane(int i) const noexcept { return l[i]; }
    friend DoublePair operator+(DoublePair a, DoublePair b) noexcept
    {
        return {a.l[0] + b.l[0], a.l[1] + b.l[1]};
    }
    friend DoublePair operator-(DoublePair a, DoublePair b) noexcept
    {
        return {a.l[0] - b.l[0], a.l[1] - b.l[1]};
    }
    friend DoublePair operator*(DoublePair a, DoublePair b) noexcept
    {
        return {a.l[0] * b.l[0], a.l[1] * b.l[1]};
    }
};
#endif

struct PairedSection
{
    DoublePair b0, b1, b2, a1, a2;
    DoublePair x1, x2, y1, y2;

    PairedSection(const Biquad<double>& s, size_t ch) noexcept
        : b0(s.b0, s.b0)
        , b1(s.b1, s.b1)
        , b2(s.b2, s.b2)
        , a1(s.a1, s.a1)
        , a2(s.a2, s.a2)
        , x1(s.x1[ch], s.x1[ch + 1])
        , x2(s.x2[ch], s.x2[ch + 1])
        , y1(s.y1[ch], s.y1[ch + 1])
        , y2(s.y2[ch], s.y2[ch + 1])
    {
    }

    DoublePair tick(DoublePair x) noexcept { return directFormStep(x, b0, b1, b2, a1, a2, x1, x2, y1, y2); }

    void storeHistory(Biquad<double>& s, size_t ch) const noexcept
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            const auto c = ch + static_cast<size_t>(lane);
            s.x1[c] = x1.lane(lane);
            s.x2[c] = x2.lane(lane);
            s.y1[c] = y1.lane(lane);
            s.y2[c] = y2.lane(lane);
        }
    }
};

// Channels ch and ch + 1 of one crossover at once, while none of the stage's sections glides.
void runStagePair(MultibandFilter::Stage& stage, int ch, const double* const src[2], double* const lowOut[2],
                  double* const highOut[2], int numSamples) noexcept
{
    const auto c = static_cast<size_t>(ch);
    PairedSection la(stage.lowPass[0], c), lb(stage.lowPass[1], c), ha(stage.highPass[0], c),
        hb(stage.highPass[1], c);

    for (int n = 0; n < numSamples; ++n)
    {
        const DoublePair x(src[0][n], src[1][n]);
        const DoublePair low = lb.tick(la.tick(x));
        const DoublePair high = hb.tick(ha.tick(x));
        lowOut[0][n] = low.lane(0);
        lowOut[1][n] = low.lane(1);
        highOut[0][n] = high.lane(0);
        highOut[1][n] = high.lane(1);
    }

    la.storeHistory(stage.lowPass[0], c);
    lb.storeHistory(stage.lowPass[1], c);
    ha.storeHistory(stage.highPass[0], c);
    hb.storeHistory(stage.highPass[1], c);
}

bool isGliding(const MultibandFilter::Stage& stage) noexcept
{
    return stage.lowPass[0].rampRemaining > 0 || stage.lowPass[1].rampRemaining > 0 ||
           stage.highPass[0].rampRemaining > 0 || stage.highPass[1].rampRemaining > 0;
}

int historyChannels(const MultibandFilter& filter) noexcept
{
    return static_cast<int>(filter.stages[0].lowPass[0].x1.size());
}
} // namespace

void MultibandFilter::prepare(double newSampleRate, int numChannels, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    maxChannels = std::max(0, numChannels);
    maxSamples = std::max(1, maximumBlockSize);

    for (auto& stage : stages)
    {
        for (auto* sections : {&stage.lowPass, &stage.highPass})
        {
            for (auto& section : *sections)
            {
                section.x1.assign((size_t)maxChannels, 0.0);
                section.x2.assign((size_t)maxChannels, 0.0);
                section.y1.assign((size_t)maxChannels, 0.0);
                section.y2.assign((size_t)maxChannels, 0.0);
                section.rampRemaining = 0;
            }
        }
    }

    inputScratch.setSize(maxChannels, maxSamples);
    for (auto& band : bandScratch)
        band.setSize(maxChannels, maxSamples);

    smoothingMs = 10.0;
    setCrossovers(200.0, 800.0, 2500.0, 6000.0);
    applyPending(true);
}

void MultibandFilter::setCrossovers(double f0, double f1, double f2, double f3) noexcept
{
    pendingCrossovers[0] = f0;
    pendingCrossovers[1] = f1;
    pendingCrossovers[2] = f2;
    pendingCrossovers[3] = f3;
    pendingChange = true;
}

void MultibandFilter::setSmoothingMs(double milliseconds) noexcept
{
    smoothingMs = milliseconds;
}

void MultibandFilter::applyPending(bool immediate) noexcept
{
    if (!immediate && !pendingChange)
        return;

    double f[numCrossovers];
    std::copy(std::begin(pendingCrossovers), std::end(pendingCrossovers), std::begin(f));
    pendingChange = false;

    const double upperLimit = maximumCrossoverFraction * sampleRate;
    for (auto& value : f)
    {
        // NaN counts as too low: a non-number must not reach the filter design.
        if (!(value >= minimumCrossoverHz))
            value = minimumCrossoverHz;
        else
            value = std::min(value, upperLimit);
    }

    std::sort(std::begin(f), std::end(f));

    // Spreading may push the top crossovers past the upper limit again; they are left there on
    // purpose, as the bands must stay distinct.
    for (int i = 1; i < numCrossovers; ++i)
        if (f[i] <= f[i - 1] + minimumCrossoverSpacingHz)
            f[i] = f[i - 1] + minimumCrossoverSpacingHz;

    std::copy(std::begin(f), std::end(f), std::begin(crossovers));

    int rampSamples = 0;
    if (smoothingMs > 0.0)
        rampSamples = std::max(1, static_cast<int>(std::round(smoothingMs * 0.001 * sampleRate)));

    for (int i = 0; i < numCrossovers; ++i)
    {
        rebuildLR4LP(stages[(size_t)i].lowPass, crossovers[i], rampSamples, immediate);
        rebuildLR4HP(stages[(size_t)i].highPass, crossovers[i], rampSamples, immediate);
    }
}

void MultibandFilter::processSplit(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& band0,
                                   juce::AudioBuffer<float>& band1, juce::AudioBuffer<float>& band2,
                                   juce::AudioBuffer<float>& band3, juce::AudioBuffer<float>& band4)
{
    applyPending(false);

    // More channels than prepared would index past the histories; the chain never does that.
    jassert(input.getNumChannels() <= maxChannels);
    const int numChannels = std::min({input.getNumChannels(), maxChannels, historyChannels(*this)});
    const int numSamples = input.getNumSamples();

    // The one allocation on the audio thread: a block longer than any before. The scratch
    // buffers only ever grow.
    if (numSamples > maxSamples)
    {
        maxSamples = numSamples;
        inputScratch.setSize(maxChannels, maxSamples);
        for (auto& band : bandScratch)
            band.setSize(maxChannels, maxSamples);
    }

    if (numChannels <= 0 || numSamples <= 0)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* src = input.getReadPointer(ch);
        double* dst = inputScratch.getWritePointer(ch);
        for (int n = 0; n < numSamples; ++n)
            dst[n] = static_cast<double>(src[n]);
    }

    // Views of exactly C x N samples of the scratch buffers: they refer to the existing memory
    // and hold their channel pointers inline, so building them does not allocate.
    juce::AudioBuffer<double> inputView(inputScratch.getArrayOfWritePointers(), numChannels, numSamples);
    std::array<juce::AudioBuffer<double>, numBands> bandViews{
        juce::AudioBuffer<double>(bandScratch[0].getArrayOfWritePointers(), numChannels, numSamples),
        juce::AudioBuffer<double>(bandScratch[1].getArrayOfWritePointers(), numChannels, numSamples),
        juce::AudioBuffer<double>(bandScratch[2].getArrayOfWritePointers(), numChannels, numSamples),
        juce::AudioBuffer<double>(bandScratch[3].getArrayOfWritePointers(), numChannels, numSamples),
        juce::AudioBuffer<double>(bandScratch[4].getArrayOfWritePointers(), numChannels, numSamples)};

    processSplitCore(inputView, bandViews[0], bandViews[1], bandViews[2], bandViews[3], bandViews[4]);

    juce::AudioBuffer<float>* outputs[numBands] = {&band0, &band1, &band2, &band3, &band4};
    for (int b = 0; b < numBands; ++b)
    {
        // A band buffer smaller than the block breaks the caller's side of the contract; it gets
        // what fits rather than a write past its end.
        jassert(outputs[b]->getNumChannels() >= numChannels && outputs[b]->getNumSamples() >= numSamples);
        const int channelsToWrite = std::min(numChannels, outputs[b]->getNumChannels());
        const int samplesToWrite = std::min(numSamples, outputs[b]->getNumSamples());
        for (int ch = 0; ch < channelsToWrite; ++ch)
        {
            const double* src = bandViews[(size_t)b].getReadPointer(ch);
            float* dst = outputs[b]->getWritePointer(ch);
            for (int n = 0; n < samplesToWrite; ++n)
                dst[n] = static_cast<float>(src[n]);
        }
    }
}

void MultibandFilter::processSplitCore(const juce::AudioBuffer<double>& input,
                                       juce::AudioBuffer<double>& band0, juce::AudioBuffer<double>& band1,
                                       juce::AudioBuffer<double>& band2, juce::AudioBuffer<double>& band3,
                                       juce::AudioBuffer<double>& band4) noexcept
{
    const int numChannels = std::min(input.getNumChannels(), historyChannels(*this));
    const int numSamples = input.getNumSamples();
    juce::AudioBuffer<double>* bands[numBands] = {&band0, &band1, &band2, &band3, &band4};

    // Crossover by crossover: each one only needs the previous one's high-pass output, which it
    // finds parked in its own low band (and overwrites with its low-pass output).
    for (int i = 0; i < numCrossovers; ++i)
    {
        auto& stage = stages[(size_t)i];
        auto source = [&](int ch)
        { return i == 0 ? input.getReadPointer(ch) : bands[i]->getReadPointer(ch); };
        auto low = [&](int ch) { return bands[i]->getWritePointer(ch); };
        auto high = [&](int ch) { return bands[i + 1]->getWritePointer(ch); };

        // While a glide lasts, frame by frame; the rest of the block with steady coefficients.
        int done = 0;
        if (isGliding(stage))
        {
            const int longestRamp =
                std::max({stage.lowPass[0].rampRemaining, stage.lowPass[1].rampRemaining,
                          stage.highPass[0].rampRemaining, stage.highPass[1].rampRemaining});
            done = std::min(numSamples, longestRamp);
            // Past the longest glide every section has landed on its targets.
            runStageGliding(stage, numChannels, source, low, high, done);
        }
        if (done == numSamples)
            continue;

        const int remaining = numSamples - done;
        int ch = 0;
        for (; ch + 1 < numChannels; ch += 2)
        {
            const double* src[2] = {source(ch) + done, source(ch + 1) + done};
            double* lows[2] = {low(ch) + done, low(ch + 1) + done};
            double* highs[2] = {high(ch) + done, high(ch + 1) + done};
            runStagePair(stage, ch, src, lows, highs, remaining);
        }
        for (; ch < numChannels; ++ch)
            runStage(stage, ch, source(ch) + done, low(ch) + done, high(ch) + done, remaining);
    }
}

void MultibandFilter::rebuildLR4LP(std::array<Biquad<double>, 2>& sections, double frequency, int rampSamples,
                                   bool immediate) noexcept
{
    installCoefficients(sections, designButterworth(frequency, sampleRate, false), rampSamples, immediate);
}

void MultibandFilter::rebuildLR4HP(std::array<Biquad<double>, 2>& sections, double frequency, int rampSamples,
                                   bool immediate) noexcept
{
    installCoefficients(sections, designButterworth(frequency, sampleRate, true), rampSamples, immediate);
}

void MultibandFilter::recoverFromOverflow() noexcept
{
    const auto finite = [](const std::vector<double>& values)
    {
        for (const double v : values)
            if (!std::isfinite(v))
                return false;
        return true;
    };

    bool healthy = true;
    for (const auto& stage : stages)
        for (const auto* sections : {&stage.lowPass, &stage.highPass})
            for (const auto& section : *sections)
                healthy = healthy && finite(section.y1) && finite(section.y2);

    if (!healthy)
        for (auto& stage : stages)
            for (auto* sections : {&stage.lowPass, &stage.highPass})
                for (auto& section : *sections)
                    for (auto* history : {&section.x1, &section.x2, &section.y1, &section.y2})
                        std::fill(history->begin(), history->end(), 0.0);
}
