#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A fixed delay for a few channels: every output sample is the input of delaySamples samples
// earlier, silence for the first delaySamples after prepare(), however the stream is cut into
// blocks. The line holds delaySamples + the longest block, so a block's samples go in and out as
// runs; a longer block is taken sample by sample.
struct DelayLine
{
    juce::AudioBuffer<float> line;
    int writePosition = 0;
    int delaySamples = 0;

    // Sizes the line and clears it. Allocates; call while processing is stopped.
    void prepare(int numChannels, int newDelaySamples, int maximumBlockSize);

    // Delays n samples of input into output: output channel j takes input channel
    // min(j, input channels - 1). output needs the line's channels and n samples. Audio thread.
    void process(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int n) noexcept;
};
