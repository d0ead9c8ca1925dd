#pragma once

#include "processor/ParameterLaws.h"

#include <juce_core/juce_core.h>

// How the renderer writes parameter values for people: in the unit of the pedal's read-out,
// beside the raw value the parameter stores.
namespace ParameterText
{
// A value in its unit: "+3.0 dB", "26.1 ms", "40 %". dB carry a sign and one decimal; ms and %
// show a decimal only where there is one.
juce::String inUnits(const ParameterLaw& law, float normalised);

// The law's range in its unit: "-10..+10 dB", "3..80 ms", "0..100 %".
juce::String range(const ParameterLaw& law);

// A parameter's setting as the report and the plot show it: "0.650 (+3.0 dB)", or "on"/"off"
// for the switch.
juce::String setting(const juce::String& parameterId, float value);
} // namespace ParameterText
