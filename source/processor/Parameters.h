#pragma once

#include "processor/ParameterLaws.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The eight host-automatable parameters. Their order here is the index order the host sees,
// and their IDs are what saved projects contain: never rename or reorder them.
namespace ParameterIds
{
inline constexpr const char* enable = "enable";
inline constexpr const char* deess = "deess";
inline constexpr const char* comp = "comp";
inline constexpr const char* top = "top";
inline constexpr const char* pitchFollow = "pitchfollow";
inline constexpr const char* input = "input";
inline constexpr const char* main = "main";
inline constexpr const char* unison = "unison";
} // namespace ParameterIds

// Value-tree type of the parameter tree, and so the root tag of the saved state.
inline constexpr const char* parameterTreeType = "Parameters";

// Builds the layout in host order with each parameter's range, step and default.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Gain factor of "input" and "main" (ParameterLaws::gain): 0 -> -6 dB, 0.5 -> unity, 1 -> +6 dB.
// Evaluated in double.
inline float gainFromParameter(float value) noexcept
{
    return static_cast<float>(std::pow(10.0, ParameterLaws::gain.toDisplay(value) / 20.0));
}
