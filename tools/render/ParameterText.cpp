#include "ParameterText.h"

#include <cmath>

namespace
{
// Rounded to the given decimals, without a trailing ".0" unless asked to keep it, and without a
// minus sign on a value that rounds to zero.
juce::String number(double value, int decimals, bool keepDecimals, bool withSign)
{
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (std::fpclassify(rounded) == FP_ZERO)
        rounded = 0.0; // also -0
    const bool whole = std::fpclassify(rounded - std::floor(rounded)) == FP_ZERO;
    auto text = juce::String(rounded, whole && !keepDecimals ? 0 : decimals);
    return withSign && rounded > 0.0 ? "+" + text : text;
}

bool isDecibels(const ParameterLaw& law)
{
    return juce::String(law.unit) == "dB";
}
} // namespace

namespace ParameterText
{
juce::String inUnits(const ParameterLaw& law, float normalised)
{
    const bool db = isDecibels(law);
    return number(law.toDisplay(normalised), 1, db, db) + " " + law.unit;
}

juce::String range(const ParameterLaw& law)
{
    const bool db = isDecibels(law);
    return number(law.displayMinimum(), 1, false, db) + ".." + number(law.displayMaximum(), 1, false, db) +
           " " + law.unit;
}

juce::String setting(const juce::String& parameterId, float value)
{
    const auto* law = ParameterLaws::forParameter(parameterId);
    if (law == nullptr)
        return value > 0.5f ? "on" : "off";
    return juce::String(value, 3) + " (" + inUnits(*law, value) + ")";
}
} // namespace ParameterText
