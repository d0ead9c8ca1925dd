#pragma once

#include "FactoryPresets.h"

#include <juce_core/juce_core.h>

#include <vector>

// The files hosts load presets from, made from the plug-in's own saved state, so that a preset
// restores exactly as a saved project does. Message thread (the state is written by a processor).
namespace PresetFiles
{
// The saved state a processor holding these values writes: the very block a host stores.
juce::MemoryBlock pluginState(const std::vector<PresetValue>& values);

//==============================================================================
// VST3

// The VST3 component's class ID as preset files and hosts write it: 32 hexadecimal digits.
juce::String vst3ClassId();

// What the plug-in's VST3 component writes as its state for a given saved state: the framework's
// wrapper follows the block with a trailer of its own (the host bypass, off).
juce::MemoryBlock vst3ComponentState(const juce::MemoryBlock& pluginState);

// A standard .vstpreset file: header with the class ID, the component state chunk, the (empty)
// controller state chunk and the chunk list.
juce::MemoryBlock vst3PresetFile(const juce::MemoryBlock& componentState);

// The component state chunk of a .vstpreset file; empty when the file is not one.
juce::MemoryBlock vst3ComponentStateOf(const juce::MemoryBlock& presetFile);

// Writes "<name>.vstpreset" for every factory preset into folder, after removing the preset
// files a build of an older table left there. Returns an error message, or empty.
juce::String writeVst3Presets(const juce::File& folder);

//==============================================================================
// LV2

// The preset's URI, under the plug-in's own.
juce::String lv2PresetUri(const juce::String& slug);

// One pset:Preset in Turtle (with the prefixes lv2:, pset:, rdfs:, state: and xsd: declared by
// the file): its label and comment, every value as a property of the plug-in's parameter, and the
// saved state the plug-in restores from (its state string).
juce::String lv2PresetTurtle(const juce::String& uri, const juce::String& label, const juce::String& comment,
                             const std::vector<PresetValue>& values, const juce::MemoryBlock& pluginState);

// The prefixes lv2PresetTurtle uses, for the head of a file.
juce::String lv2Prefixes();

// Adds the factory presets to a built bundle: their descriptions in presets.ttl and an entry
// each in manifest.ttl, where hosts look for them. Run after the framework has written the
// manifest; running it again changes nothing. Returns an error message, or empty.
juce::String addLv2Presets(const juce::File& bundle);
} // namespace PresetFiles
