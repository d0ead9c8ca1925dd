#include "editor/PluginEditor.h"

#include "editor/Artwork.h"
#include "editor/DialogTexts.h"
#include "editor/PreferredLanguage.h"
#include "editor/ValueReadout.h"
#include "processor/Parameters.h"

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

// The faders stand in their own table, pedalFaders (PedalFader.h).

// Top left corner of the product-name panel, and the product name itself.
constexpr Bounds notificationBounds{427, 20, 24, 24};
constexpr Bounds logoBounds{427, 45, 256, 33};

// Late-processing warning, right-aligned towards the product-name panel: its right edge and
// vertical place are fixed, the box grows to the left when the text needs it.
constexpr float warningX = 155.0f;
constexpr float warningY = 80.0f;
constexpr float warningWidth = 300.0f;
constexpr float warningHeight = 100.0f;
constexpr float warningTextHeight = 20.0f;

constexpr int timerIntervalMs = 33;

// A fader drag covers the whole range in this many pixels.
constexpr int faderDragPixels = 300;

void placeControl(juce::Component& component, const Bounds& b)
{
    component.setBounds(b.x, b.y, b.width, b.height);
}

// Chooses the typeface for the user's language, process-wide (the dialogs use it as well), and
// returns the font every graphics context then starts with.
juce::Font chooseTypeface()
{
    const auto typeface = defaultTypefaceForLanguage(firstPreferredLanguage());
    if (typeface.isNotEmpty())
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(typeface);

    juce::Image scratch(juce::Image::ARGB, 1, 1, true);
    const juce::Graphics g(scratch);
    return g.getCurrentFont();
}

// True while the component is on the desktop and neither it nor anything holding it is
// hidden. Unlike isShowing() it does not ask whether the window is minimised: on X11 that is a
// round trip to the server on every call, which would be most of an idle tick's cost, while a
// minimised window's tick costs no more than its reads.
bool isOnScreen(const juce::Component& component)
{
    if (component.getPeer() == nullptr)
        return false;
    for (const auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return true;
}

// Stores a newly polled value and tells whether it differs from the one stored before.
template <typename Value>
bool update(Value& stored, Value polled)
{
    if (stored == polled)
        return false;
    stored = polled;
    return true;
}

float rawParameterValue(juce::AudioProcessorValueTreeState& tree, const char* parameterId)
{
    return tree.getRawParameterValue(parameterId)->load(std::memory_order_relaxed);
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
    , textFont(chooseTypeface())
{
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

    for (size_t i = 0; i < pedalFaders.size(); ++i)
    {
        auto& slider = faders[i].slider;
        applyFaderSettings(slider);
        addAndMakeVisible(slider);
        faders[i].attachment = std::make_unique<SliderAttachment>(processorRef.parameterTree,
                                                                  pedalFaders[i].parameterId, slider);
        lookAndFeels.faders[i] = pedalFaders[i].makeLookAndFeel(pedalFaders[i]);
        slider.setLookAndFeel(lookAndFeels.faders[i].get());
        if (pedalFaders[i].lamp != nullptr)
            faders[i].lampLookAndFeel = dynamic_cast<LampFaderCapLookAndFeel*>(lookAndFeels.faders[i].get());
    }

    // Notification button: hidden until the update check reports a newer version. Its
    // look-and-feel draws a disc and ignores the image, but the framework paints an image button
    // only while it holds a valid image, so it gets a cap picture as a placeholder.
    addAndMakeVisible(notificationButton);
    lookAndFeels.notification = std::make_unique<CustomLookAndFeel_NoticationBtn>();
    notificationButton.setLookAndFeel(lookAndFeels.notification.get());
    notificationButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    notificationButton.setToggleState(true, juce::dontSendNotification);
    notificationButton.addListener(this);
    notificationButton.setVisible(false);
    const auto placeholder = Artwork::deessCap.image();
    notificationButton.setImages(false, false, false, placeholder, 1.0f, juce::Colours::transparentBlack,
                                 placeholder, 1.0f, juce::Colours::transparentBlack, placeholder, 1.0f,
                                 juce::Colours::transparentBlack, 0.0f);

    // The product name is part of the background; this button only makes it clickable.
    logoButton.setName("logo");
    addAndMakeVisible(logoButton);
    logoButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    logoButton.addListener(this);
    logoButton.setWantsKeyboardFocus(false);

    // What the first paint will show; the lamps stay dark and the warning hidden until a tick.
    switchedOn = rawParameterValue(processorRef.parameterTree, ParameterIds::enable) > 0.5f;
    const auto& readouts = valueReadouts();
    for (size_t i = 0; i < readouts.size(); ++i)
        readoutSteps[i] =
            readouts[i].steps(rawParameterValue(processorRef.parameterTree, readouts[i].parameterId));

    setSize(windowWidth, windowHeight);
    startTimer(timerIntervalMs);
}

KestruneAudioProcessorEditor::~KestruneAudioProcessorEditor()
{
    stopTimer();

    // Detach every look-and-feel while its control still exists; the objects go last.
    enableButton.setLookAndFeel(nullptr);
    for (auto& fader : faders)
        fader.slider.setLookAndFeel(nullptr);
    notificationButton.setLookAndFeel(nullptr);
    logoButton.setLookAndFeel(nullptr);
}

//==============================================================================
void KestruneAudioProcessorEditor::resized()
{
    placeControl(enableButton, footswitchBounds);

    for (size_t i = 0; i < pedalFaders.size(); ++i)
        faders[i].slider.setBounds(pedalFaders[i].x, faderY, faderWidth, faderHeight);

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

    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.fillAll(juce::Colour(0xff555555));
    g.setOpacity(1.0f);

    // Looked up on every paint: a cache hit costs a search, and nothing stays decoded for a
    // window that is closed.
    g.drawImageAt(Artwork::background.image(), 0, 0);

    if (rawParameterValue(tree, ParameterIds::enable) > 0.5f)
        g.drawImageAt(Artwork::footswitchOn.image(), footswitchBounds.x, footswitchBounds.y);

    g.setFont(textFont.withHeight(valueReadoutTextHeight));
    g.setColour(juce::Colour(0xfff5f5f5));

    for (const auto& readout : valueReadouts())
    {
        const juce::Rectangle<float> box(
            static_cast<float>(readout.boxX), static_cast<float>(valueReadoutBoxY),
            static_cast<float>(readout.boxWidth), static_cast<float>(valueReadoutBoxHeight));
        g.drawText(readout.text(rawParameterValue(tree, readout.parameterId)), box,
                   juce::Justification::centredRight, true);
    }

    if (dropoutWarning)
    {
        g.setFont(textFont.withHeight(warningTextHeight));
        g.setColour(juce::Colour(0xffff0000));
        g.drawText(dropoutWarningText, dropoutWarningBox(g.getCurrentFont()),
                   juce::Justification::centredRight, true);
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
    if (!isOnScreen(*this))
        return;

    // Every value is independent of the others, so relaxed loads are enough; a value one block
    // old only shows one tick late. Each part of the picture that changed is repainted alone,
    // and nothing at all while nothing changes.
    auto& tree = processorRef.parameterTree;

    // The button repaints its own area when it appears or goes.
    notificationButton.setVisible(processorRef.updateAvailable.load(std::memory_order_relaxed));

    if (update(dropoutWarning, processorRef.overrunFlag.load(std::memory_order_relaxed)))
        repaint(dropoutWarningBox(textFont.withHeight(warningTextHeight)).getSmallestIntegerContainer());

    // The footswitch picture follows the parameter, whatever changed it.
    const float enable = rawParameterValue(tree, ParameterIds::enable);
    if (update(switchedOn, enable > 0.5f))
        repaint(footswitchBounds.x, footswitchBounds.y, footswitchBounds.width, footswitchBounds.height);

    // The lamps light only while the effect is on, so each one gets the switch with its meter.
    // The meters move all the time; a lamp is redrawn only when it turns on or off.
    for (size_t i = 0; i < pedalFaders.size(); ++i)
    {
        const auto* lamp = pedalFaders[i].lamp;
        if (lamp == nullptr)
            continue;

        auto& slider = faders[i].slider;
        auto& lampProperties = slider.getProperties();
        lampProperties.set(LampFaderCapLookAndFeel::gainReductionProperty,
                           (processorRef.*(lamp->gainReductionDb)).load(std::memory_order_relaxed));
        lampProperties.set(LampFaderCapLookAndFeel::enableProperty, static_cast<double>(enable));
        if (update(lampsLit[i], LampFaderCapLookAndFeel::isLit(slider)) &&
            faders[i].lampLookAndFeel != nullptr)
            slider.repaint(faders[i].lampLookAndFeel->lampBounds(slider));
    }

    // A moving fader repaints itself; its read-out lies outside it, in the editor's picture.
    const auto& readouts = valueReadouts();
    for (size_t i = 0; i < readouts.size(); ++i)
        if (update(readoutSteps[i], readouts[i].steps(rawParameterValue(tree, readouts[i].parameterId))))
            repaint(readouts[i].textArea());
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
