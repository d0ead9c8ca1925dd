#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The factory presets: named starting points for common material. This table is the only place
// their values are written down; the LV2 bundle's presets, the VST3 preset files and the
// renderer's --preset are all made from it when the product is built.
struct FactoryPreset
{
    const char* name; // as hosts list it; also the renderer's --preset name
    // A value for every parameter, in the unit of the pedal's read-out. The switch is always on:
    // a preset that loads switched off would sound like no preset at all.
    float deessPercent;
    float compPercent;
    float topDb;
    float pitchFollowMs;
    float inputDb;
    float mainDb;
    float unisonPercent;
    const char* purpose; // one line on the material it suits
};

// One parameter's value as the parameter stores it: normalised and on its step.
struct PresetValue
{
    juce::String id;
    float value;
};

namespace FactoryPresets
{
// Every preset, in the order hosts and the renderer list them.
const std::vector<FactoryPreset>& all();

// The preset a name stands for: letter case, spaces, hyphens and underscores do not matter, so
// "Pop Lead", "pop-lead" and "POP_LEAD" are the same. nullptr when there is none.
const FactoryPreset* find(const juce::String& name);

// The preset's value for each of the eight parameters in host order ("enable" first), each
// snapped to the step the parameter itself snaps any value to: exactly what a restored preset
// holds.
std::vector<PresetValue> values(const FactoryPreset& preset);

// The name in lower case with hyphens between words ("pop-lead"): file and URI friendly.
juce::String slug(const FactoryPreset& preset);

// The preset names joined for a message: "Podcast Voice, Pop Lead, ...".
juce::String nameList();
} // namespace FactoryPresets
