#include "FactoryPresets.h"

#include "processor/ParameterLaws.h"
#include "processor/Parameters.h"

namespace
{
// Tuned by measurement on recorded speech and singing peaking at -6 dBFS, a usual
// tracking level. The de-esser and the compressor act on level, which is why the speech presets
// push Input into them; hotter or quieter takes want Input moved with them. Main keeps the
// output's peaks between -2.5 and -6 dBFS at that level, and within a quarter of a dB of full
// scale on takes peaking at 0 dBFS. Follow matters only where there is a double.
// clang-format off
const std::vector<FactoryPreset> presets = {
//   name             de-ess comp   top    follow input  main   unison
//                    %      %      dB     ms     dB     dB     %
    {"Podcast Voice", 75.0f, 70.0f, +1.0f, 26.1f, +5.0f, -4.0f,  0.0f,
     "spoken word: even level, softer esses, no double"},
    {"Pop Lead",      70.0f, 50.0f, +4.0f, 15.0f, +2.0f, -3.0f, 25.0f,
     "sung lead: bright and forward, esses caught before the lift, a light tight double"},
    {"Thick Double",  60.0f, 40.0f, +1.0f, 40.0f,  0.0f, -4.0f, 80.0f,
     "doubled chorus or hook: a loud double that holds its note through vibrato"},
    {"Gentle Ballad", 55.0f, 25.0f, +1.0f, 60.0f,  0.0f, -1.0f, 15.0f,
     "soft singing: light compression, a touch of air, a faint slow double"},
    {"Rap Vocal",     70.0f, 85.0f, +2.5f, 26.1f, +6.0f, -4.0f,  0.0f,
     "rap and fast spoken delivery: dense and present, no double"},
};
// clang-format on

// A value in the read-out's unit as the parameter stores it, the way the renderer takes
// "+3dB": through the law's inverse, then onto the parameter's step.
float stored(const char* parameterId, float inUnits)
{
    const auto& law = *ParameterLaws::forParameter(parameterId);
    return ParameterLaws::normalisedRange().snapToLegalValue(
        static_cast<float>(law.fromDisplay(static_cast<double>(inUnits))));
}

juce::String comparable(const juce::String& name)
{
    return name.toLowerCase().replaceCharacters(" _", "--");
}
} // namespace

namespace FactoryPresets
{
const std::vector<FactoryPreset>& all()
{
    return presets;
}

const FactoryPreset* find(const juce::String& name)
{
    for (const auto& preset : presets)
        if (comparable(preset.name) == comparable(name.trim()))
            return &preset;
    return nullptr;
}

std::vector<PresetValue> values(const FactoryPreset& preset)
{
    return {
        {ParameterIds::enable, 1.0f},
        {ParameterIds::deess, stored(ParameterIds::deess, preset.deessPercent)},
        {ParameterIds::comp, stored(ParameterIds::comp, preset.compPercent)},
        {ParameterIds::top, stored(ParameterIds::top, preset.topDb)},
        {ParameterIds::pitchFollow, stored(ParameterIds::pitchFollow, preset.pitchFollowMs)},
        {ParameterIds::input, stored(ParameterIds::input, preset.inputDb)},
        {ParameterIds::main, stored(ParameterIds::main, preset.mainDb)},
        {ParameterIds::unison, stored(ParameterIds::unison, preset.unisonPercent)},
    };
}

juce::String slug(const FactoryPreset& preset)
{
    return comparable(preset.name);
}

juce::String nameList()
{
    juce::StringArray names;
    for (const auto& preset : presets)
        names.add(preset.name);
    return names.joinIntoString(", ");
}
} // namespace FactoryPresets
