#include "processor/ParameterLaws.h"

#include "processor/Parameters.h"

namespace
{
struct LawOfParameter
{
    const char* id;
    const ParameterLaw& law;
};

const LawOfParameter lawsByParameter[] = {
    {ParameterIds::deess, ParameterLaws::percent},  {ParameterIds::comp, ParameterLaws::percent},
    {ParameterIds::top, ParameterLaws::topGain},    {ParameterIds::pitchFollow, ParameterLaws::followTime},
    {ParameterIds::input, ParameterLaws::gain},     {ParameterIds::main, ParameterLaws::gain},
    {ParameterIds::unison, ParameterLaws::percent},
};
} // namespace

namespace ParameterLaws
{
const ParameterLaw* forParameter(juce::StringRef parameterId) noexcept
{
    for (const auto& entry : lawsByParameter)
        if (parameterId == juce::StringRef(entry.id))
            return &entry.law;
    return nullptr;
}
} // namespace ParameterLaws
