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
void FaderCapLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    const auto place = capPlace(x, width, sliderPos, maxSliderPos, style, slider);
    if (place.isEmpty())
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                               style, slider);
        return;
    }

    g.drawImageAt(capImage(slider), place.getX(), place.getY());
}

juce::Rectangle<int> FaderCapLookAndFeel::capBounds(juce::Slider& slider)
{
    // The framework draws a one-value slider with the position of its unused maximum value,
    // which stays at 0, as maxSliderPos.
    if (slider.getSliderStyle() != juce::Slider::LinearVertical)
        return {};
    const auto layout = getSliderLayout(slider).sliderBounds;
    return capPlace(layout.getX(), layout.getWidth(), slider.getPositionOfValue(slider.getValue()),
                    slider.getPositionOfValue(0.0), slider.getSliderStyle(), slider);
}

// The cap's travel is scaled so that its bottom edge runs from the slot's top (value 1) down to
// the slider's bottom edge (value 0), whatever the framework's thumb radius; the arithmetic
// stays in single precision because the cap rows depend on where the products truncate.
juce::Rectangle<int> FaderCapLookAndFeel::capPlace(int x, int width, float sliderPos, float maxSliderPos,
                                                   juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const juce::Image* image = style == juce::Slider::LinearVertical ? &capImage(slider) : nullptr;
    if (image == nullptr || image->isNull())
        return {};

    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const int left = juce::roundToInt(static_cast<float>(x) + static_cast<float>(width) * 0.5f -
                                      static_cast<float>(image->getWidth()) * 0.5f);

    // Kept as separate statements so that no compiler fuses the multiply and the subtraction.
    const float scale = (maxSliderPos - static_cast<float>(image->getHeight() / 2) - r) / (r + maxSliderPos);
    const float scaledPos = scale * sliderPos;
    const int top = static_cast<int>(scaledPos - r);

    return {left, top, image->getWidth(), image->getHeight()};
}

const juce::Image& FaderCapLookAndFeel::capImage(juce::Slider&) const
{
    return thumbImage;
}

const juce::Identifier LampFaderCapLookAndFeel::gainReductionProperty("gr");
const juce::Identifier LampFaderCapLookAndFeel::enableProperty("enable");

bool LampFaderCapLookAndFeel::isLit(juce::Slider& slider)
{
    const float gainReductionDb = sliderPropertyAsFloat(slider, gainReductionProperty);
    const float enable = sliderPropertyAsFloat(slider, enableProperty);
    return gainReductionDb >= lampThresholdDb && enable > 0.5f;
}

juce::Rectangle<int> LampFaderCapLookAndFeel::lampBounds(juce::Slider& slider)
{
    const auto cap = capBounds(slider);
    if (cap.isEmpty() || litThumbImage.getBounds() != thumbImage.getBounds())
        return cap;

    // Asked only when a lamp changes, so the pictures are compared then rather than kept.
    const juce::Image::BitmapData dark(thumbImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData lit(litThumbImage, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> lamp;
    for (int y = 0; y < dark.height; ++y)
        for (int x = 0; x < dark.width; ++x)
            if (dark.getPixelColour(x, y) != lit.getPixelColour(x, y))
                lamp = lamp.getUnion({x, y, 1, 1});
    return lamp.translated(cap.getX(), cap.getY());
}

const juce::Image& LampFaderCapLookAndFeel::capImage(juce::Slider& slider) const
{
    return isLit(slider) ? litThumbImage : thumbImage;
}
