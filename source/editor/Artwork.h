#pragma once

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A picture embedded in the plug-in. It is decoded on first use and shared through the
// framework's image cache, so asking for it again costs a cache search, not a decode.
struct EmbeddedImage
{
    const char* const& data;
    int size;

    juce::Image image() const { return juce::ImageCache::getFromMemory(data, size); }
};

// The pedal's pictures by what they show. The embedded resources are only numbered, so this is
// the one place that says which number is which picture.
namespace Artwork
{
// The whole pedal at window size (736 x 474): housing, logo, product name, the footswitch in
// its off position and the seven fader slots with their labels.
inline constexpr EmbeddedImage background{KestruneArt::temp1_png, KestruneArt::temp1_pngSize};

// The footswitch in its on position with its lamp lit (44 x 59), drawn over the background's.
inline constexpr EmbeddedImage footswitchOn{KestruneArt::temp8_png, KestruneArt::temp8_pngSize};

// Fader caps (45 x 89, the last eight rows transparent). The DeEsser and MBComp caps carry a
// lamp, dark in one picture and lit in the other; the rest are plain.
inline constexpr EmbeddedImage deessCap{KestruneArt::temp4_png, KestruneArt::temp4_pngSize};
inline constexpr EmbeddedImage deessCapLit{KestruneArt::temp5_png, KestruneArt::temp5_pngSize};
inline constexpr EmbeddedImage compCap{KestruneArt::temp2_png, KestruneArt::temp2_pngSize};
inline constexpr EmbeddedImage compCapLit{KestruneArt::temp3_png, KestruneArt::temp3_pngSize};
inline constexpr EmbeddedImage topCap{KestruneArt::temp10_png, KestruneArt::temp10_pngSize};
inline constexpr EmbeddedImage followCap{KestruneArt::temp6_png, KestruneArt::temp6_pngSize};
inline constexpr EmbeddedImage amountCap{KestruneArt::temp11_png, KestruneArt::temp11_pngSize};
inline constexpr EmbeddedImage inputCap{KestruneArt::temp7_png, KestruneArt::temp7_pngSize};
inline constexpr EmbeddedImage outputCap{KestruneArt::temp9_png, KestruneArt::temp9_pngSize};
} // namespace Artwork
