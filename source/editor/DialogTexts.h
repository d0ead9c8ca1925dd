#pragma once

#include <juce_core/juce_core.h>

// Everything the About window and the new-version question show, in one language.
struct DialogTexts
{
    // Japanese texts when the language starts with "ja", English for every other language,
    // including an empty one.
    static DialogTexts forLanguage(const juce::String& language);

    juce::String aboutTitle;
    juce::String aboutMessage;

    juce::String questionTitle;
    juce::String questionMessage;
    juce::String yesButton; // result 1: open the maker's web site
    juce::String noButton;  // result 2: go on to the About window
};

// The About window's only button (result 1), the same in every language.
inline constexpr const char* aboutOkButton = "  OK  ";

// The maker's web site, offered when a newer version exists.
inline constexpr const char* makerWebSite = "https://tarnwick-audio.com/";
