// Loads the built plug-in bundles through the framework's own hosting, as a DAW would.
#include "host/HostedPlugin.h"

#include <functional>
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

// Switched off by its footswitch or bypassed by the host, the plug-in still comes out as late as
// it reports: the host's latency compensation keeps the voice in time either way. Turning either
// off and on again mid-stream fades between the processed output P and the input delayed alike,
// D: every output sample is D + m (P - D) with the same m on both channels and m within 0..1.
// With an undelayed D (two copies of the voice 1024 samples apart) no such m fits.
TEST_P(HostedPlugin, UntouchedPathKeepsTheReportedLatency)
{
    constexpr int blockSize = 512;
    constexpr int length = blockSize * 32;
    juce::Random random(42);
    juce::AudioBuffer<float> input(2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample(ch, i, random.nextFloat() - 0.5f);

    auto parameterNamed = [](juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName(100) == name)
                return p;
        return static_cast<juce::AudioProcessorParameter*>(nullptr);
    };
    // Runs the whole input through a plug-in; before(block) may change parameters first.
    auto run = [&](juce::AudioPluginInstance& plugin, const std::function<void(int)>& before)
    {
        plugin.prepareToPlay(48000.0, blockSize);
        juce::AudioBuffer<float> output(2, length);
        juce::AudioBuffer<float> block(2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < length / blockSize; ++b)
        {
            before(b);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, input, ch, b * blockSize, blockSize);
            plugin.processBlock(block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom(ch, b * blockSize, block, ch, 0, blockSize);
        }
        pumpMessages(200);
        return output;
    };

    struct Way
    {
        const char* name;
        bool byHost;
    };
    for (const auto way : {Way{"footswitch", false}, Way{"host bypass", true}})
    {
        SCOPED_TRACE(way.name);
        auto switchOf = [&](juce::AudioPluginInstance& plugin)
        { return way.byHost ? plugin.getBypassParameter() : parameterNamed(plugin, "Enable"); };
        const float off = way.byHost ? 1.0f : 0.0f;
        const float on = 1.0f - off;

        // Off from the first block on: the input itself, exactly the reported latency late. (The
        // framework's LV2 host loses a bypass set before preparation, so it is set in the first
        // block, as a host's automation would.)
        auto offThroughout = load(GetParam());
        ASSERT_NE(offThroughout, nullptr);
        ASSERT_NE(switchOf(*offThroughout), nullptr);
        const auto delayed = run(*offThroughout,
                                 [&](int b)
                                 {
                                     if (b == 0)
                                         switchOf(*offThroughout)->setValueNotifyingHost(off);
                                 });
        const int latency = offThroughout->getLatencySamples();
        ASSERT_EQ(latency, 1024);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(delayed.getSample(ch, i), i < latency ? 0.0f : input.getSample(ch, i - latency))
                    << "channel " << ch << " sample " << i;

        // Off at block 10, on again at block 20, against a twin left on.
        auto toggled = load(GetParam());
        auto processedTwin = load(GetParam());
        ASSERT_NE(toggled, nullptr);
        ASSERT_NE(processedTwin, nullptr);
        const auto out = run(*toggled,
                             [&](int b)
                             {
                                 if (b == 10)
                                     switchOf(*toggled)->setValueNotifyingHost(off);
                                 if (b == 20)
                                     switchOf(*toggled)->setValueNotifyingHost(on);
                             });
        const auto wet = run(*processedTwin, [](int) {});

        float lowest = 1.0f;
        float last = 0.0f;
        for (int i = latency; i < length; ++i)
        {
            float factors[2] = {-1.0f, -1.0f};
            for (int ch = 0; ch < 2; ++ch)
            {
                const float d = input.getSample(ch, i - latency);
                const float span = wet.getSample(ch, i) - d;
                if (std::abs(span) > 0.05f)
                {
                    factors[ch] = (out.getSample(ch, i) - d) / span;
                }
                else
                {
                    // Ill-conditioned: the sample must still lie between the two paths.
                    ASSERT_LE(std::abs(out.getSample(ch, i) - d), std::abs(span) + 1e-6f)
                        << "channel " << ch << " sample " << i;
                }
            }
            for (const float m : factors)
            {
                if (m < -0.5f)
                    continue; // not solved on this channel
                ASSERT_GE(m, -1e-4f) << "sample " << i;
                ASSERT_LE(m, 1.0f + 1e-4f) << "sample " << i;
                lowest = std::min(lowest, m);
                last = m;
            }
            if (factors[0] >= -0.5f && factors[1] >= -0.5f)
            {
                ASSERT_NEAR(factors[0], factors[1], 1e-4f) << "both channels fade alike, sample " << i;
            }
        }
        EXPECT_NEAR(lowest, 0.0f, 1e-4f) << "the fade must reach the untouched path";
        EXPECT_NEAR(last, 1.0f, 1e-4f) << "and come back";
    }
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
