// The About window and the new-version question: texts per language, the question's three
// answers, reuse of the windows, and closing the editor while a dialog is open.

#include "editor/DialogTexts.h"
#include "editor/PluginEditor.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

namespace
{
struct LanguageCase
{
    const char* language;
    bool japanese;
};

const LanguageCase languageCases[] = {
    {"", false},      {"en", false}, {"en-GB", false}, {"zh-Hans-CN", false},
    {"zh-CN", false}, {"ja", true},  {"ja-JP", true},
};

const char* const japaneseAboutTitle = "Kestruneについて";
const char* const japaneseQuestionTitle = "新しいバージョンのKestruneがリリースされています";
const char* const japaneseQuestionMessage = "Webサイトから新しいバージョンを入手しますか？ ";

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// The buttons of an alert window in the order they were added.
juce::Array<juce::TextButton*> buttonsOf(juce::AlertWindow& window)
{
    juce::Array<juce::TextButton*> buttons;
    for (auto* child : window.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child))
            buttons.add(b);
    return buttons;
}

// What an alert window shows as its message (the framework keeps it in the accessible
// description, after the title).
juce::String messageOf(juce::AlertWindow& window)
{
    return window.getDescription().fromFirstOccurrenceOf(window.getName() + ". ", false, false);
}

int openAlertWindows()
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            count += window->isVisible() ? 1 : 0;
    return count;
}
} // namespace

//==============================================================================
TEST(DialogTexts, EachLanguageGetsItsColumn)
{
    for (const auto& c : languageCases)
    {
        SCOPED_TRACE(c.language);
        const auto texts = DialogTexts::forLanguage(c.language);

        if (c.japanese)
        {
            EXPECT_EQ(texts.aboutTitle, utf8(japaneseAboutTitle));
            EXPECT_EQ(texts.questionTitle, utf8(japaneseQuestionTitle));
            EXPECT_EQ(texts.questionMessage, utf8(japaneseQuestionMessage));
            EXPECT_EQ(texts.yesButton, utf8("はい"));
            EXPECT_EQ(texts.noButton, utf8("いいえ"));
        }
        else
        {
            EXPECT_EQ(texts.aboutTitle, "About Kestrune");
            EXPECT_EQ(texts.questionTitle, "New Kestrune is released");
            EXPECT_EQ(texts.questionMessage, "Do you want to get the new version ? ");
            EXPECT_EQ(texts.yesButton, "Yes, open the webpage");
            EXPECT_EQ(texts.noButton, "No, check later");
        }
    }
}

TEST(DialogTexts, AboutMessageHasVersionCreditsAndRights)
{
    for (const char* language : {"en", "ja"})
    {
        SCOPED_TRACE(language);
        const auto message = DialogTexts::forLanguage(language).aboutMessage;

        // Version line, empty line, four credits, empty line, rights line without a line break.
        juce::StringArray lines;
        lines.addTokens(message, "\n", {});
        ASSERT_EQ(lines.size(), 8) << message;
        EXPECT_EQ(lines[0], "Version:1.0.0");
        EXPECT_TRUE(lines[1].isEmpty());
        for (int i = 2; i < 6; ++i)
            EXPECT_TRUE(lines[i].trim().isNotEmpty()) << "credit line " << i - 1;
        EXPECT_TRUE(lines[6].isEmpty());
        EXPECT_TRUE(lines[7].isNotEmpty());
        EXPECT_FALSE(message.endsWithChar('\n'));
    }

    // The two sets differ: each language has its own credits.
    EXPECT_NE(DialogTexts::forLanguage("en").aboutMessage, DialogTexts::forLanguage("ja").aboutMessage);
}

//==============================================================================
class EditorDialogs : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        editor->preferredLanguage = [this] { return language; };
    }

    void pressButton(juce::AlertWindow& window, const juce::String& text)
    {
        for (auto* b : buttonsOf(window))
            if (b->getButtonText() == text)
            {
                b->triggerClick();
                dispatchPendingMessages();
                return;
            }
        ADD_FAILURE() << "no button " << text;
    }

    void pressEscape(juce::AlertWindow& window)
    {
        static_cast<juce::Component&>(window).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        dispatchPendingMessages();
    }

    void expectAboutWindowFor(const juce::String& lang)
    {
        const auto texts = DialogTexts::forLanguage(lang);
        auto* about = editor->getAboutWindow();
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(about->isVisible());
        EXPECT_TRUE(about->isCurrentlyModal(false));
        EXPECT_EQ(about->getName(), texts.aboutTitle);
        EXPECT_EQ(messageOf(*about), texts.aboutMessage);
        EXPECT_EQ(about->getAlertType(), juce::MessageBoxIconType::NoIcon);
        const auto buttons = buttonsOf(*about);
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->getButtonText(), "  OK  ");
        EXPECT_EQ(buttons[0]->getCommandID(), 1);
    }

    juce::String language = "en-US";
};

TEST_F(EditorDialogs, WithoutUpdateTheProductNameOpensTheAboutWindow)
{
    KESTRUNE_REQUIRE_DESKTOP();

    button(logoChild).triggerClick();
    dispatchPendingMessages();

    EXPECT_EQ(editor->getUpdateWindow(), nullptr);
    expectAboutWindowFor(language);

    // Return presses the only button; the window stays, hidden, in the editor.
    auto* about = editor->getAboutWindow();
    static_cast<juce::Component*>(about)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    dispatchPendingMessages();
    EXPECT_EQ(editor->getAboutWindow(), about);
    EXPECT_FALSE(about->isVisible());
    EXPECT_FALSE(about->isCurrentlyModal(false));
    EXPECT_TRUE(openedAddresses.isEmpty());
}

TEST_F(EditorDialogs, QuestionTextsAndButtonsFollowTheLanguage)
{
    KESTRUNE_REQUIRE_DESKTOP();
    processor->updateAvailable = true;

    for (const auto& c : languageCases)
    {
        SCOPED_TRACE(c.language);
        language = c.language;
        editor->showAboutDialog();

        auto* question = editor->getUpdateWindow();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(editor->getAboutWindow() == nullptr || !editor->getAboutWindow()->isVisible())
            << "the question comes first";
        EXPECT_TRUE(question->isCurrentlyModal(false));
        EXPECT_EQ(question->getAlertType(), juce::MessageBoxIconType::WarningIcon);

        const auto buttons = buttonsOf(*question);
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(buttons[0]->getCommandID(), 1);
        EXPECT_EQ(buttons[1]->getCommandID(), 2);

        if (c.japanese)
        {
            EXPECT_EQ(question->getName(), utf8(japaneseQuestionTitle));
            EXPECT_EQ(messageOf(*question), utf8(japaneseQuestionMessage));
            EXPECT_EQ(buttons[0]->getButtonText(), utf8("はい"));
            EXPECT_EQ(buttons[1]->getButtonText(), utf8("いいえ"));
        }
        else
        {
            EXPECT_EQ(question->getName(), "New Kestrune is released");
            EXPECT_EQ(messageOf(*question), "Do you want to get the new version ? ");
            EXPECT_EQ(buttons[0]->getButtonText(), "Yes, open the webpage");
            EXPECT_EQ(buttons[1]->getButtonText(), "No, check later");
        }

        // "No" leads to the About window of the same language.
        pressButton(*question, buttons[1]->getButtonText());
        EXPECT_FALSE(question->isVisible());
        expectAboutWindowFor(c.language);
        if (c.japanese)
        {
            EXPECT_EQ(editor->getAboutWindow()->getName(), utf8(japaneseAboutTitle));
        }

        pressButton(*editor->getAboutWindow(), "  OK  ");
    }
}

TEST_F(EditorDialogs, OnlyYesOpensTheWebSiteAndEveryOtherAnswerShowsAbout)
{
    KESTRUNE_REQUIRE_DESKTOP();
    processor->updateAvailable = true;

    struct Case
    {
        const char* name;
        int answer; // 1 yes, 2 no, 0 escape
        bool browser;
        bool about;
    };
    const Case cases[] = {
        {"yes", 1, true, false},
        {"no", 2, false, true},
        {"escape", 0, false, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        editor.reset();
        editor = std::make_unique<KestruneAudioProcessorEditor>(*processor);
        editor->preferredLanguage = [] { return juce::String("en"); };
        editor->openInBrowser = [this](const juce::URL& url) { openedAddresses.add(url.toString(false)); };
        openedAddresses.clear();

        editor->showAboutDialog();
        auto* question = editor->getUpdateWindow();
        ASSERT_NE(question, nullptr);

        if (c.answer == 1)
            pressButton(*question, "Yes, open the webpage");
        else if (c.answer == 2)
            pressButton(*question, "No, check later");
        else
            pressEscape(*question);

        EXPECT_FALSE(question->isVisible());
        EXPECT_FALSE(question->isCurrentlyModal(false));
        EXPECT_EQ(editor->getUpdateWindow(), question) << "answered windows stay in the editor";

        if (c.browser)
            EXPECT_EQ(openedAddresses, juce::StringArray("https://tarnwick-audio.com/"));
        else
            EXPECT_TRUE(openedAddresses.isEmpty());

        if (c.about)
            expectAboutWindowFor("en");
        else
            EXPECT_EQ(editor->getAboutWindow(), nullptr);
    }
}

TEST_F(EditorDialogs, OpeningAgainReplacesTheAnsweredWindow)
{
    KESTRUNE_REQUIRE_DESKTOP();

    button(notificationChild).triggerClick();
    dispatchPendingMessages();
    ASSERT_NE(editor->getAboutWindow(), nullptr) << "the notification button opens the dialogs too";
    juce::Component::SafePointer<juce::AlertWindow> first(editor->getAboutWindow());
    pressButton(*first, "  OK  ");
    ASSERT_NE(first.getComponent(), nullptr);

    editor->showAboutDialog();
    EXPECT_EQ(first.getComponent(), nullptr) << "the hidden window is destroyed by the new one";
    expectAboutWindowFor(language);
    EXPECT_EQ(openAlertWindows(), 1);
}

TEST_F(EditorDialogs, ClosingTheEditorWithADialogOpenDoesNothingElse)
{
    KESTRUNE_REQUIRE_DESKTOP();

    // Question open: its window answers 0 as it goes, which would otherwise open About.
    processor->updateAvailable = true;
    editor->showAboutDialog();
    ASSERT_EQ(openAlertWindows(), 1);
    editor.reset();
    dispatchPendingMessages();
    EXPECT_EQ(openAlertWindows(), 0);
    EXPECT_TRUE(openedAddresses.isEmpty());

    // About open.
    processor->updateAvailable = false;
    editor = std::make_unique<KestruneAudioProcessorEditor>(*processor);
    editor->showAboutDialog();
    ASSERT_EQ(openAlertWindows(), 1);
    editor.reset();
    dispatchPendingMessages();
    EXPECT_EQ(openAlertWindows(), 0);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
