#pragma once

#include "processor/PeakingFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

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

    double sampleRate = 44100.0;
    std::array<ChannelState, maxChannels> channels{};

    // Clears every history and envelope.
    void prepare(double newSampleRate) noexcept;

    // Processes output channels 0 .. numOutputChannels - 1 of buffer in place over n samples
    // (channel index clamped to the buffer's channels) and returns the largest per-channel mean
    // reduction in dB (0 or more). Audio thread.
    double process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept;
};
