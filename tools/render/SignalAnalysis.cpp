#include "SignalAnalysis.h"

#include <cmath>
#include <limits>

namespace
{
// About 93 ms per frame at any rate: 4096 points at 44.1 and 48 kHz, fine enough to separate
// the harmonics of a low voice.
int fftOrderFor(double sampleRate)
{
    const int order = static_cast<int>(std::lround(std::log2(std::max(1.0, sampleRate * 0.093))));
    return juce::jlimit(8, 16, order);
}

double toDb(double magnitude)
{
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}
} // namespace

SignalAnalysis::SignalAnalysis(double rate, int channels, juce::int64 expected, int envelopeColumns)
    : envelopeMin(static_cast<size_t>(std::max(0, envelopeColumns)), std::numeric_limits<float>::max())
    , envelopeMax(static_cast<size_t>(std::max(0, envelopeColumns)), std::numeric_limits<float>::lowest())
    , sampleRate(rate)
    , numChannels(channels)
    , expectedSamples(expected)
    , fft(fftOrderFor(rate))
    , frameSize(fft.getSize())
    , window(static_cast<size_t>(frameSize))
    , scratch(static_cast<size_t>(2 * frameSize))
    , pending(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frameSize)))
    , powerSum(static_cast<size_t>(frameSize / 2 + 1), 0.0)
{
    // Hann window (periodic), half-overlapped frames: every sample is weighted equally overall.
    for (int i = 0; i < frameSize; ++i)
        window[static_cast<size_t>(i)] =
            0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * static_cast<float>(i) / frameSize);
    spectrumBinHz = sampleRate / frameSize;
}

void SignalAnalysis::add(const juce::AudioBuffer<float>& buffer, int start, int count)
{
    const int columns = static_cast<int>(envelopeMin.size());
    for (int i = 0; i < count; ++i)
    {
        const juce::int64 index = samplesSeen + i;
        const auto column = expectedSamples > 0 ? static_cast<size_t>(juce::jlimit<juce::int64>(
                                                      0, columns - 1, index * columns / expectedSamples))
                                                : size_t{0};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = buffer.getSample(ch, start + i);
            peak = std::max(peak, std::abs(x));
            sumOfSquares += static_cast<double>(x) * x;
            if (columns > 0)
            {
                envelopeMin[column] = std::min(envelopeMin[column], x);
                envelopeMax[column] = std::max(envelopeMax[column], x);
            }
            pending[static_cast<size_t>(ch)][static_cast<size_t>(pendingFill)] = x;
        }

        if (++pendingFill == frameSize)
        {
            for (const auto& frame : pending)
                analyseFrame(frame.data());
            ++framesAnalysed;

            // Half overlap: the frame's second half starts the next one.
            for (auto& frame : pending)
                std::copy(frame.begin() + frameSize / 2, frame.end(), frame.begin());
            pendingFill = frameSize / 2;
        }
    }
    samplesSeen += count;
}

void SignalAnalysis::finish()
{
    if (framesAnalysed == 0 && samplesSeen > 0)
    {
        for (auto& frame : pending)
        {
            std::fill(frame.begin() + pendingFill, frame.end(), 0.0f);
            analyseFrame(frame.data());
        }
        framesAnalysed = 1;
    }

    spectrumDb.assign(powerSum.size(), -200.0f);
    const double frames = static_cast<double>(framesAnalysed) * numChannels;
    if (frames > 0.0)
        for (size_t k = 0; k < powerSum.size(); ++k)
            spectrumDb[k] = static_cast<float>(10.0 * std::log10(powerSum[k] / frames + 1e-20));
}

void SignalAnalysis::analyseFrame(const float* frame)
{
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    for (int i = 0; i < frameSize; ++i)
        scratch[static_cast<size_t>(i)] = frame[i] * window[static_cast<size_t>(i)];
    fft.performFrequencyOnlyForwardTransform(scratch.data(), true);

    // A sine of amplitude A peaks at A * N / 4 through a Hann window: scale that to A.
    const double scale = 4.0 / frameSize;
    for (size_t k = 0; k < powerSum.size(); ++k)
    {
        const double magnitude = scratch[k] * scale;
        powerSum[k] += magnitude * magnitude;
    }
}

double SignalAnalysis::getPeakDb() const
{
    return toDb(peak);
}

double SignalAnalysis::getRmsDb() const
{
    const double count = static_cast<double>(samplesSeen) * numChannels;
    return count > 0.0 ? toDb(std::sqrt(sumOfSquares / count)) : -std::numeric_limits<double>::infinity();
}
