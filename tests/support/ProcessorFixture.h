#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
