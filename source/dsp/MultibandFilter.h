#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

// One Direct Form I step: y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, summed in this order, then
// the histories move on. Every copy of a section's loop (one channel, two channels side by side)
// takes its step from here, so all of them give the same bits.
template <typename T>
inline T directFormStep(T x, T b0, T b1, T b2, T a1, T a2, T& x1, T& x2, T& y1, T& y2) noexcept
{
    const T y = ((b0 * x + b1 * x1) + b2 * x2) - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// One second-order section in Direct Form I (a0 normalised to 1) whose coefficients can glide
// linearly towards new targets. The coefficients are shared by every channel; only the history is
// kept per channel.
template <typename T>
struct Biquad
{
    // Coefficients in use: y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2.
    T b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // Coefficients at the end of the current glide.
    T targetB0 = 0, targetB1 = 0, targetB2 = 0, targetA1 = 0, targetA2 = 0;

    // Amount added to each coefficient for every sample processed during a glide.
    T stepB0 = 0, stepB1 = 0, stepB2 = 0, stepA1 = 0, stepA2 = 0;

    // Samples left in the glide; 0 = no glide.
    int32_t rampRemaining = 0;

    // Per-channel history, indexed by channel: previous input, the one before, previous output,
    // the one before.
    std::vector<T> x1, x2, y1, y2;

    // Advances the glide by one step (whatever the channel) and filters one sample of channel ch.
    // Audio thread; ch must be below the size of the history vectors.
    T processSample(int ch, T x) noexcept
    {
        advanceGlide();
        return filterSample(ch, x);
    }

    // Filters one sample of channel ch with the coefficients in use, leaving the glide as it is.
    T filterSample(int ch, T x) noexcept
    {
        const auto c = (size_t)ch;
        return directFormStep(x, b0, b1, b2, a1, a2, x1[c], x2[c], y1[c], y2[c]);
    }

    // Moves the coefficients one step along the glide, if one is under way.
    void advanceGlide() noexcept
    {
        if (rampRemaining <= 0)
            return;

        b0 += stepB0;
        b1 += stepB1;
        b2 += stepB2;
        a1 += stepA1;
        a2 += stepA2;

        // Accumulated steps drift by rounding; landing exactly on the targets keeps a finished
        // glide identical to an immediate change.
        if (--rampRemaining == 0)
            snapToTargets();
    }

    void snapToTargets() noexcept
    {
        b0 = targetB0;
        b1 = targetB1;
        b2 = targetB2;
        a1 = targetA1;
        a2 = targetA2;
    }
};

// Five-band stereo splitter built from a cascade of fourth-order Linkwitz-Riley crossovers (each a
// pair of identical Butterworth sections). Takes float blocks, filters in double. Crossover
// requests wait until the next block and then glide over smoothingMs, one step per sample frame:
// every channel filters a frame with the same coefficients, so the channels stay alike and the
// glide runs the same course however the stream is cut into blocks.
//
// Only prepare() allocates, and processSplit() when a block is longer than any seen before.
// Everything else is meant for the audio thread.
struct MultibandFilter
{
    // One crossover: an LR4 low-pass and an LR4 high-pass, each section A feeding section B.
    struct Stage
    {
        std::array<Biquad<double>, 2> lowPass;
        std::array<Biquad<double>, 2> highPass;
    };

    static constexpr int numCrossovers = 4;
    static constexpr int numBands = numCrossovers + 1;

    double sampleRate = 44100.0; // Hz
    int32_t maxChannels = 2;     // channels held by the histories and scratch buffers
    int32_t maxSamples = 512;    // longest block the scratch buffers hold
    double pendingCrossovers[numCrossovers] = {200.0, 800.0, 2500.0, 6000.0}; // Hz, any order
    bool pendingChange = true;
    double smoothingMs = 10.0; // glide time for crossover changes; <= 0 = no glide
    double crossovers[numCrossovers] = {200.0, 800.0, 2500.0, 6000.0}; // Hz in use, ascending
    std::array<Stage, numCrossovers> stages;
    juce::AudioBuffer<double> inputScratch;
    std::array<juce::AudioBuffer<double>, numBands> bandScratch;

    // Sizes histories and scratch buffers and puts the default crossovers in force without a
    // glide. Allocates. Not while a block is being processed.
    void prepare(double newSampleRate, int numChannels, int maximumBlockSize);

    // Requests new crossover frequencies (Hz, any order); they are applied at the next block.
    void setCrossovers(double f0, double f1, double f2, double f3) noexcept;

    // Glide time used the next time pending crossovers are applied.
    void setSmoothingMs(double milliseconds) noexcept;

    // Applies the pending crossovers: always when immediate (and then without a glide), otherwise
    // only if a request is waiting.
    void applyPending(bool immediate) noexcept;

    // Splits the input into five bands, band0 lowest. Each band buffer needs at least the input's
    // channels and samples; only those are written. Audio thread.
    void processSplit(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& band0,
                      juce::AudioBuffer<float>& band1, juce::AudioBuffer<float>& band2,
                      juce::AudioBuffer<float>& band3, juce::AudioBuffer<float>& band4);

    // The double-precision cascade over the input's channels and samples. The band buffers need at
    // least as many channels and samples; the input may alias none of them.
    void processSplitCore(const juce::AudioBuffer<double>& input, juce::AudioBuffer<double>& band0,
                          juce::AudioBuffer<double>& band1, juce::AudioBuffer<double>& band2,
                          juce::AudioBuffer<double>& band3, juce::AudioBuffer<double>& band4) noexcept;

    // Samples near the top of the float range can overflow inside the cascade, and a
    // non-finite history would silence the bands until the next preparation: when any section's
    // output history is not finite, every history restarts from silence. Audio thread.
    void recoverFromOverflow() noexcept;

    // Designs the Butterworth low-pass (or high-pass) section for frequency Hz at sampleRate and
    // gives it to both sections, at once or as a glide of rampSamples.
    void rebuildLR4LP(std::array<Biquad<double>, 2>& sections, double frequency, int rampSamples,
                      bool immediate) noexcept;
    void rebuildLR4HP(std::array<Biquad<double>, 2>& sections, double frequency, int rampSamples,
                      bool immediate) noexcept;
};
