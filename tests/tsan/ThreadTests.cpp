// Every thread a host runs against one processor at once: the audio thread processing, an
// automation thread moving every parameter, a settings thread saving and restoring state, the
// update check, and the message thread opening, painting and closing the editor. In a plain
// build it is a stress test; built with KESTRUNE_SANITIZE=thread the race detector watches it.

#include "processor/Parameters.h"
#include "support/EditorHarness.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

namespace
{
// How long the threads run together; long enough for the editor to open and close many times
// and its timer to fire while the other threads work.
int runMilliseconds()
{
    const char* text = std::getenv("KESTRUNE_THREAD_TEST_MS");
    return text != nullptr ? std::max(100, std::atoi(text)) : 3000;
}

unsigned seedFromEnvironment()
{
    const char* text = std::getenv("KESTRUNE_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

// The host's other threads, stopped and joined when it goes out of scope, however the test
// leaves (a failed ASSERT returns early): a std::thread still running at its destruction ends
// the process.
class HostThreads
{
public:
    ~HostThreads() { stop(); }

    // Runs body on a new thread; body runs its loop while running() is true.
    template <typename Body>
    void start(Body&& body)
    {
        threads.emplace_back(std::forward<Body>(body));
    }

    bool running() const { return keepRunning.load(); }

    void stop()
    {
        keepRunning.store(false);
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
        threads.clear();
    }

private:
    std::atomic<bool> keepRunning{true};
    std::vector<std::thread> threads;
};

// Closes an editor as a host does: it tells the processor first, which then forgets it and
// lets the next createEditorIfNeeded() make a new one.
struct EditorCloser
{
    KestruneAudioProcessor& processor;

    void operator()(juce::AudioProcessorEditor* editor) const
    {
        processor.editorBeingDeleted(editor);
        delete editor;
    }
};

TEST(Threads, AudioAutomationStateAndEditorAtOnce)
{
    GuiSession::get();
    const unsigned seed = seedFromEnvironment();
    std::cout << "seed " << seed << " (KESTRUNE_SEED repeats it)" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));

    // With the update check: its thread's store to updateAvailable is watched as well. The
    // test build asks a closed port on the loopback address, so it ends at once.
    auto processor = std::make_unique<KestruneAudioProcessor>(true);
    constexpr int maxBlock = 512;
    processor->prepareToPlay(48000.0, maxBlock);

    std::atomic<bool> outputFinite{true};
    std::atomic<int> blocks{0};
    std::atomic<int> restores{0};

    // Declared after the processor, so they stop before it goes.
    HostThreads threads;

    threads.start(
        [&, seed]
        {
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> size(0, 2 * maxBlock);
            std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
            juce::AudioBuffer<float> buffer(2, 2 * maxBlock);
            juce::MidiBuffer midi;
            while (threads.running())
            {
                const int n = size(random);
                buffer.setSize(2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample(ch, i, 0.5f * sample(random));
                processor->processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            outputFinite.store(false);
                blocks.fetch_add(1);
            }
        });

    threads.start(
        [&, seed]
        {
            std::mt19937 random(seed + 1);
            std::uniform_real_distribution<float> value(0.0f, 1.0f);
            while (threads.running())
            {
                for (auto* parameter : processor->getParameters())
                    parameter->setValueNotifyingHost(value(random));
                std::this_thread::yield();
            }
        });

    threads.start(
        [&]
        {
            while (threads.running())
            {
                const auto block = saveState(*processor);
                processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
                restores.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    // This thread owns the message manager: the editor lives here, as in a host.
    int editorsOpened = 0;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(runMilliseconds());
    while (juce::Time::getMillisecondCounter() < end)
    {
        std::unique_ptr<juce::AudioProcessorEditor, EditorCloser> editor(processor->createEditorIfNeeded(),
                                                                         EditorCloser{*processor});
        ASSERT_NE(editor, nullptr);
        ++editorsOpened;

        // Several frames per editor, with the timer's polls and the attachments' updates
        // delivered in between.
        for (int frame = 0; frame < 4; ++frame)
        {
            juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
            juce::Graphics g(image);
            editor->paintEntireComponent(g, true);
            juce::Thread::sleep(10);
            dispatchPendingMessages();
        }
        editor.reset();
        dispatchPendingMessages();
    }

    threads.stop();
    processor.reset();
    dispatchPendingMessages();

    EXPECT_TRUE(outputFinite.load());
    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(restores.load(), 0);
    EXPECT_GT(editorsOpened, 0);
}
} // namespace
