#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// One value read-out under a fader: the parameter it shows and the horizontal extent of its text
// box in editor pixels. The text follows the parameter's law (ParameterLaws).
struct ValueReadout
{
    const char* parameterId;
    int boxX;
    int boxWidth;

    // The read-out of a raw value (0 to 1): "52 %", "26ms", "-3.9dB". Message thread.
    juce::String text(float rawValue) const;

    // The number the text is made of, counted in its last digit: two raw values whose steps
    // agree read the same, so the text needs no redrawing between them.
    int steps(float rawValue) const;

    // Every pixel the text can cover: as tall as the text's line, which overhangs the box, and
    // one pixel wider on every side for the glyphs' anti-aliased edges.
    juce::Rectangle<int> textArea() const;
};

// Every box shares this row; the 18-pixel text overhangs the 10-pixel box equally.
inline constexpr int valueReadoutBoxY = 415;
inline constexpr int valueReadoutBoxHeight = 10;
inline constexpr float valueReadoutTextHeight = 18.0f;

// The seven read-outs from left to right as on the pedal: DeEsser, MBComp, Top, Follow, Amount,
// Input, Output. Derived from the editor's fader table (PedalFader).
using ValueReadouts = std::array<ValueReadout, 7>;
const ValueReadouts& valueReadouts();
