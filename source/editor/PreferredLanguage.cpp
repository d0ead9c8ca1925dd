#include "editor/PreferredLanguage.h"

#if JUCE_MAC
#include <CoreFoundation/CoreFoundation.h>
#endif

#include <cstdlib>

namespace
{
// "ja_JP.UTF-8@euro" -> "ja-JP": the codeset and modifier say nothing about the language.
juce::String tagFromLocaleName(const juce::String& localeName)
{
    auto tag =
        localeName.upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false).trim();

    if (tag == "C" || tag == "POSIX")
        return {};

    return tag.replaceCharacter('_', '-');
}
} // namespace

juce::String firstLanguageFromLocaleVariables(const char* language, const char* lcAll, const char* lcMessages,
                                              const char* lang)
{
    // LANGUAGE is a priority list; empty entries in it carry no language.
    if (language != nullptr)
    {
        juce::StringArray entries;
        entries.addTokens(juce::String::fromUTF8(language), ":", {});
        entries.removeEmptyStrings();

        if (!entries.isEmpty())
            return tagFromLocaleName(entries[0]);
    }

    // The POSIX order: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* value : {lcAll, lcMessages, lang})
        if (value != nullptr && *value != 0)
            return tagFromLocaleName(juce::String::fromUTF8(value));

    return {};
}

juce::String firstPreferredLanguage()
{
#if JUCE_MAC
    juce::String first;

    if (CFArrayRef languages = CFLocaleCopyPreferredLanguages())
    {
        if (CFArrayGetCount(languages) > 0)
            if (auto tag = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0)))
                first = juce::String::fromCFString(tag);

        CFRelease(languages);
    }

    return first;
#elif JUCE_LINUX || JUCE_BSD
    return firstLanguageFromLocaleVariables(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                            std::getenv("LC_MESSAGES"), std::getenv("LANG"));
#else
    return juce::SystemStats::getDisplayLanguage();
#endif
}

juce::String defaultTypefaceForLanguage(const juce::String& language)
{
    if (language.startsWith("zh"))
        return "PingFang SC";

    if (language.startsWith("ja"))
        return "Arial Unicode MS";

    return {};
}

bool usesJapaneseTexts(const juce::String& language)
{
    return language.startsWith("ja");
}
