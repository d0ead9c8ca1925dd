#pragma once

#include "dsp/MultibandFilter.h"
#include "processor/StageSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Five-band compressor behind one "MBComp" control: a drive of up to +20 dB into five fixed
// soft-knee compressors on Linkwitz-Riley bands, and up to 14 dB less level on the sum, so
// turning it up compresses harder while quiet passages come out up to 6 dB louder.
struct MultibandCompressor
{
    static constexpr int maxChannels = 2;
    static constexpr int numBands = 5;

    struct Band
    {
        double factor; // applied to the band signal itself
        double thresholdDb;
        double kneeDb;
        double ratio;
        double attackMs;
        double releaseMs;
    };

    // Lowest band first; the crossovers are 80, 324, 1262 and 5024 Hz.
    static constexpr std::array<Band, numBands> bands{{
        {0.65, -6.5, 20.0, 4.0, 15.0, 200.0},
        {1.1, -1.6, 20.0, 4.0, 15.0, 200.0},
        {1.0, 0.0, 20.0, 4.9, 0.5, 10.0},
        {1.0, -3.1, 20.0, 7.0, 0.5, 50.0},
        {1.0, -11.8, 28.0, 4.0, 15.0, 200.0},
    }};

    // Samples worked on at a time: the per-sample steps run as passes over this many samples,
    // so that levels and gains go through vector kernels and the envelopes of the five bands run
    // side by side, while the scratch stays in the first-level cache.
    static constexpr int chunkSamples = 256;

    // What the control and the sample rate fix: drive and make-up (stepping with the control at
    // decision steps), and per band the envelope constants and the magnitude below which the
    // level is surely at or below the knee's start.
    struct Settings
    {
        double drive;
        double makeup;
        std::array<double, numBands> attack, release;
        std::array<double, numBands> kneeStartMagnitude;
    };

    double sampleRate = 44100.0;
    StageSettings<Settings> settingsCache;
    MultibandFilter bandSplitter;
    std::array<juce::AudioBuffer<float>, numBands> bandBuffers;
    std::array<std::array<double, numBands>, maxChannels> envelopeDb{}; // 0 or negative

    // Scratch of one chunk, sized by prepare(): per band the driven samples and, in turn, their
    // levels, target reductions, envelopes and gains; the sum of the bands; the summed reduction.
    std::vector<double> drivenScratch, gainScratch, sumScratch, reductionScratch;

    // Sizes the band buffers and the scratch, resets envelopes and asks the splitter for the
    // working crossovers, which it glides to over 8 ms in its first block. Allocates.
    void prepare(double newSampleRate, int numChannels, int maximumBlockSize);

    // Splits buffer (after the de-esser), compresses and sums output channels
    // 0 .. numOutputChannels - 1 in place. Returns the largest mean reduction over the five
    // bands in dB (0 or more). n must not exceed the prepared block size: the splitter grows
    // its scratch buffers for a longer block, so this is not noexcept. Audio thread.
    double process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount);

    // Splits buffer into bandBuffers, restarting the splitter after an overflow.
    void splitIntoBands(const juce::AudioBuffer<float>& buffer);

    // The static curve: output level for an input level, both in dB.
    static double gainComputerDb(const Band& band, double levelDb) noexcept;

    // A driven band magnitude below which the curve surely asks for no reduction: the start of
    // the band's knee, less 1e-9 of it (far more than the logarithm's rounding, far less than any
    // level that matters).
    static double kneeStartMagnitude(const Band& band) noexcept;
};
