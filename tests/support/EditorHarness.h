#pragma once

// Shared by the editor and dialog tests: one framework GUI session per test process, a private
// X server when none is given, message pumping, snapshots and their saving on failure.

#include "JuceCompat.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/RepaintRecorder.h"
#include "support/XAtomPrimer.h"
#include "support/XVanishedWindowFilter.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// One framework GUI session for the whole test process. Painting into images works without
// any display, but a window only "shows" (and dialogs only open) on a real X display. When
// DISPLAY is unset and Xvfb is installed, the session starts a private Xvfb for itself, before
// the framework connects, and stops it at the end. KESTRUNE_TEST_HEADLESS=1 forces the
// headless case to check that desktop tests skip cleanly.
//
// On a bare X server the session first creates the window-manager atoms the framework needs
// (XAtomPrimer.h); on a shared one, other programs' windows may vanish under the framework's
// requests (XVanishedWindowFilter.h).
class GuiSession
{
public:
    static GuiSession& get()
    {
        auto& session = storage();
        if (session == nullptr)
            session.reset(new GuiSession());
        return *session;
    }

    // Called once after the last test: the framework first, then its X server.
    static void end() { storage().reset(); }

    // True when components can be put on a screen.
    bool hasDesktop() const { return desktop; }

    // Why there is no desktop, for skip messages.
    const std::string& whyNoDesktop() const { return noDesktopReason; }

    ~GuiSession()
    {
        gui.reset();

        if (xvfbPid > 0)
        {
            ::kill(xvfbPid, SIGTERM);
            ::waitpid(xvfbPid, nullptr, 0);
        }
    }

private:
    GuiSession()
    {
        const char* headless = std::getenv("KESTRUNE_TEST_HEADLESS");
        const bool forceHeadless = headless != nullptr && std::string(headless) == "1";
        const char* display = std::getenv("DISPLAY");

        if (forceHeadless)
        {
            ::unsetenv("DISPLAY");
            noDesktopReason = "KESTRUNE_TEST_HEADLESS=1";
        }
        else if (display == nullptr || *display == 0)
        {
            startXvfb();
        }

        XAtomPrimer primer(forceHeadless ? nullptr : std::getenv("DISPLAY"));
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        desktop = !forceHeadless && !juce::Desktop::getInstance().getDisplays().displays.isEmpty();

        if (!desktop && noDesktopReason.empty())
            noDesktopReason = "no X display could be opened";
    }

    // Starts Xvfb on a free display number well above the usual ones: a process without
    // DISPLAY connects to :0, and must not find a test server there that vanishes under it.
    void startXvfb()
    {
        const int first = 200 + static_cast<int>(::getpid() % 500);
        for (int display = first; display < first + 20; ++display)
        {
            if (juce::File("/tmp/.X" + juce::String(display) + "-lock").exists())
                continue;

            const auto result = launchXvfb(display);
            if (result == Launch::started)
                return;
            if (result == Launch::notInstalled)
                break;
        }

        if (noDesktopReason.empty())
            noDesktopReason = "DISPLAY is unset and Xvfb could not be started";
    }

    enum class Launch
    {
        started,
        failed,
        notInstalled
    };

    Launch launchXvfb(int display)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return Launch::notInstalled;

        // Everything the child needs is prepared before fork: it may only exec afterwards.
        const std::string displayText = ":" + std::to_string(display);
        const std::string fdText = std::to_string(fds[1]);
        const char* args[] = {"Xvfb", displayText.c_str(), "-displayfd", fdText.c_str(), "-nolisten",
                              "tcp",  "-screen",           "0",          "1280x1024x24", nullptr};

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // The server goes with this process, even when a test crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0)
            {
                ::dup2(devNull, STDOUT_FILENO);
                ::dup2(devNull, STDERR_FILENO);
            }
            ::execvp("Xvfb", const_cast<char* const*>(args));
            ::_exit(127);
        }

        ::close(fds[1]);
        if (pid < 0)
        {
            ::close(fds[0]);
            return Launch::notInstalled;
        }

        // Xvfb writes its display number once it accepts connections; it closes the pipe
        // without a word when it cannot start (display taken, not installed).
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        while (::poll(&readable, 1, 10000) > 0)
        {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);

        if (number.empty())
        {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? Launch::notInstalled : Launch::failed;
        }

        xvfbPid = pid;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return Launch::started;
    }

    static std::unique_ptr<GuiSession>& storage()
    {
        static std::unique_ptr<GuiSession> session;
        return session;
    }

    pid_t xvfbPid = -1;
    bool desktop = false;
    std::string noDesktopReason;
    XVanishedWindowFilter xErrors; // before the framework connects, until after it has gone
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Ends the session after every test has run, while the framework's statics still exist.
class GuiSessionEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { GuiSession::end(); }
};

inline ::testing::Environment* const guiSessionEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiSessionEnvironment());

// Delivers the messages already queued, including those that delivering them posts (modal
// results, button clicks), without a nested modal loop, which this build of the framework does
// not allow.
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 10000; ++i)
        if (!juce_compat::dispatchNextQueuedMessage())
            return;
}

// Skips the current test when windows cannot be shown.
#define KESTRUNE_REQUIRE_DESKTOP()                                                                           \
    if (!GuiSession::get().hasDesktop())                                                                     \
    GTEST_SKIP() << "needs an X display (" << GuiSession::get().whyNoDesktop()                               \
                 << "); install Xvfb or set DISPLAY to run it"

inline juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// Saves an image as PNG under the test temp folder when the running test has failed, and
// prints where.
inline void keepSnapshotIfFailed(const juce::Image& image, const std::string& label)
{
    if (!::testing::Test::HasFailure())
        return;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::String name = juce::String(info->test_suite_name()) + "." + info->name() + "." + label;
    const auto folder = juce::File(juce::String(::testing::TempDir())).getChildFile("kestrune-editor");
    folder.createDirectory();
    const auto file =
        folder.getChildFile(juce::File::createLegalFileName(name.replaceCharacter('/', '_')) + ".png");
    file.deleteFile();

    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    if (stream.openedOk() && png.writeImageToStream(image, stream))
        std::cout << "snapshot saved: " << file.getFullPathName() << std::endl;
}

// A processor without the update check and its editor, created after the GUI session.
class EditorFixture : public ::testing::Test
{
protected:
    // The editor's children, back to front, as the constructor adds them.
    enum Child
    {
        enableChild = 0,
        deessChild,
        compChild,
        topChild,
        followChild,
        inputChild,
        mainChild,
        unisonChild,
        notificationChild,
        logoChild,
        childCount
    };

    void SetUp() override
    {
        GuiSession::get();
        processor = std::make_unique<KestruneAudioProcessor>(false);
        editor = std::make_unique<KestruneAudioProcessorEditor>(*processor);
        editor->openInBrowser = [this](const juce::URL& url) { openedAddresses.add(url.toString(false)); };
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        dispatchPendingMessages();
    }

    juce::Slider& slider(Child child)
    {
        return *dynamic_cast<juce::Slider*>(editor->getChildComponent(child));
    }

    juce::Button& button(Child child)
    {
        return *dynamic_cast<juce::Button*>(editor->getChildComponent(child));
    }

    // Puts the editor on the screen as the host would, so that its timer acts.
    void showOnDesktop()
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
    }

    std::unique_ptr<KestruneAudioProcessor> processor;
    std::unique_ptr<KestruneAudioProcessorEditor> editor;
    juce::StringArray openedAddresses;
};
