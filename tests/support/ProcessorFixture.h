#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <vector>

// Sets a parameter the way a host does: through its normalised value, notifying listeners.
inline void setParameter(KestruneAudioProcessor& processor, const char* id, float normalisedValue)
{
    processor.parameterTree.getParameter(id)->setValueNotifyingHost(normalisedValue);
}

// The raw (plain) value the audio thread reads for a parameter.
inline float rawValue(KestruneAudioProcessor& processor, const char* id)
{
    return processor.parameterTree.getRawParameterValue(id)->load();
}

inline juce::MemoryBlock saveState(KestruneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Runs a mono signal through both input channels of a processor in blocks of blockSize, the
// last one shorter when the signal ends inside it, as a host would send them. Returns both
// output channels; afterBlock(blockIndex) runs after each block.
inline std::array<std::vector<float>, 2> processMono(KestruneAudioProcessor& processor,
                                                     const std::vector<float>& input, int blockSize,
                                                     const std::function<void(int)>& afterBlock = {})
{
    std::array<std::vector<float>, 2> out;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int index = 0;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(blockSize), ++index)
    {
        const int n =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), input.size() - start));
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input.data() + start, n);
        processor.processBlock(buffer, midi);
        for (size_t ch = 0; ch < 2; ++ch)
            out[ch].insert(out[ch].end(), buffer.getReadPointer(static_cast<int>(ch)),
                           buffer.getReadPointer(static_cast<int>(ch)) + n);
        if (afterBlock)
            afterBlock(index);
    }
    return out;
}
