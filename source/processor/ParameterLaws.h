#pragma once

#include <juce_core/juce_core.h>

// How a float parameter's normalised value (0 to 1, what the host, the faders and saved states
// hold) maps to the unit the pedal shows under its fader. Every law is a straight line, so one
// slope and one offset describe it, and its inverse is exact up to rounding.
struct ParameterLaw
{
    const char* unit;    // "dB", "ms" or "%"
    float unitsPerValue; // units across the whole normalised range
    float unitsAtZero;   // the value in units at normalised 0
    int readoutDecimals; // the pedal's read-out shows tenths (1) or whole units (0)

    // The value in units, in double precision, as the gain and Top laws are evaluated.
    constexpr double toDisplay(float normalised) const noexcept
    {
        return static_cast<double>(unitsPerValue) * static_cast<double>(normalised) +
               static_cast<double>(unitsAtZero);
    }

    // The value in units, in single precision, as the Follow time is evaluated. The product has
    // a statement of its own so that no compiler fuses it with the addition into one rounding.
    float toDisplayFloat(float normalised) const noexcept
    {
        const float scaled = unitsPerValue * normalised;
        return scaled + unitsAtZero;
    }

    // The value counted in the read-out's last digit (tenths of a dB, whole ms or %), in single
    // precision; the read-outs truncate it. The slope and offset scale by 10 exactly.
    float toReadoutSteps(float normalised) const noexcept
    {
        const float stepsPerUnit = readoutDecimals > 0 ? 10.0f : 1.0f;
        const float scaled = (unitsPerValue * stepsPerUnit) * normalised;
        return scaled + unitsAtZero * stepsPerUnit;
    }

    // The normalised value of a value in units, in double and not limited to 0..1; the
    // parameter's range snaps and limits it (see ParameterLaws::normalisedRange).
    constexpr double fromDisplay(double value) const noexcept
    {
        return (value - static_cast<double>(unitsAtZero)) / static_cast<double>(unitsPerValue);
    }

    // The ends of the range in units, at normalised 0 and 1.
    constexpr double displayMinimum() const noexcept { return toDisplay(0.0f); }
    constexpr double displayMaximum() const noexcept { return toDisplay(1.0f); }
};

namespace ParameterLaws
{
// De-Esser, MBComp and Unison: 0 to 100 %.
inline constexpr ParameterLaw percent{"%", 100.0f, 0.0f, 0};

// Top: gain of the 6 kHz peak, -10 to +10 dB (the 14 kHz peak takes four fifths of it).
inline constexpr ParameterLaw topGain{"dB", 20.0f, -10.0f, 1};

// Pitch Follow Speed: the time constant of the pitch smoothing, 3 to 80 ms.
inline constexpr ParameterLaw followTime{"ms", 77.0f, 3.0f, 0};

// Input and Main: -6 to +6 dB, unity at 0.5.
inline constexpr ParameterLaw gain{"dB", 12.0f, -6.0f, 1};

// The step every float parameter snaps to.
inline constexpr float valueStep = 0.001f;

// The range every float parameter shares: 0 to 1, linear, in steps of valueStep. Its
// snapToLegalValue is what the parameter applies to any value it is given, so a value snapped
// here is stored unchanged.
inline juce::NormalisableRange<float> normalisedRange()
{
    return {0.0f, 1.0f, valueStep, 1.0f};
}

// The law of a float parameter by its ID; nullptr for "enable" and unknown IDs.
const ParameterLaw* forParameter(juce::StringRef parameterId) noexcept;
} // namespace ParameterLaws
