#include "processor/Parameters.h"

namespace
{
struct FloatParameterInfo
{
    const char* id;
    const char* name;
    float defaultValue;
};

// Host order after "enable". Every float parameter has the same normalised range (0..1, linear,
// in steps of 0.001), so the plain value the chain reads equals the normalised value the host
// writes; what it means in dB, ms or % is its law in ParameterLaws.
constexpr FloatParameterInfo floatParameters[] = {
    {ParameterIds::deess, "De-Esser", 0.0f}, {ParameterIds::comp, "MBComp", 0.0f},
    {ParameterIds::top, "Top", 0.5f},        {ParameterIds::pitchFollow, "Pitch Follow Speed", 0.3f},
    {ParameterIds::input, "Input", 0.5f},    {ParameterIds::main, "Main", 0.5f},
    {ParameterIds::unison, "Unison", 0.5f},
};
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{ParameterIds::enable, 0},
                                                          "Enable", true));

    for (const auto& info : floatParameters)
        layout.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{info.id, 0}, info.name, ParameterLaws::normalisedRange(), info.defaultValue));

    return layout;
}
