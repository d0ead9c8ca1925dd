#include "support/TestSignals.h"

#include <cmath>

namespace testsignals
{
std::vector<float> sine(double frequencyHz, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> out(static_cast<size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
        out[static_cast<size_t>(i)] = static_cast<float>(
            amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequencyHz * i / sampleRate));
    return out;
}

double rms(const float* samples, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return end > start ? std::sqrt(sum / (end - start)) : 0.0;
}

double toneLevelDb(const float* samples, int start, int end, double frequencyHz, double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * frequencyHz * i / sampleRate;
        re += samples[i] * std::cos(w);
        im += samples[i] * std::sin(w);
    }
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / (end - start);
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

void fill(juce::AudioBuffer<float>& buffer, const std::vector<float>& mono, int offset)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, mono[static_cast<size_t>(offset + i)]);
}
} // namespace testsignals
