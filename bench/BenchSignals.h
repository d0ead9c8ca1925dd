#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace benchsignals
{
// A sung 220 Hz vowel: a few harmonics with a slow vibrato, plus a little breath noise. The same
// for every benchmark that measures the whole chain, so their figures compare.
inline std::vector<float> vocalLike(double sampleRate, int length)
{
    std::vector<float> voice(static_cast<size_t>(length));
    juce::Random random(1);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        phase += 2.0 * juce::MathConstants<double>::pi * 220.0 * (1.0 + 0.01 * std::sin(2.0 * 5.5 * t)) /
                 sampleRate;
        voice[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) +
                               0.08 * std::sin(3.0 * phase)) +
            0.01f * (random.nextFloat() - 0.5f);
    }
    return voice;
}
} // namespace benchsignals
