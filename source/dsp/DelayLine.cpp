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

    for (int j = 0; j < line.getNumChannels(); ++j)
    {
        const float* in = input.getReadPointer(std::min(j, inputChannels - 1));
        float* samples = line.getWritePointer(j);
        float* out = output.getWritePointer(j);
        int w = writePosition;
        int r = w - delaySamples;
        if (r < 0)
            r += length;
        for (int i = 0; i < n; ++i)
        {
            // Written before it is read, so a delay of 0 passes the input straight through.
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
