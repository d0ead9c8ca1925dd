#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look-and-feel classes of the pedal window. Each one draws a single kind of control and
// overrides nothing else, so sizes, thumb radius and slider layout stay the framework's own.
// All drawing runs on the message thread.

// Common root of the window's own button styles.
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel() = default;
    ~CustomLookAndFeel() override = default;
};

// The "new version available" button: a red disc with a white exclamation mark, the same in
// every state. It ignores the button's image, which only exists because the framework paints
// an image button only when it holds a valid one.
class CustomLookAndFeel_NoticationBtn : public CustomLookAndFeel
{
public:
    CustomLookAndFeel_NoticationBtn() = default;
    ~CustomLookAndFeel_NoticationBtn() override = default;

    void drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                         int imageH, const juce::Colour& overlayColour, float imageOpacity,
                         juce::ImageButton& button) override;
};

// The footswitch button draws nothing: the editor paints the switch picture from the parameter,
// so the picture also follows automation and restored state.
class NoDefaultToggleLAF : public juce::LookAndFeel_V4
{
public:
    NoDefaultToggleLAF() = default;
    ~NoDefaultToggleLAF() override = default;

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
};

// Fader caps. A vertical fader draws only its cap image, placed along the slot that the
// background artwork already shows; any other style, or a missing image, falls back to the
// framework's slider. The seven fader classes below differ only in name and in whether the cap
// carries a lamp.
class FaderCapLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    // Where drawLinearSlider puts the cap for the slider's value now, in the slider's
    // coordinates; empty where it draws no cap.
    juce::Rectangle<int> capBounds(juce::Slider& slider);

    juce::Image thumbImage;

protected:
    // The cap to draw; asked only for the vertical style, the one that draws a cap.
    virtual const juce::Image& capImage(juce::Slider& slider) const;

private:
    // The cap's place for the slider's layout and positions as the framework hands them to
    // drawLinearSlider, or an empty rectangle where the framework's slider is drawn instead.
    juce::Rectangle<int> capPlace(int x, int width, float sliderPos, float maxSliderPos,
                                  juce::Slider::SliderStyle style, juce::Slider& slider);
};

// A cap with a lamp that lights while its stage reduces gain. The editor's timer passes the
// reduction and the on/off state in the slider properties "gr" (dB) and "enable".
class LampFaderCapLookAndFeel : public FaderCapLookAndFeel
{
public:
    juce::Image litThumbImage;

    // The slider properties the lamp reads, both doubles; absent ones read as 0.
    static const juce::Identifier gainReductionProperty;
    static const juce::Identifier enableProperty;

    // True while the slider's properties light the lamp.
    static bool isLit(juce::Slider& slider);

    // The lamp's pixels on the cap as it stands now, in the slider's coordinates: the part of
    // the cap where the lit picture differs from the dark one. Empty where no cap is drawn.
    juce::Rectangle<int> lampBounds(juce::Slider& slider);

protected:
    const juce::Image& capImage(juce::Slider& slider) const override;
};

// De-esser fader: its lamp shows the de-esser's gain reduction.
class CustomLookAndFeel_DeEssSlider : public LampFaderCapLookAndFeel
{
};

// Compressor fader: its lamp shows the compressor's gain reduction.
class CustomLookAndFeel_CompSlider : public LampFaderCapLookAndFeel
{
};

class CustomLookAndFeel_TopSlider : public FaderCapLookAndFeel
{
};

class CustomLookAndFeel_FollowSlider : public FaderCapLookAndFeel
{
};

class CustomLookAndFeel_InputSlider : public FaderCapLookAndFeel
{
};

class CustomLookAndFeel_MainSlider : public FaderCapLookAndFeel
{
};

class CustomLookAndFeel_UnisonSlider : public FaderCapLookAndFeel
{
};
