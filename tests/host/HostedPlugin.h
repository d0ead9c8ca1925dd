#pragma once

// What the host-level tests share: a home folder where the framework's LV2 host finds the
// built bundle, a message loop step, and loading a built plug-in as a DAW does.
#include "JuceCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace hostsupport
{
inline constexpr const char* lv2Uri = "https://tarnwick-audio.com/plugins/kestrune";

// Delivers the messages a plug-in posts to the host's message thread (latency changes, for one),
// as a host application's message loop would.
inline void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce_compat::dispatchNextQueuedMessage())
            juce::Thread::sleep(5);
}

// One silent block: LV2 hands parameter changes over while it processes, as a running host does.
inline void processOneBlock(juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
    pumpMessages(100);
}

// The framework's LV2 host searches only a few fixed folders, ~/.lv2 among them, so the tests
// point HOME at a temporary folder that holds a copy of the built bundle.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder(juce::File::createTempFile("kestrune-host-home"))
        , previous(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "")
    {
        folder.createDirectory();
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        setenv("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File lv2Folder() const { return folder.getChildFile(".lv2"); }

    juce::File folder;
    juce::String previous;
};

// A host with both formats, over a temporary home holding the built LV2 bundle. The LV2 host
// looks for bundles when it is created: a test that adds bundles of its own does so in
// addBundles(), which runs before.
class PluginHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();

        const juce::File lv2Bundle(KESTRUNE_LV2_BUNDLE);
        ASSERT_TRUE(home.lv2Folder().createDirectory());
        ASSERT_TRUE(lv2Bundle.copyDirectoryTo(home.lv2Folder().getChildFile(lv2Bundle.getFileName())));
        addBundles();

        juce_compat::addPluginFormat<juce::VST3PluginFormat>(formats);
        juce_compat::addPluginFormat<juce::LV2PluginFormat>(formats);
    }

    void TearDown() override { juce::DeletedAtShutdown::deleteAll(); }

    virtual void addBundles() {}

    // The built plug-in in the named format ("VST3" or "LV2"), or nullptr.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& formatName)
    {
        const auto identifier =
            formatName == "LV2" ? juce::String(lv2Uri) : juce::File(KESTRUNE_VST3_BUNDLE).getFullPathName();

        juce::AudioPluginFormat* pluginFormat = nullptr;
        for (auto* f : formats.getFormats())
            if (f->getName() == formatName)
                pluginFormat = f;
        if (pluginFormat == nullptr)
            return {};

        juce::OwnedArray<juce::PluginDescription> found;
        pluginFormat->findAllTypesForFile(found, identifier);
        if (found.isEmpty())
            return {};
        description = *found[0];

        juce::String error;
        auto instance = formats.createPluginInstance(description, 48000.0, 512, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return instance;
    }

    TemporaryHome home;
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
};
} // namespace hostsupport
