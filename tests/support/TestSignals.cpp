#include "support/TestSignals.h"

#include <cmath>
#include <iterator>
#include <random>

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

std::vector<float> noise(int numSamples, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> out(static_cast<size_t>(numSamples));
    for (auto& x : out)
        x = uniform(rng);
    return out;
}

std::vector<float> sungPhrase(double sampleRate, int numSamples)
{
    // Notes in Hz and their lengths in seconds; 0 Hz is a breath with a burst of hiss.
    struct Note
    {
        double hz;
        double seconds;
    };
    const Note notes[] = {{196.0, 0.45}, {220.0, 0.3}, {0.0, 0.12},  {247.0, 0.5}, {233.0, 0.35},
                          {0.0, 0.1},    {294.0, 0.6}, {262.0, 0.4}, {0.0, 0.15},  {175.0, 0.5}};
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    std::vector<float> out(static_cast<size_t>(numSamples), 0.0f);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> hiss(-1.0, 1.0);
    double phase = 0.0, hz = notes[0].hz, t = 0.0;
    size_t note = 0;
    double noteEnd = notes[0].seconds;
    for (int i = 0; i < numSamples; ++i, t += 1.0 / sampleRate)
    {
        if (t >= noteEnd)
        {
            note = (note + 1) % std::size(notes);
            noteEnd = t + notes[note].seconds;
        }
        const double target = notes[note].hz;
        double sample = 0.0;
        if (target > 0.0)
        {
            // Glide into the note over about 30 ms, with a 5.5 Hz vibrato of a third of a semitone.
            hz += (target - hz) * (1.0 - std::exp(-1.0 / (0.03 * sampleRate)));
            const double vibrato = std::pow(2.0, std::sin(twoPi * 5.5 * t) / 36.0);
            phase += twoPi * hz * vibrato / sampleRate;
            sample = 0.3 * (std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.3 * std::sin(3.0 * phase) +
                            0.15 * std::sin(5.0 * phase));
        }
        else
        {
            sample = 0.08 * hiss(rng);
        }
        out[static_cast<size_t>(i)] = static_cast<float>(sample);
    }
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
