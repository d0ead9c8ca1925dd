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
// framework's slider.

// De-esser fader. Its cap carries a lamp that lights while the de-esser reduces gain; the editor's
// timer passes the reduction and the on/off state in the slider properties "gr" (dB) and "enable".
class CustomLookAndFeel_DeEssSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_DeEssSlider() = default;
    ~CustomLookAndFeel_DeEssSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
    juce::Image litThumbImage;
};

// Compressor fader: the same lamp rule as the de-esser's, fed with the compressor's reduction.
class CustomLookAndFeel_CompSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_CompSlider() = default;
    ~CustomLookAndFeel_CompSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
    juce::Image litThumbImage;
};

class CustomLookAndFeel_TopSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_TopSlider() = default;
    ~CustomLookAndFeel_TopSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
};

class CustomLookAndFeel_FollowSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_FollowSlider() = default;
    ~CustomLookAndFeel_FollowSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
};

class CustomLookAndFeel_InputSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_InputSlider() = default;
    ~CustomLookAndFeel_InputSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
};

class CustomLookAndFeel_MainSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_MainSlider() = default;
    ~CustomLookAndFeel_MainSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
};

class CustomLookAndFeel_UnisonSlider : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel_UnisonSlider() = default;
    ~CustomLookAndFeel_UnisonSlider() override = default;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Image thumbImage;
};
