#pragma once

#include "dsp/PeakingFilter.h"
#include "processor/ParameterLaws.h"
#include "processor/StageSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Static presence and air equaliser: half-octave peaks at 6 kHz and 14 kHz, the upper one at
// four fifths of the lower one's gain. "top" 0.5 is transparent; 0 and 1 give -10 and +10 dB.
struct TopStage
{
    static constexpr int maxChannels = 2;

    // What the control and the sample rate fix: both sections' designs, and which lanes run.
    struct Settings
    {
        peaking::Coefficients lane[2];
        bool active[2];
    };

    double sampleRate = 44100.0;
    std::array<std::array<peaking::History, 2>, maxChannels> histories{};
    StageSettings<Settings> settingsCache;

    void prepare(double newSampleRate) noexcept;

    // Processes output channels 0 .. numOutputChannels - 1 of buffer in place. Audio thread.
    void process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept;

    // Gain of the 6 kHz peak in dB for a "top" value (ParameterLaws::topGain).
    static float presenceGainDb(float amount) noexcept
    {
        return static_cast<float>(ParameterLaws::topGain.toDisplay(amount));
    }
};
