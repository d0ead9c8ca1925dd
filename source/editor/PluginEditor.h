#pragma once

#include "editor/CustomLookAndFeel.h"
#include "editor/PedalFader.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

// The plug-in window: the pedal artwork with an invisible footswitch button, seven faders, the
// value read-outs, the gain-reduction lamps, the overrun warning and the About and new-version
// dialogs. It reads the processor only through the parameter tree and its published atomics,
// and never writes a parameter itself: the attachments do. Message thread only.
class KestruneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer,
                                     public juce::Button::Listener
{
public:
    explicit KestruneAudioProcessorEditor(KestruneAudioProcessor& processorToEdit);
    ~KestruneAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // Polls the processor every 33 ms while the window is showing and repaints the parts whose
    // picture changed since the last tick: a lamp, the warning, the footswitch, a read-out (the
    // faders and the notification button repaint themselves when they change).
    void timerCallback() override;

    // The late-processing warning and the box it is drawn in with a given font: right-aligned
    // at a fixed edge, and wider to the left than its usual 300 pixels when a system font
    // needs it, so the advice is never cut off.
    static const juce::String dropoutWarningText;
    static juce::Rectangle<float> dropoutWarningBox(const juce::Font& font);

    // Opens the new-version question when an update exists, else the About window.
    void showAboutDialog();

    // Where the dialogs come from, for tests: each is null until first shown and then stays,
    // hidden once answered, until the next dialog replaces it.
    juce::AlertWindow* getUpdateWindow() const noexcept { return updateWindow.get(); }
    juce::AlertWindow* getAboutWindow() const noexcept { return aboutWindow.get(); }

    // The language the dialogs are written in, asked each time they open. Tests replace it.
    std::function<juce::String()> preferredLanguage;

    // Opens the maker's web site. Tests replace it so that no browser starts.
    std::function<void(const juce::URL&)> openInBrowser;

private:
    void showAboutWindow(const juce::String& title, const juce::String& message);
    void updateQuestionAnswered(int result, const juce::String& aboutTitle, const juce::String& aboutMessage);
    void aboutWindowAnswered(int result);

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // One look-and-feel per control. Declared before everything else so that it is destroyed
    // after every control that might still refer to it.
    struct ControlLookAndFeels
    {
        std::unique_ptr<NoDefaultToggleLAF> enable;
        std::array<std::unique_ptr<FaderCapLookAndFeel>, pedalFaders.size()> faders; // by pedalFaders row
        std::unique_ptr<CustomLookAndFeel_NoticationBtn> notification;
    };
    ControlLookAndFeels lookAndFeels;

    KestruneAudioProcessor& processorRef;

    // The font a fresh graphics context starts with once the typeface for the user's language
    // is chosen. The texts are drawn in sizes of it, so the warning's box is known before it is
    // painted, whatever font a host leaves in the context.
    const juce::Font textFont;

    // What the last timer tick found, so that the next one repaints only what differs. The
    // paint draws the warning from dropoutWarning, the switch and the read-outs straight from
    // the parameters; the lamps draw from the slider properties the tick sets.
    bool dropoutWarning = false;
    bool switchedOn = false;
    std::array<bool, pedalFaders.size()> lampsLit{};    // by pedalFaders row
    std::array<int, pedalFaders.size()> readoutSteps{}; // by valueReadouts() place

    // Each attachment follows the control it binds, so it is destroyed first.
    juce::ToggleButton enableButton{"Enable"};
    std::unique_ptr<ButtonAttachment> enableAttachment;
    // One per row of pedalFaders, in its order; they are destroyed last row first.
    struct Fader
    {
        juce::Slider slider;
        std::unique_ptr<SliderAttachment> attachment;
        LampFaderCapLookAndFeel* lampLookAndFeel = nullptr; // its look-and-feel, where the cap has a lamp
    };
    std::array<Fader, pedalFaders.size()> faders;

    juce::ImageButton notificationButton;
    std::unique_ptr<juce::AlertWindow> updateWindow;
    std::unique_ptr<juce::AlertWindow> aboutWindow;
    juce::ImageButton logoButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestruneAudioProcessorEditor)
};
