#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// True when samples 0 .. numSamples - 1 of every channel are finite. Each sample is judged on
// its own: a block's maximum and minimum skip NaN, so a NaN in the last sample would pass them.
inline bool allFinite(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    int finite = 1;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer(c);
        for (int i = 0; i < numSamples; ++i)
            finite &= static_cast<int>(std::isfinite(samples[i]));
    }
    return finite != 0;
}
