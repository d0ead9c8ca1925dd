#pragma once

#include "dsp/PeakingFilter.h"
#include "processor/StageSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Two-band dynamic equaliser against sibilance at 9.3 and 12 kHz. Boosted detection filters
// drive a hard 100:1 gain computer with a fast attack; the resulting envelopes cut two
// peaking filters at the same frequencies. "deess" raises the detection boost (0..60 dB)
// rather than moving the threshold.
struct DeEsser
{
    static constexpr int maxChannels = 2;

    struct ChannelState
    {
        std::array<peaking::History, 2> sidechain; // parallel detection lanes
        std::array<peaking::History, 2> dynamic;   // cut lanes in series
        std::array<double, 2> envelopeDb{};        // 0 or negative: reduction per lane
    };

    // A detection magnitude below which the curve surely asks for no reduction: the knee's start
    // (-1 dB, 10^(-1/20)) less 1e-9 of it, far more than the logarithm's rounding, far less than
    // any level that matters. A chunk whose detection stays below it needs no logarithm.
    static constexpr double kneeStartMagnitude = 0.8912509381337456 * (1.0 - 1e-9);

    // Samples worked on at a time: the per-sample steps run as passes over this many samples, so
    // that levels, gains and the cut filters' designs go through vector code, while the scratch
    // stays in the first-level cache.
    static constexpr int chunkSamples = 256;

    // Per-sample quantities of one chunk of one channel. Per lane: the detection level and, in
    // turn, its target reduction, its envelope and the cut gain; the cut section's coefficients.
    struct Scratch
    {
        std::vector<double> input; // flushed input samples
        std::array<std::vector<double>, 2> level;
        std::array<std::vector<double>, 2> b0, b1, b2, a2; // a1 equals b1 in this design
    };

    // What the control and the sample rate fix: the detection filters, the cut's fixed parts and
    // the envelope constants.
    struct Settings
    {
        double cosW0[2];
        double cutAlpha[2];
        peaking::Coefficients detection[2];
        bool active[2]; // lanes below the folding limit; the others pass the signal unchanged
        double attack, release;
    };

    double sampleRate = 44100.0;
    std::array<ChannelState, maxChannels> channels{};
    StageSettings<Settings> settingsCache;
    std::array<Scratch, maxChannels> scratch;

    // Clears every history and envelope and sizes the scratch. Allocates.
    void prepare(double newSampleRate);

    // Per-channel sums of the reduction in dB (the mean of the two lanes' envelopes, summed over
    // samples), from which the meter of any stretch of samples follows (meterDb).
    using ReductionSums = std::array<double, maxChannels>;

    // Processes output channels 0 .. numOutputChannels - 1 of buffer in place over n samples
    // (channel index clamped to the buffer's channels) and adds each channel's reduction to
    // reductionSumsDb, sample after sample: a stretch summed in pieces gives the same bits as
    // summed whole. Audio thread.
    void process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount,
                 ReductionSums& reductionSumsDb) noexcept;

    // The meter of numSamples samples whose reduction was summed into sums: the largest
    // per-channel mean reduction in dB, 0 or more (0 for no samples).
    static double meterDb(const ReductionSums& sums, int numSamples) noexcept;
};
