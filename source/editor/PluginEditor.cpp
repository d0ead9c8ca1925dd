#include "editor/PluginEditor.h"

#include "editor/DialogTexts.h"
#include "editor/PreferredLanguage.h"
#include "editor/ValueReadout.h"
#include "processor/Parameters.h"

#include <BinaryData.h>

namespace
{
// The window's layout, in editor pixels, as the controls sit on the pedal artwork.
struct Bounds
{
    int x, y, width, height;
};

constexpr int windowWidth = 736;
constexpr int windowHeight = 474;

// The footswitch; its "on" picture is drawn over exactly this area.
constexpr Bounds footswitchBounds{65, 29, 44, 59};

// Faders, left to right on the pedal: DeEsser, MBComp, Top | Follow, Amount | Input, Output.
constexpr int faderY = 182;
constexpr int faderWidth = 45;
constexpr int faderHeight = 210;
constexpr int deessX = 65;
constexpr int compX = 158;
constexpr int topX = 251;
constexpr int followX = 345;
constexpr int unisonX = 438;
constexpr int inputX = 531;
constexpr int mainX = 624;

// Top left corner of the product-name panel, and the product name itself.
constexpr Bounds notificationBounds{427, 20, 24, 24};
constexpr Bounds logoBounds{427, 45, 256, 33};

// Late-processing warning, right-aligned towards the product-name panel: its right edge and
// vertical place are fixed, the box grows to the left when the text needs it.
constexpr float warningX = 155.0f;
constexpr float warningY = 80.0f;
constexpr float warningWidth = 300.0f;
constexpr float warningHeight = 100.0f;

constexpr int timerIntervalMs = 33;

// A fader drag covers the whole range in this many pixels.
constexpr int faderDragPixels = 300;

const juce::Identifier gainReductionProperty("gr");
const juce::Identifier enableProperty("enable");

// Decoded once and shared through the framework's image cache.
juce::Image artwork(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

void placeControl(juce::Component& component, const Bounds& b)
{
    component.setBounds(b.x, b.y, b.width, b.height);
}

// The settings every fader shares: vertical, no text box, relative dragging only.
void applyFaderSettings(juce::Slider& slider)
{
    slider.setSliderStyle(juce::Slider::LinearVertical);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setMouseDragSensitivity(faderDragPixels);
    slider.setSliderSnapsToMousePosition(false);
}
} // namespace

//==============================================================================
KestruneAudioProcessorEditor::KestruneAudioProcessorEditor(KestruneAudioProcessor& processorToEdit)
    : AudioProcessorEditor(processorToEdit)
    , preferredLanguage(firstPreferredLanguage)
    , openInBrowser([](const juce::URL& url) { url.launchInDefaultBrowser(); })
    , processorRef(processorToEdit)
{
    // The typeface setting is process-wide and stays: the dialogs use it as well.
    const auto typeface = defaultTypefaceForLanguage(firstPreferredLanguage());
    if (typeface.isNotEmpty())
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(typeface);

    // Footswitch: an invisible button, the picture is painted from the parameter.
    enableButton.setButtonText({});
    enableButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    enableButton.addListener(this);
    enableButton.setWantsKeyboardFocus(false);
    lookAndFeels.enable = std::make_unique<NoDefaultToggleLAF>();
    enableButton.setLookAndFeel(lookAndFeels.enable.get());
    addAndMakeVisible(enableButton);
    enableAttachment =
        std::make_unique<ButtonAttachment>(processorRef.parameterTree, ParameterIds::enable, enableButton);

    const auto addFader =
        [this](juce::Slider& slider, std::unique_ptr<SliderAttachment>& attachment, const char* parameterId)
    {
        applyFaderSettings(slider);
        addAndMakeVisible(slider);
        attachment = std::make_unique<SliderAttachment>(processorRef.parameterTree, parameterId, slider);
    };

    addFader(deessSlider, deessAttachment, ParameterIds::deess);
    lookAndFeels.deess = std::make_unique<CustomLookAndFeel_DeEssSlider>();
    lookAndFeels.deess->thumbImage = artwork(KestruneArt::temp4_png, KestruneArt::temp4_pngSize);
    lookAndFeels.deess->litThumbImage = artwork(KestruneArt::temp5_png, KestruneArt::temp5_pngSize);
    deessSlider.setLookAndFeel(lookAndFeels.deess.get());

    addFader(compSlider, compAttachment, ParameterIds::comp);
    lookAndFeels.comp = std::make_unique<CustomLookAndFeel_CompSlider>();
    lookAndFeels.comp->thumbImage = artwork(KestruneArt::temp2_png, KestruneArt::temp2_pngSize);
    lookAndFeels.comp->litThumbImage = artwork(KestruneArt::temp3_png, KestruneArt::temp3_pngSize);
    compSlider.setLookAndFeel(lookAndFeels.comp.get());

    addFader(topSlider, topAttachment, ParameterIds::top);
    lookAndFeels.top = std::make_unique<CustomLookAndFeel_TopSlider>();
    lookAndFeels.top->thumbImage = artwork(KestruneArt::temp10_png, KestruneArt::temp10_pngSize);
    topSlider.setLookAndFeel(lookAndFeels.top.get());

    addFader(followSlider, followAttachment, ParameterIds::pitchFollow);
    lookAndFeels.follow = std::make_unique<CustomLookAndFeel_FollowSlider>();
    lookAndFeels.follow->thumbImage = artwork(KestruneArt::temp6_png, KestruneArt::temp6_pngSize);
    followSlider.setLookAndFeel(lookAndFeels.follow.get());

    addFader(inputSlider, inputAttachment, ParameterIds::input);
    lookAndFeels.input = std::make_unique<CustomLookAndFeel_InputSlider>();
    lookAndFeels.input->thumbImage = artwork(KestruneArt::temp7_png, KestruneArt::temp7_pngSize);
    inputSlider.setLookAndFeel(lookAndFeels.input.get());

    addFader(mainSlider, mainAttachment, ParameterIds::main);
    lookAndFeels.main = std::make_unique<CustomLookAndFeel_MainSlider>();
    lookAndFeels.main->thumbImage = artwork(KestruneArt::temp9_png, KestruneArt::temp9_pngSize);
    mainSlider.setLookAndFeel(lookAndFeels.main.get());

    addFader(unisonSlider, unisonAttachment, ParameterIds::unison);
    lookAndFeels.unison = std::make_unique<CustomLookAndFeel_UnisonSlider>();
    lookAndFeels.unison->thumbImage = artwork(KestruneArt::temp11_png, KestruneArt::temp11_pngSize);
    unisonSlider.setLookAndFeel(lookAndFeels.unison.get());

    // Notification button: hidden until the update check reports a newer version. Its
    // look-and-feel draws a disc and ignores the image, but the framework paints an image button
    // only while it holds a valid image, so it gets the cap picture as a placeholder.
    addAndMakeVisible(notificationButton);
    lookAndFeels.notification = std::make_unique<CustomLookAndFeel_NoticationBtn>();
    notificationButton.setLookAndFeel(lookAndFeels.notification.get());
    notificationButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    notificationButton.setToggleState(true, juce::dontSendNotification);
    notificationButton.addListener(this);
    notificationButton.setVisible(false);
    const auto placeholder = artwork(KestruneArt::temp4_png, KestruneArt::temp4_pngSize);
    notificationButton.setImages(false, false, false, placeholder, 1.0f, juce::Colours::transparentBlack,
                                 placeholder, 1.0f, juce::Colours::transparentBlack, placeholder, 1.0f,
                                 juce::Colours::transparentBlack, 0.0f);

    // The product name is part of the background; this button only makes it clickable.
    logoButton.setName("logo");
    addAndMakeVisible(logoButton);
    logoButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    logoButton.addListener(this);
    logoButton.setWantsKeyboardFocus(false);

    setSize(windowWidth, windowHeight);
    startTimer(timerIntervalMs);
}

KestruneAudioProcessorEditor::~KestruneAudioProcessorEditor()
{
    stopTimer();

    // Detach every look-and-feel while its control still exists; the objects go last.
    enableButton.setLookAndFeel(nullptr);
    deessSlider.setLookAndFeel(nullptr);
    compSlider.setLookAndFeel(nullptr);
    topSlider.setLookAndFeel(nullptr);
    followSlider.setLookAndFeel(nullptr);
    inputSlider.setLookAndFeel(nullptr);
    mainSlider.setLookAndFeel(nullptr);
    unisonSlider.setLookAndFeel(nullptr);
    notificationButton.setLookAndFeel(nullptr);
    logoButton.setLookAndFeel(nullptr);
}

//==============================================================================
void KestruneAudioProcessorEditor::resized()
{
    placeControl(enableButton, footswitchBounds);

    deessSlider.setBounds(deessX, faderY, faderWidth, faderHeight);
    compSlider.setBounds(compX, faderY, faderWidth, faderHeight);
    topSlider.setBounds(topX, faderY, faderWidth, faderHeight);
    followSlider.setBounds(followX, faderY, faderWidth, faderHeight);
    unisonSlider.setBounds(unisonX, faderY, faderWidth, faderHeight);
    inputSlider.setBounds(inputX, faderY, faderWidth, faderHeight);
    mainSlider.setBounds(mainX, faderY, faderWidth, faderHeight);

    placeControl(notificationButton, notificationBounds);
    placeControl(logoButton, logoBounds);
}

void KestruneAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    // The footswitch needs nothing here: its attachment already changes the parameter.
    if (button == &logoButton || button == &notificationButton)
        showAboutDialog();
}

//==============================================================================
void KestruneAudioProcessorEditor::paint(juce::Graphics& g)
{
    auto& tree = processorRef.parameterTree;
    const auto rawValue = [&tree](const char* parameterId)
    { return tree.getRawParameterValue(parameterId)->load(std::memory_order_relaxed); };

    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.fillAll(juce::Colour(0xff555555));
    g.setOpacity(1.0f);

    // Looked up on every paint: a cache hit costs a search, and nothing stays decoded for a
    // window that is closed.
    g.drawImageAt(artwork(KestruneArt::temp1_png, KestruneArt::temp1_pngSize), 0, 0);

    if (rawValue(ParameterIds::enable) > 0.5f)
        g.drawImageAt(artwork(KestruneArt::temp8_png, KestruneArt::temp8_pngSize), footswitchBounds.x,
                      footswitchBounds.y);

    const juce::Font previousFont = g.getCurrentFont();
    g.setFont(previousFont.withHeight(18.0f));
    g.setColour(juce::Colour(0xfff5f5f5));

    for (const auto& readout : valueReadouts())
    {
        const juce::Rectangle<float> box(
            static_cast<float>(readout.boxX), static_cast<float>(valueReadoutBoxY),
            static_cast<float>(readout.boxWidth), static_cast<float>(valueReadoutBoxHeight));
        g.drawText(readout.text(rawValue(readout.parameterId)), box, juce::Justification::centredRight, true);
    }

    g.setFont(previousFont);

    if (dropoutWarning)
    {
        const juce::Font fontBeforeWarning = g.getCurrentFont();
        g.setFont(fontBeforeWarning.withHeight(20.0f));
        g.setColour(juce::Colour(0xffff0000));
        g.drawText(dropoutWarningText, dropoutWarningBox(g.getCurrentFont()),
                   juce::Justification::centredRight, true);
        g.setFont(fontBeforeWarning);
    }
}

const juce::String KestruneAudioProcessorEditor::dropoutWarningText = "DROP OUT: Set a larger buffer size.";

juce::Rectangle<float> KestruneAudioProcessorEditor::dropoutWarningBox(const juce::Font& font)
{
    // Measured as laid out, with one pixel to spare for the text's anti-aliased edge.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, dropoutWarningText, 0.0f, 0.0f);
    const float textWidth = std::ceil(glyphs.getBoundingBox(0, -1, true).getWidth()) + 1.0f;

    const float right = warningX + warningWidth;
    const float width = juce::jlimit(warningWidth, right, textWidth);
    return {right - width, warningY, width, warningHeight};
}

void KestruneAudioProcessorEditor::timerCallback()
{
    // A hidden window neither polls nor repaints; it catches up on its first tick when shown.
    if (!isShowing())
        return;

    // Every value is independent of the others, so relaxed loads are enough; a value one block
    // old only shows one tick late.
    notificationButton.setVisible(processorRef.updateAvailable.load(std::memory_order_relaxed));
    dropoutWarning = processorRef.overrunFlag.load(std::memory_order_relaxed);

    deessSlider.getProperties().set(gainReductionProperty,
                                    processorRef.deessGainReductionDb.load(std::memory_order_relaxed));
    compSlider.getProperties().set(gainReductionProperty,
                                   processorRef.compGainReductionDb.load(std::memory_order_relaxed));

    const auto enable =
        static_cast<double>(processorRef.parameterTree.getRawParameterValue(ParameterIds::enable)
                                ->load(std::memory_order_relaxed));
    deessSlider.getProperties().set(enableProperty, enable);
    compSlider.getProperties().set(enableProperty, enable);

    // The faders lie inside the editor, so their lamps are redrawn with it.
    repaint();
}

//==============================================================================
void KestruneAudioProcessorEditor::showAboutDialog()
{
    const auto texts =
        DialogTexts::forLanguage(preferredLanguage != nullptr ? preferredLanguage() : juce::String());

    if (!processorRef.updateAvailable.load(std::memory_order_relaxed))
    {
        showAboutWindow(texts.aboutTitle, texts.aboutMessage);
        return;
    }

    updateWindow = std::make_unique<juce::AlertWindow>(texts.questionTitle, texts.questionMessage,
                                                       juce::MessageBoxIconType::WarningIcon, nullptr);
    updateWindow->addButton(texts.yesButton, 1);
    updateWindow->addButton(texts.noButton, 2);

    // The answer may arrive after the host has closed the window and destroyed this editor
    // (closing destroys the dialog, which answers 0): then it is ignored.
    juce::Component::SafePointer<KestruneAudioProcessorEditor> safeEditor(this);
    updateWindow->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [safeEditor, title = texts.aboutTitle, message = texts.aboutMessage](int result)
            {
                if (auto* editor = safeEditor.getComponent())
                    editor->updateQuestionAnswered(result, title, message);
            }),
        false);
    updateWindow->grabKeyboardFocus();
}

void KestruneAudioProcessorEditor::updateQuestionAnswered(int result, const juce::String& aboutTitle,
                                                          const juce::String& aboutMessage)
{
    if (updateWindow != nullptr)
    {
        if (updateWindow->isCurrentlyModal(false))
            updateWindow->exitModalState(result);

        updateWindow->setVisible(false);
    }

    // "Yes" leads to the web site only; "No" and Escape go on to the About window.
    if (result == 1)
    {
        if (openInBrowser != nullptr)
            openInBrowser(juce::URL(makerWebSite));
        return;
    }

    showAboutWindow(aboutTitle, aboutMessage);
}

void KestruneAudioProcessorEditor::showAboutWindow(const juce::String& title, const juce::String& message)
{
    aboutWindow =
        std::make_unique<juce::AlertWindow>(title, juce::String(), juce::MessageBoxIconType::NoIcon, nullptr);
    aboutWindow->addButton(aboutOkButton, 1);
    aboutWindow->setMessage(message);

    juce::Component::SafePointer<KestruneAudioProcessorEditor> safeEditor(this);
    aboutWindow->enterModalState(true,
                                 juce::ModalCallbackFunction::create(
                                     [safeEditor](int result)
                                     {
                                         if (auto* editor = safeEditor.getComponent())
                                             editor->aboutWindowAnswered(result);
                                     }),
                                 false);
    aboutWindow->grabKeyboardFocus();
}

void KestruneAudioProcessorEditor::aboutWindowAnswered(int result)
{
    // The window stays in its member, hidden, until the next dialog replaces it.
    if (aboutWindow == nullptr)
        return;

    if (aboutWindow->isCurrentlyModal(false))
        aboutWindow->exitModalState(result);

    aboutWindow->setVisible(false);
}
