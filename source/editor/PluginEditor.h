#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in window.
class KestruneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KestruneAudioProcessorEditor(KestruneAudioProcessor& processor);
    ~KestruneAudioProcessorEditor() override = default;

    void paint(juce::Graphics& g) override;

private:
    KestruneAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestruneAudioProcessorEditor)
};
