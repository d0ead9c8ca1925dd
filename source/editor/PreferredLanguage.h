#pragma once

#include <juce_core/juce_core.h>

// The user's preferred UI language picks the window's default typeface and the language of its
// dialogs. Only the first preferred language counts, and only whether it starts with "zh" or "ja".

// The first of the user's preferred UI languages as a tag such as "ja-JP", "en" or "zh-Hans-CN";
// empty when none is set. macOS asks the system's preferred-language list, Linux the locale
// environment variables. Message thread.
juce::String firstPreferredLanguage();

// The Linux rule, as a pure function of the variables' values (null for an unset variable): the
// first entry of LANGUAGE's colon-separated list, else LC_ALL, else LC_MESSAGES, else LANG. The
// first variable that holds a value decides; "ja_JP.UTF-8" becomes "ja-JP", and the "C" and
// "POSIX" locales mean that no language is set.
juce::String firstLanguageFromLocaleVariables(const char* language, const char* lcAll, const char* lcMessages,
                                              const char* lang);

// The sans-serif typeface the window's texts should use for a language, or empty to keep the
// framework's default.
juce::String defaultTypefaceForLanguage(const juce::String& language);

// True when the dialogs should use their Japanese texts.
bool usesJapaneseTexts(const juce::String& language);
