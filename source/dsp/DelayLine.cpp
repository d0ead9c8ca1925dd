#include "dsp/DelayLine.h"

#include <algorithm>

void DelayLine::prepare(int numChannels, int newDelaySamples, int maximumBlockSize)
{
    delaySamples = std::max(0, newDelaySamples);
    line.setSize(std::max(1, numChannels), std::max(1, delaySamples + std::max(1, maximumBlockSize)), false,
                 false, true);
    line.clear();
    writePosition = 0;
}

void DelayLine::process(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                        int n) noexcept
{
    const int length = line.getNumSamples();
    const int inputChannels = input.getNumChannels();
    if (n <= 0 || inputChannels <= 0)
        return;

    // When the delay is at least n and the ring holds delay + n samples, nothing read here is
    // written here: both go as runs up to the ring's end. Otherwise sample by sample, each written
    // before it is read, so that a delay of 0 passes the input straight through and a block
    // longer than prepared still comes out right.
    auto copyIntoRing = [length](const float* from, float* ring, int position, int count) noexcept
    {
        const int first = std::min(count, length - position);
        std::copy(from, from + first, ring + position);
        std::copy(from + first, from + count, ring);
    };
    auto copyFromRing = [length](const float* ring, int position, float* to, int count) noexcept
    {
        const int first = std::min(count, length - position);
        std::copy(ring + position, ring + position + first, to);
        std::copy(ring, ring + (count - first), to + first);
    };

    for (int j = 0; j < line.getNumChannels(); ++j)
    {
        const float* in = input.getReadPointer(std::min(j, inputChannels - 1));
        float* samples = line.getWritePointer(j);
        float* out = output.getWritePointer(j);
        int w = writePosition;
        int r = w - delaySamples;
        if (r < 0)
            r += length;
        if (delaySamples >= n && delaySamples + n <= length)
        {
            copyIntoRing(in, samples, w, n);
            copyFromRing(samples, r, out, n);
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            samples[w] = in[i];
            out[i] = samples[r];
            if (++w == length)
                w = 0;
            if (++r == length)
                r = 0;
        }
    }
    writePosition = (writePosition + n) % length;
}
