// Loads the built plug-in bundles through the framework's own hosting, as a DAW would.
#include "host/HostedPlugin.h"

#include <map>

namespace
{
using hostsupport::processOneBlock;
using hostsupport::pumpMessages;

struct FormatCase
{
    const char* formatName;
    const char* bundlePath;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.formatName << " " << c.bundlePath;
}

class HostedPlugin : public hostsupport::PluginHost, public ::testing::WithParamInterface<FormatCase>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load(const FormatCase& format)
    {
        return PluginHost::load(format.formatName);
    }
};

TEST_P(HostedPlugin, HostSeesTheProductAsBuilt)
{
    auto plugin = load(GetParam());
    ASSERT_NE(plugin, nullptr) << "could not load " << GetParam().bundlePath;

    const bool isVst3 = juce::String(GetParam().formatName) == "VST3";
    EXPECT_EQ(plugin->getName(), "Kestrune");
    EXPECT_EQ(description.manufacturerName, "TARNWICK-AUDIO");
    if (isVst3) // LV2 descriptions carry no version
    {
        EXPECT_EQ(description.version, "1.0.0");
    }
    EXPECT_FALSE(description.isInstrument);

    // The eight parameters and the wrapper's own bypass. VST3 hosts see them in our order;
    // the LV2 host orders ports its own way, so there they are found by name.
    struct Expected
    {
        const char* name;
        float normalisedDefault;
    };
    const Expected expected[] = {
        {"Enable", 1.0f}, {"De-Esser", 0.0f}, {"MBComp", 0.0f}, {"Top", 0.5f}, {"Pitch Follow Speed", 0.3f},
        {"Input", 0.5f},  {"Main", 0.5f},     {"Unison", 0.5f}};
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ(parameters.size(), 9) << "eight parameters and the host bypass";
    ASSERT_NE(plugin->getBypassParameter(), nullptr);
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        juce::AudioProcessorParameter* found = nullptr;
        for (auto* p : parameters)
            if (p->getName(100) == expected[i].name)
                found = p;
        ASSERT_NE(found, nullptr);
        if (isVst3)
        {
            EXPECT_EQ(found->getParameterIndex(), i);
        }
        EXPECT_NE(found, plugin->getBypassParameter());
        EXPECT_NEAR(found->getDefaultValue(), expected[i].normalisedDefault, 1e-6);
        EXPECT_NEAR(found->getValue(), expected[i].normalisedDefault, 1e-6);
    }
    if (isVst3)
    {
        EXPECT_EQ(plugin->getBypassParameter()->getParameterIndex(), 8);
    }

    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);

    plugin->prepareToPlay(48000.0, 512);
    // A new buffer holds whatever the allocator left there; the right input stays silent.
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 512; ++i)
        buffer.setSample(0, i, 0.25f * std::sin(0.05f * static_cast<float>(i)));
    plugin->processBlock(buffer, midi);

    // VST3 announces the latency through the host's message thread, LV2 through an output
    // port written while processing.
    pumpMessages(200);
    EXPECT_EQ(plugin->getLatencySamples(), 1024);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
    plugin->releaseResources();
}

TEST_P(HostedPlugin, StateSavedThroughTheHostRestoresInANewInstance)
{
    auto first = load(GetParam());
    ASSERT_NE(first, nullptr);

    const std::map<juce::String, float> values = {
        {"Enable", 0.0f}, {"De-Esser", 0.25f}, {"MBComp", 0.75f}, {"Top", 0.1f}, {"Pitch Follow Speed", 0.9f},
        {"Input", 0.2f},  {"Main", 0.8f},      {"Unison", 0.6f}};
    for (auto* p : first->getParameters())
        if (values.count(p->getName(100)) > 0)
            p->setValueNotifyingHost(values.at(p->getName(100)));

    // LV2 hands parameter changes to the plug-in while it processes, as a running host does.
    processOneBlock(*first);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    first.reset();

    auto second = load(GetParam());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    processOneBlock(*second);
    int restored = 0;
    for (auto* p : second->getParameters())
        if (values.count(p->getName(100)) > 0)
        {
            EXPECT_NEAR(p->getValue(), values.at(p->getName(100)), 1e-6) << p->getName(100);
            ++restored;
        }
    EXPECT_EQ(restored, 8);
}

// lilv refuses a bundle whose manifest names the plug-in by a relative URI.
TEST(Lv2Bundle, ManifestNamesThePluginByItsAbsoluteUri)
{
    const auto manifest = juce::File(KESTRUNE_LV2_BUNDLE).getChildFile("manifest.ttl").loadFileAsString();
    EXPECT_TRUE(manifest.contains("<https://tarnwick-audio.com/plugins/kestrune>\n\ta lv2:Plugin"))
        << manifest;
    EXPECT_FALSE(manifest.contains("<Kestrune>"));
    // Hosts list the one program as a preset under this label; an empty one shows as a blank.
    EXPECT_TRUE(manifest.contains("a pset:Preset ;")) << manifest;
    EXPECT_TRUE(manifest.contains("rdfs:label \"Default\" ;")) << manifest;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin,
                         ::testing::Values(FormatCase{"VST3", KESTRUNE_VST3_BUNDLE},
                                           FormatCase{"LV2", KESTRUNE_LV2_BUNDLE}),
                         [](const auto& testCase) { return std::string(testCase.param.formatName); });
} // namespace
