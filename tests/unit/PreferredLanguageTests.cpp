// The preferred UI language from the locale variables, and what it selects.

#include "editor/PreferredLanguage.h"

#include <gtest/gtest.h>

TEST(PreferredLanguage, LocaleVariablesInPrecedenceOrder)
{
    struct Case
    {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja-JP"},
        {nullptr, nullptr, "zh_CN.GB2312", "ja_JP.UTF-8", "zh-CN"},
        {nullptr, "en_GB.UTF-8", "zh_CN", "ja_JP.UTF-8", "en-GB"},
        {"ja:en_US", "en_GB.UTF-8", nullptr, "de_DE", "ja"}, // LANGUAGE first, its first entry
        {"", nullptr, nullptr, "ja_JP.UTF-8", "ja-JP"},      // empty counts as unset
        {":zh_TW:en", nullptr, nullptr, "en_US", "zh-TW"},   // empty entries carry no language
        {nullptr, "", "", "sr_RS.UTF-8@latin", "sr-RS"},     // modifier dropped
        {nullptr, "C", nullptr, "ja_JP.UTF-8", ""},          // LC_ALL=C overrides LANG
        {nullptr, nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, nullptr, "POSIX", ""},
        {"C", nullptr, nullptr, "ja_JP.UTF-8", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstLanguageFromLocaleVariables(c.language, c.lcAll, c.lcMessages, c.lang),
                  juce::String(c.expected))
            << (c.language ? c.language : "-") << " | " << (c.lcAll ? c.lcAll : "-") << " | "
            << (c.lcMessages ? c.lcMessages : "-") << " | " << (c.lang ? c.lang : "-");
}

TEST(PreferredLanguage, OnlyChineseAndJapanesePrefixesChooseATypeface)
{
    struct Case
    {
        const char* language;
        const char* typeface;
        bool japaneseTexts;
    };
    const Case cases[] = {
        {"zh", "PingFang SC", false},
        {"zh-Hans-CN", "PingFang SC", false},
        {"zh-TW", "PingFang SC", false},
        {"ja", "Arial Unicode MS", true},
        {"ja-JP", "Arial Unicode MS", true},
        {"en-US", "", false},
        {"", "", false},
        {"de", "", false},
        {"en-JA", "", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(defaultTypefaceForLanguage(c.language), juce::String(c.typeface)) << c.language;
        EXPECT_EQ(usesJapaneseTexts(c.language), c.japaneseTexts) << c.language;
    }
}
