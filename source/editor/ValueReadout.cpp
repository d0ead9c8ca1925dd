#include "editor/ValueReadout.h"

#include "processor/Parameters.h"

// The read-outs truncate toward zero after single-precision arithmetic, so a raw value such as
// 0.53, whose float product with 100 lies just below 53, reads 52 %. The products are kept in
// statements of their own so that no compiler fuses them with the following addition. The
// truncated tenths are held as an integer, so a value just below zero reads "0dB", not "-0dB".
namespace
{
juce::String percentText(float v)
{
    const float percent = v * 100.0f;
    return juce::String(static_cast<int>(percent)) + " %";
}

// Top: -10 to +10 dB in steps of 0.1.
juce::String topGainText(float v)
{
    const float scaled = 200.0f * v;
    const int tenths = static_cast<int>(scaled - 100.0f);
    return juce::String(tenths * 0.1) + "dB";
}

// Input and Output: -6 to +6 dB in steps of 0.1.
juce::String ioGainText(float v)
{
    const float scaled = 120.0f * v;
    const int tenths = static_cast<int>(scaled - 60.0f);
    return juce::String(tenths * 0.1) + "dB";
}

// Follow: 3 to 80 ms.
juce::String followTimeText(float v)
{
    const float scaled = 77.0f * v;
    return juce::String(static_cast<int>(scaled + 3.0f)) + "ms";
}

// Boxes of the 50-pixel texts start at their fader's left edge, the wider dB boxes 20 pixels
// left of it: every text ends 5 pixels right of its fader.
const std::array<ValueReadout, 7> readouts{{
    {ParameterIds::deess, 65, 50, percentText},
    {ParameterIds::comp, 158, 50, percentText},
    {ParameterIds::top, 231, 70, topGainText},
    {ParameterIds::pitchFollow, 345, 50, followTimeText},
    {ParameterIds::unison, 438, 50, percentText},
    {ParameterIds::input, 511, 70, ioGainText},
    {ParameterIds::main, 604, 70, ioGainText},
}};
} // namespace

const std::array<ValueReadout, 7>& valueReadouts()
{
    return readouts;
}
