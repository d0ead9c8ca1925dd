#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A fixed delay for a few channels: every output sample is the input of delaySamples samples
// earlier, silence for the first delaySamples after prepare(). Samples are written and read one
// at a time, so the result does not depend on how the stream is cut into blocks, and a line of
// delaySamples + 1 samples would do for any block; it holds delaySamples + the longest block.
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
