#pragma once

#include "editor/Artwork.h"
#include "editor/CustomLookAndFeel.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <type_traits>

// Every fader stands in the same row of the pedal artwork and has the same size, in editor
// pixels; only its left edge differs.
inline constexpr int faderY = 182;
inline constexpr int faderWidth = 45;
inline constexpr int faderHeight = 210;

// A fader's value text ends this many pixels right of the fader, whatever its width.
inline constexpr int readoutOverhang = 5;

// The lamp on a fader cap: its lit picture and the processor's meter that lights it.
struct FaderLamp
{
    const EmbeddedImage& litCap;
    std::atomic<double> KestruneAudioProcessor::*gainReductionDb;
};

struct PedalFader;

// Creates a fader's look-and-feel and gives it the fader's caps.
using MakeFaderLookAndFeel = std::unique_ptr<FaderCapLookAndFeel> (*)(const PedalFader&);

// One fader of the pedal: what it controls, where it stands, how wide its value read-out is,
// its cap, which look-and-feel draws it and, on two of them, the lamp on the cap. The read-out's
// text format follows the parameter's law (ParameterLaws).
struct PedalFader
{
    const char* parameterId;
    int x;            // left edge in editor pixels
    int readoutWidth; // the text box's width; it ends readoutOverhang right of the fader
    const EmbeddedImage& cap;
    MakeFaderLookAndFeel makeLookAndFeel;
    const FaderLamp* lamp = nullptr; // none on a plain cap
};

// A fader's look-and-feel of the named class with the fader's caps; the lit cap goes only to a
// class that shows a lamp.
template <class CapLookAndFeel>
std::unique_ptr<FaderCapLookAndFeel> drawnBy(const PedalFader& fader)
{
    auto lookAndFeel = std::make_unique<CapLookAndFeel>();
    lookAndFeel->thumbImage = fader.cap.image();
    if constexpr (std::is_base_of_v<LampFaderCapLookAndFeel, CapLookAndFeel>)
        if (fader.lamp != nullptr)
            lookAndFeel->litThumbImage = fader.lamp->litCap.image();
    return lookAndFeel;
}

inline constexpr FaderLamp deessLamp{Artwork::deessCapLit, &KestruneAudioProcessor::deessGainReductionDb};
inline constexpr FaderLamp compLamp{Artwork::compCapLit, &KestruneAudioProcessor::compGainReductionDb};

// The seven faders in the order the editor adds them, which is also their keyboard focus order.
// On the pedal they read left to right DeEsser, MBComp, Top | Follow, Amount | Input, Output,
// 93 or 94 pixels apart. The 50-pixel read-outs (%, ms) start at their fader's left edge, the
// wider dB ones 20 pixels left of it.
inline constexpr std::array<PedalFader, 7> pedalFaders{{
    {ParameterIds::deess, 65, 50, Artwork::deessCap, drawnBy<CustomLookAndFeel_DeEssSlider>, &deessLamp},
    {ParameterIds::comp, 158, 50, Artwork::compCap, drawnBy<CustomLookAndFeel_CompSlider>, &compLamp},
    {ParameterIds::top, 251, 70, Artwork::topCap, drawnBy<CustomLookAndFeel_TopSlider>},
    {ParameterIds::pitchFollow, 345, 50, Artwork::followCap, drawnBy<CustomLookAndFeel_FollowSlider>},
    {ParameterIds::input, 531, 70, Artwork::inputCap, drawnBy<CustomLookAndFeel_InputSlider>},
    {ParameterIds::main, 624, 70, Artwork::outputCap, drawnBy<CustomLookAndFeel_MainSlider>},
    {ParameterIds::unison, 438, 50, Artwork::amountCap, drawnBy<CustomLookAndFeel_UnisonSlider>},
}};
