#include "editor/CustomLookAndFeel.h"

namespace
{
// A stage's lamp lights from this much gain reduction on, so that a meter hovering just above
// zero does not make it flicker.
constexpr float lampThresholdDb = 0.1f;

// Missing properties (before the editor's first timer tick) read as 0: the lamp stays dark.
float sliderPropertyAsFloat(juce::Slider& slider, const juce::Identifier& name)
{
    return static_cast<float>(static_cast<double>(slider.getProperties().getWithDefault(name, 0.0)));
}

} // namespace

//==============================================================================
void CustomLookAndFeel_NoticationBtn::drawImageButton(juce::Graphics& g, juce::Image*, int, int, int, int,
                                                      const juce::Colour&, float, juce::ImageButton&)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    g.setColour(juce::Colour(0xffff0000));
    g.fillEllipse(0.0f, 0.0f, 24.0f, 24.0f);

    // Exclamation mark: the bar, then the dot.
    g.setColour(juce::Colour(0xffffffff));
    g.fillRect(10, 4, 4, 10);
    g.fillRect(10, 17, 4, 4);
}

void NoDefaultToggleLAF::drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool, bool) {}

//==============================================================================
// The cap's travel is scaled so that its bottom edge runs from the slot's top (value 1) down to
// the slider's bottom edge (value 0), whatever the framework's thumb radius; the arithmetic
// stays in single precision because the cap rows depend on where the products truncate.
void FaderCapLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const int radius = getSliderThumbRadius(slider);

    const juce::Image* image = style == juce::Slider::LinearVertical ? &capImage(slider) : nullptr;
    if (image == nullptr || image->isNull())
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                               style, slider);
        return;
    }

    const float r = static_cast<float>(radius);
    const int left = juce::roundToInt(static_cast<float>(x) + static_cast<float>(width) * 0.5f -
                                      static_cast<float>(image->getWidth()) * 0.5f);

    // Kept as separate statements so that no compiler fuses the multiply and the subtraction.
    const float scale = (maxSliderPos - static_cast<float>(image->getHeight() / 2) - r) / (r + maxSliderPos);
    const float scaledPos = scale * sliderPos;
    const int top = static_cast<int>(scaledPos - r);

    g.drawImageAt(*image, left, top);
}

const juce::Image& FaderCapLookAndFeel::capImage(juce::Slider&) const
{
    return thumbImage;
}

const juce::Identifier LampFaderCapLookAndFeel::gainReductionProperty("gr");
const juce::Identifier LampFaderCapLookAndFeel::enableProperty("enable");

const juce::Image& LampFaderCapLookAndFeel::capImage(juce::Slider& slider) const
{
    const float gainReductionDb = sliderPropertyAsFloat(slider, gainReductionProperty);
    const float enable = sliderPropertyAsFloat(slider, enableProperty);
    return gainReductionDb >= lampThresholdDb && enable > 0.5f ? litThumbImage : thumbImage;
}
