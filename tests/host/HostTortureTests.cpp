// A host that changes everything it is allowed to, for many seconds, against the built VST3
// and LV2 bundles loaded through the framework's own hosting: sample rates from 8 kHz to
// 384 kHz and maximum block sizes changing between preparations, blocks of no sample, one
// sample, odd sizes and (for LV2) more than prepared, automation from another thread, the host bypass
// and the footswitch toggling, and state saved and restored between blocks. The output must
// stay finite and the latency 1024 samples throughout.
//
// KESTRUNE_SEED repeats a run (the seed is printed); KESTRUNE_TORTURE_SECONDS sets the time
// per format (10 by default).

#include "JuceCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

namespace
{
constexpr int expectedLatency = 1024;
constexpr const char* lv2Uri = "https://tarnwick-audio.com/plugins/kestrune";

double secondsPerFormat()
{
    const char* text = std::getenv("KESTRUNE_TORTURE_SECONDS");
    return text != nullptr ? std::max(1.0, std::atof(text)) : 10.0;
}

unsigned seedFromEnvironment()
{
    const char* text = std::getenv("KESTRUNE_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

void dispatchPending()
{
    for (int i = 0; i < 10000 && juce_compat::dispatchNextQueuedMessage(); ++i)
    {
    }
}

// The framework's LV2 host only searches fixed folders such as ~/.lv2: HOME points at a
// temporary folder holding a copy of the bundle while the test runs.
class Lv2Home
{
public:
    Lv2Home()
        : folder(juce::File::createTempFile("kestrune-torture-home"))
        , previous(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "")
    {
        const juce::File bundle(KESTRUNE_LV2_BUNDLE);
        folder.getChildFile(".lv2").createDirectory();
        bundle.copyDirectoryTo(folder.getChildFile(".lv2").getChildFile(bundle.getFileName()));
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~Lv2Home()
    {
        setenv("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

private:
    juce::File folder;
    juce::String previous;
};

class HostTorture : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        juce_compat::addPluginFormat<juce::VST3PluginFormat>(formats);
        juce_compat::addPluginFormat<juce::LV2PluginFormat>(formats);
    }

    void TearDown() override { juce::DeletedAtShutdown::deleteAll(); }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        const bool isVst3 = juce::String(GetParam()) == "VST3";
        for (auto* format : formats.getFormats())
        {
            if (format->getName() != GetParam())
                continue;
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile(found,
                                        isVst3 ? juce::String(KESTRUNE_VST3_BUNDLE) : juce::String(lv2Uri));
            if (found.isEmpty())
                return {};
            juce::String error;
            auto instance = formats.createPluginInstance(*found[0], 48000.0, 512, error);
            EXPECT_TRUE(error.isEmpty()) << error;
            return instance;
        }
        return {};
    }

    Lv2Home home;
    juce::AudioPluginFormatManager formats;
};

// VST3 announces a latency change through the host's message thread, LV2 through an output
// port written while processing: wait for whichever applies, but not for ever.
int latencyAfterProcessing(juce::AudioPluginInstance& plugin, bool isVst3)
{
    if (isVst3)
        for (int i = 0; i < 100 && plugin.getLatencySamples() != expectedLatency; ++i)
        {
            dispatchPending();
            juce::Thread::sleep(2);
        }
    return plugin.getLatencySamples();
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

TEST_P(HostTorture, SurvivesAHostChangingEverything)
{
    const unsigned seed = seedFromEnvironment();
    std::cout << GetParam() << ": seed " << seed << " (KESTRUNE_SEED repeats it)" << std::endl;
    SCOPED_TRACE(std::string(GetParam()) + ", seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const bool isVst3 = juce::String(GetParam()) == "VST3";

    auto plugin = load();
    ASSERT_NE(plugin, nullptr) << "could not load the " << GetParam() << " bundle";
    auto* bypass = plugin->getBypassParameter();
    auto* enable = parameterNamed(*plugin, "Enable");
    ASSERT_NE(bypass, nullptr);
    ASSERT_NE(enable, nullptr);

    // Automation: every parameter but the two switches, moved from a thread of its own.
    std::atomic<bool> automating{true};
    std::thread automation(
        [&, automationSeed = seed + 1]
        {
            std::mt19937 automationRandom(automationSeed);
            std::uniform_real_distribution<float> value(0.0f, 1.0f);
            while (automating.load())
            {
                for (auto* parameter : plugin->getParameters())
                    if (parameter != bypass && parameter != enable)
                        parameter->setValueNotifyingHost(value(automationRandom));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });

    const double sampleRates[] = {8000.0,  11025.0, 16000.0,  22050.0,  32000.0,  44100.0, 48000.0,
                                  88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0};
    const int maxBlockSizes[] = {1, 2, 3, 16, 31, 64, 100, 256, 512, 997, 1024, 2048, 4096};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::MemoryBlock state;
    int preparations = 0;
    long long blocks = 0;

    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * secondsPerFormat();
    while (juce::Time::getMillisecondCounterHiRes() < end && !::testing::Test::HasFailure())
    {
        const double sampleRate = sampleRates[random() % std::size(sampleRates)];
        const int maxBlock = maxBlockSizes[random() % std::size(maxBlockSizes)];
        SCOPED_TRACE("preparation " + std::to_string(preparations) + " at " + std::to_string(sampleRate) +
                     " Hz, " + std::to_string(maxBlock) + " samples");
        plugin->releaseResources();
        plugin->prepareToPlay(sampleRate, maxBlock);
        ++preparations;

        // About a tenth of a second of audio, however small the blocks.
        const int blocksThisTime = 4 + static_cast<int>(random() % 12);
        bool latencyChecked = false;
        for (int b = 0; b < blocksThisTime; ++b)
        {
            int n = 0;
            switch (random() % 6)
            {
                case 0:
                    n = 0;
                    break;
                case 1:
                    n = 1;
                    break;
                case 2:
                    n = 1 + 2 * static_cast<int>(random() % static_cast<unsigned>((maxBlock + 1) / 2));
                    break;
                case 3:
                    n = maxBlock;
                    break;
                case 4:
                    // VST3 makes the prepared maximum binding, and the framework's VST3 wrapper
                    // writes past its own buffers when a host exceeds it; LV2 sets no such bound.
                    n = isVst3 ? maxBlock
                               : maxBlock + 1 + static_cast<int>(random() % static_cast<unsigned>(maxBlock));
                    break;
                default:
                    n = static_cast<int>(random() % static_cast<unsigned>(maxBlock + 1));
                    break;
            }

            // Voice-like noise at levels from quiet to well over full scale.
            const float level = 4.0f * unit(random) * unit(random);
            buffer.setSize(2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(ch, i, level * (2.0f * unit(random) - 1.0f));

            if (random() % 8 == 0)
                bypass->setValueNotifyingHost(bypass->getValue() < 0.5f ? 1.0f : 0.0f);
            if (random() % 8 == 0)
                enable->setValueNotifyingHost(enable->getValue() < 0.5f ? 1.0f : 0.0f);

            plugin->processBlock(buffer, midi);
            ++blocks;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)))
                        << "block " << blocks << " of " << n << " samples, channel " << ch << ", sample "
                        << i;

            if (n > 0 && !latencyChecked)
            {
                EXPECT_EQ(latencyAfterProcessing(*plugin, isVst3), expectedLatency);
                latencyChecked = true;
            }

            if (random() % 4 == 0)
            {
                plugin->getStateInformation(state);
                ASSERT_GT(state.getSize(), 0u);
                plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
        }
        dispatchPending();
    }

    automating.store(false);
    automation.join();
    plugin->releaseResources();
    plugin.reset();
    dispatchPending();

    std::cout << GetParam() << ": " << preparations << " preparations, " << blocks << " blocks" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostTorture, ::testing::Values("VST3", "LV2"),
                         [](const auto& testCase) { return std::string(testCase.param); });
} // namespace
