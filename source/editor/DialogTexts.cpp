#include "editor/DialogTexts.h"

#include "editor/PreferredLanguage.h"

namespace
{
// The dialogs' texts are written as UTF-8 in this file.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

struct Credits
{
    const char* lines[4];
    const char* rights;
};

const Credits englishCredits{{"Design and DSP: TARNWICK-AUDIO", "Pedal artwork: TARNWICK-AUDIO studio",
                              "Built with the JUCE framework",
                              "Thanks to every singer who tried the early builds"},
                             "(c) 2026 TARNWICK-AUDIO. All rights reserved."};

const Credits japaneseCredits{{"設計・DSP：TARNWICK-AUDIO", "ペダルのアートワーク：TARNWICK-AUDIO スタジオ",
                               "JUCE フレームワークで開発",
                               "試作版を試してくださった歌い手の皆さまに感謝します"},
                              "(c) 2026 TARNWICK-AUDIO. 無断複製・転載を禁じます。"};

// "Version:1.0.0", an empty line, the credits one per line, an empty line, the rights line.
juce::String aboutMessageWith(const Credits& credits)
{
    auto message = "Version:" + juce::String(JucePlugin_VersionString) + "\n\n";

    for (const char* line : credits.lines)
        message << utf8(line) << "\n";

    message << "\n" << utf8(credits.rights);
    return message;
}
} // namespace

DialogTexts DialogTexts::forLanguage(const juce::String& language)
{
    const juce::String productName(JucePlugin_Name);
    DialogTexts texts;

    if (usesJapaneseTexts(language))
    {
        texts.aboutTitle = productName + utf8("について");
        texts.aboutMessage = aboutMessageWith(japaneseCredits);
        texts.questionTitle = utf8("新しいバージョンの") + productName + utf8("がリリースされています");
        texts.questionMessage = utf8("Webサイトから新しいバージョンを入手しますか？ ");
        texts.yesButton = utf8("はい");
        texts.noButton = utf8("いいえ");
    }
    else
    {
        texts.aboutTitle = "About " + productName;
        texts.aboutMessage = aboutMessageWith(englishCredits);
        texts.questionTitle = "New " + productName + " is released";
        texts.questionMessage = "Do you want to get the new version ? ";
        texts.yesButton = "Yes, open the webpage";
        texts.noButton = "No, check later";
    }

    return texts;
}
