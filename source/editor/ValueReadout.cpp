#include "editor/ValueReadout.h"

#include "editor/PedalFader.h"
#include "processor/ParameterLaws.h"

#include <algorithm>
#include <cmath>

static_assert(std::tuple_size_v<ValueReadouts> == pedalFaders.size(), "one read-out under each fader");

// The read-outs truncate toward zero after single-precision arithmetic, so a raw value such as
// 0.53, whose float product with 100 lies just below 53, reads 52 %. The truncated digits are
// held as an integer, so a value just below zero reads "0dB", not "-0dB". The pedal sets the
// percent sign apart and writes dB and ms right after the number.
juce::String ValueReadout::text(float rawValue) const
{
    const auto* law = ParameterLaws::forParameter(parameterId);
    if (law == nullptr)
        return {};

    const int shown = steps(rawValue);
    const juce::String unit(law->unit);
    if (law->readoutDecimals > 0)
        return juce::String(shown * 0.1) + unit;
    return juce::String(shown) + (unit == "%" ? " %" : unit);
}

int ValueReadout::steps(float rawValue) const
{
    const auto* law = ParameterLaws::forParameter(parameterId);
    return law != nullptr ? static_cast<int>(law->toReadoutSteps(rawValue)) : 0;
}

juce::Rectangle<int> ValueReadout::textArea() const
{
    // The line is centred on the box, so it reaches half its height above and below the box's
    // centre line.
    const int lineHeight = static_cast<int>(std::ceil(valueReadoutTextHeight));
    const int top = valueReadoutBoxY + valueReadoutBoxHeight / 2 - (lineHeight + 1) / 2;
    return juce::Rectangle<int>(boxX, top, boxWidth, lineHeight + 1).expanded(1);
}

const ValueReadouts& valueReadouts()
{
    // The faders stand in the order they are added; the read-outs go by place.
    static const ValueReadouts readouts = []
    {
        ValueReadouts byPlace{};
        for (size_t i = 0; i < pedalFaders.size(); ++i)
        {
            const auto& fader = pedalFaders[i];
            const int right = fader.x + faderWidth + readoutOverhang;
            byPlace[i] = {fader.parameterId, right - fader.readoutWidth, fader.readoutWidth};
        }
        std::sort(byPlace.begin(), byPlace.end(),
                  [](const ValueReadout& a, const ValueReadout& b) { return a.boxX < b.boxX; });
        return byPlace;
    }();
    return readouts;
}
