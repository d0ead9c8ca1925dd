#include "editor/PluginEditor.h"

KestruneAudioProcessorEditor::KestruneAudioProcessorEditor(KestruneAudioProcessor& processor)
    : AudioProcessorEditor(processor)
    , processorRef(processor)
{
    setSize(736, 474);
}

void KestruneAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff555555));
}
