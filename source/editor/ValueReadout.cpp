#include "editor/ValueReadout.h"

#include "processor/ParameterLaws.h"
#include "processor/Parameters.h"

namespace
{
// Boxes of the 50-pixel texts start at their fader's left edge, the wider dB boxes 20 pixels
// left of it: every text ends 5 pixels right of its fader.
const std::array<ValueReadout, 7> readouts{{
    {ParameterIds::deess, 65, 50},
    {ParameterIds::comp, 158, 50},
    {ParameterIds::top, 231, 70},
    {ParameterIds::pitchFollow, 345, 50},
    {ParameterIds::unison, 438, 50},
    {ParameterIds::input, 511, 70},
    {ParameterIds::main, 604, 70},
}};
} // namespace

// The read-outs truncate toward zero after single-precision arithmetic, so a raw value such as
// 0.53, whose float product with 100 lies just below 53, reads 52 %. The truncated digits are
// held as an integer, so a value just below zero reads "0dB", not "-0dB". The pedal sets the
// percent sign apart and writes dB and ms right after the number.
juce::String ValueReadout::text(float rawValue) const
{
    const auto* law = ParameterLaws::forParameter(parameterId);
    if (law == nullptr)
        return {};

    const int steps = static_cast<int>(law->toReadoutSteps(rawValue));
    const juce::String unit(law->unit);
    if (law->readoutDecimals > 0)
        return juce::String(steps * 0.1) + unit;
    return juce::String(steps) + (unit == "%" ? " %" : unit);
}

const std::array<ValueReadout, 7>& valueReadouts()
{
    return readouts;
}
