// The factory presets as hosts meet them: the built LV2 bundle's presets, chosen in the
// framework's LV2 host (which loads them through lilv, as LV2 hosts do), and the built .vstpreset
// files, loaded through the VST3 SDK's preset-file code as VST3 hosts load them. Every preset must
// restore exactly its table values. Preset files written by a later version (a parameter this
// one does not know) or an earlier one (a parameter missing) load by the saved-state rules.
#include "host/HostedPlugin.h"
#include "support/ExactCompare.h"

#include "FactoryPresets.h"
#include "PresetFiles.h"
#include "processor/PluginProcessor.h"

#include <cstdlib>
#include <map>

namespace
{
using hostsupport::processOneBlock;
using hostsupport::pumpMessages;
using testsupport::exactlyEqual;

const juce::File vst3PresetFolder(KESTRUNE_VST3_PRESET_DIR);

// The name hosts show for each parameter ID, from the product's own layout.
const std::map<juce::String, juce::String>& parameterNames()
{
    static const auto names = []
    {
        std::map<juce::String, juce::String> result;
        KestruneAudioProcessor processor(false);
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                result[withId->paramID] = withId->getName(100);
        return result;
    }();
    return names;
}

juce::AudioProcessorParameter* hostedParameter(juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(100) == parameterNames().at(id))
            return p;
    return nullptr;
}

// Every value the hosted plug-in holds, by ID, against the expected ones: exactly.
void expectValues(juce::AudioPluginInstance& plugin, const std::vector<PresetValue>& expected)
{
    for (const auto& v : expected)
    {
        auto* parameter = hostedParameter(plugin, v.id);
        ASSERT_NE(parameter, nullptr) << v.id;
        EXPECT_TRUE(exactlyEqual(parameter->getValue(), v.value))
            << v.id << " holds " << parameter->getValue() << ", expected " << v.value;
    }
}

// The VST3 host's own preset-file calls on a hosted instance.
struct Vst3Presets : juce::ExtensionsVisitor
{
    void visitVST3Client(const VST3Client& client) override
    {
        if (toLoad != nullptr)
            loaded = client.setPreset(*toLoad);
        saved = client.getPreset();
    }

    const juce::MemoryBlock* toLoad = nullptr;
    bool loaded = false;
    juce::MemoryBlock saved;
};

// Loads a .vstpreset file's bytes into the hosted VST3 and returns what the plug-in then saves
// as a preset file itself.
juce::MemoryBlock loadVst3Preset(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& file,
                                 bool& loaded)
{
    Vst3Presets presets;
    presets.toLoad = &file;
    plugin.getExtensions(presets);
    loaded = presets.loaded;
    pumpMessages(50);
    return presets.saved;
}

// The LV2 host lists the presets of the bundles it found as programs.
int programNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName(i) == name)
            return i;
    return -1;
}

struct PresetCase
{
    const FactoryPreset* preset;
};

void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << c.preset->name;
}

std::vector<PresetCase> everyPreset()
{
    std::vector<PresetCase> cases;
    for (const auto& preset : FactoryPresets::all())
        cases.push_back({&preset});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<PresetCase>& info)
{
    return FactoryPresets::slug(*info.param.preset).replaceCharacters("-", "_").toStdString();
}

//==============================================================================
class FactoryPresetInHost : public hostsupport::PluginHost, public ::testing::WithParamInterface<PresetCase>
{
};

TEST_P(FactoryPresetInHost, Vst3PresetFileRestoresTheTableValues)
{
    const auto& preset = *GetParam().preset;
    juce::MemoryBlock file;
    ASSERT_TRUE(vst3PresetFolder.getChildFile(juce::String(preset.name) + ".vstpreset").loadFileAsData(file))
        << "no preset file for " << preset.name << " in " << vst3PresetFolder.getFullPathName();

    auto plugin = load("VST3");
    ASSERT_NE(plugin, nullptr);
    bool loaded = false;
    const auto savedAfterwards = loadVst3Preset(*plugin, file, loaded);
    ASSERT_TRUE(loaded) << "the host refused the file (header, class ID or chunks)";
    expectValues(*plugin, FactoryPresets::values(preset));

    // Saved again by the host, the preset is the same file byte for byte: its component chunk
    // holds exactly the state the plug-in's VST3 component writes.
    EXPECT_TRUE(savedAfterwards == file)
        << "saved " << savedAfterwards.getSize() << " bytes, file has " << file.getSize();
}

TEST_P(FactoryPresetInHost, Lv2BundlePresetRestoresTheTableValues)
{
    const auto& preset = *GetParam().preset;
    auto plugin = load("LV2");
    ASSERT_NE(plugin, nullptr);
    const int program = programNamed(*plugin, preset.name);
    ASSERT_GE(program, 0) << preset.name << " is not among the bundle's presets";

    plugin->setCurrentProgram(program);
    processOneBlock(*plugin);
    expectValues(*plugin, FactoryPresets::values(preset));
}

INSTANTIATE_TEST_SUITE_P(Table, FactoryPresetInHost, ::testing::ValuesIn(everyPreset()), caseName);

//==============================================================================
// Both formats list exactly the table's presets, and the one program the plug-in itself has
// stays "Default" beside them.

TEST(FactoryPresetFiles, Vst3FolderHoldsOneFilePerPresetAndNoOther)
{
    juce::StringArray expected, found;
    for (const auto& preset : FactoryPresets::all())
        expected.add(juce::String(preset.name) + ".vstpreset");
    for (const auto& file : vst3PresetFolder.findChildFiles(juce::File::findFiles, false, "*.vstpreset"))
        found.add(file.getFileName());
    expected.sort(false);
    found.sort(false);
    EXPECT_EQ(found, expected);
}

class Lv2PresetList : public hostsupport::PluginHost
{
};

TEST_F(Lv2PresetList, HostListsDefaultAndEveryPreset)
{
    auto plugin = load("LV2");
    ASSERT_NE(plugin, nullptr);
    juce::StringArray listed;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        listed.add(plugin->getProgramName(i));

    juce::StringArray expected{"Default"};
    for (const auto& preset : FactoryPresets::all())
        expected.add(preset.name);
    listed.sort(false);
    expected.sort(false);
    EXPECT_EQ(listed, expected);
}

//==============================================================================
// The bundle as the LV2 tools read it: its Turtle parses, lv2info (lilv, as hosts use it) lists
// "Default" and every preset, and each preset gives every parameter's value.

struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

ToolRun runTool(const juce::StringArray& command)
{
    juce::ChildProcess process;
    ToolRun run;
    if (!process.start(command))
    {
        run.output = command[0] + " is not installed (tools/install-deps.sh installs it)";
        return run;
    }
    run.output = process.readAllProcessOutput();
    run.exitCode = static_cast<int>(process.getExitCode());
    return run;
}

TEST(Lv2BundleTools, TurtleParsesAndLv2infoListsEveryPreset)
{
    const juce::File bundle(KESTRUNE_LV2_BUNDLE);
    for (const auto& ttl : bundle.findChildFiles(juce::File::findFiles, false, "*.ttl"))
    {
        const auto run = runTool({"serdi", "-i", "turtle", "-o", "ntriples", ttl.getFullPathName()});
        EXPECT_EQ(run.exitCode, 0) << ttl.getFileName() << ": " << run.output.substring(0, 2000);
    }

    setenv("LV2_PATH", bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    const auto run = runTool({"lv2info", hostsupport::lv2Uri});
    unsetenv("LV2_PATH");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // "Presets:" then one indented name per line, up to the first empty line.
    juce::StringArray listed;
    const auto lines =
        juce::StringArray::fromLines(run.output.fromFirstOccurrenceOf("Presets:", false, false));
    for (int i = 1; i < lines.size() && lines[i].trim().isNotEmpty(); ++i)
        listed.add(lines[i].trim());
    juce::StringArray expected{"Default"};
    for (const auto& preset : FactoryPresets::all())
        expected.add(preset.name);
    listed.sort(false);
    expected.sort(false);
    EXPECT_EQ(listed, expected) << run.output.substring(0, 2000);
}

// N-Triples lines "<subject> <predicate> object ." of the bundle's presets file.
std::vector<juce::StringArray> presetTriples()
{
    const auto run = runTool({"serdi", "-i", "turtle", "-o", "ntriples",
                              juce::File(KESTRUNE_LV2_BUNDLE).getChildFile("presets.ttl").getFullPathName()});
    std::vector<juce::StringArray> triples;
    for (const auto& line : juce::StringArray::fromLines(run.output))
    {
        const auto subject = line.upToFirstOccurrenceOf(" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf(" ", false, false);
        const auto predicate = rest.upToFirstOccurrenceOf(" ", false, false);
        const auto object =
            rest.fromFirstOccurrenceOf(" ", false, false).upToLastOccurrenceOf(" .", false, false);
        if (subject.isNotEmpty())
            triples.push_back({subject, predicate, object});
    }
    return triples;
}

TEST(Lv2BundleTools, EveryPresetGivesEveryParameterItsTableValue)
{
    const auto triples = presetTriples();
    ASSERT_FALSE(triples.empty()) << "presets.ttl did not parse";
    const juce::String stateProperty = "<http://lv2plug.in/ns/ext/state#state>";

    for (const auto& preset : FactoryPresets::all())
    {
        SCOPED_TRACE(preset.name);
        const auto subject = "<" + PresetFiles::lv2PresetUri(FactoryPresets::slug(preset)) + ">";
        juce::String stateNode;
        for (const auto& t : triples)
            if (t[0] == subject && t[1] == stateProperty)
                stateNode = t[2];
        ASSERT_TRUE(stateNode.isNotEmpty()) << "no state";

        for (const auto& v : FactoryPresets::values(preset))
        {
            const auto predicate = "<" + juce::String(hostsupport::lv2Uri) + ":" + v.id + ">";
            juce::String object;
            for (const auto& t : triples)
                if (t[0] == stateNode && t[1] == predicate)
                    object = t[2];
            ASSERT_TRUE(object.startsWith("\"")) << v.id << " has no value";
            // The text is the value's step; the parameter snaps it to exactly the stored value.
            const auto text =
                object.fromFirstOccurrenceOf("\"", false, false).upToFirstOccurrenceOf("\"", false, false);
            EXPECT_TRUE(object.endsWith("^^<http://www.w3.org/2001/XMLSchema#float>")) << object;
            EXPECT_TRUE(exactlyEqual(ParameterLaws::normalisedRange().snapToLegalValue(text.getFloatValue()),
                                     v.value))
                << v.id << " is " << text;
        }
    }
}

//==============================================================================
// Preset files from other versions. The state a later version writes may hold a parameter this
// one does not have; an earlier one's may lack one of ours. Loaded over a preset that set every
// value, the unknown parameter changes nothing and the missing one keeps the value it had.

struct VersionCase
{
    const char* name;
    const char* format;
    const char* extraParameter;   // added to the state, or nullptr
    const char* missingParameter; // removed from the state, or nullptr
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.format << " " << c.name;
}

const FactoryPreset& firstPreset()
{
    return FactoryPresets::all().front();
}

const FactoryPreset& secondPreset()
{
    return FactoryPresets::all()[1];
}

// The second preset's state as another version would have written it.
juce::MemoryBlock otherVersionState(const VersionCase& c)
{
    const auto state = PresetFiles::pluginState(FactoryPresets::values(secondPreset()));
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    if (c.extraParameter != nullptr)
    {
        auto* child = xml->createNewChildElement("PARAM");
        child->setAttribute("id", c.extraParameter);
        child->setAttribute("value", 0.25);
    }
    if (c.missingParameter != nullptr)
        xml->removeChildElement(xml->getChildByAttribute("id", c.missingParameter), true);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// What the plug-in holds afterwards: the second preset's values, but the first preset's for a
// parameter the state left out. The two presets must differ there, or the case shows nothing.
std::vector<PresetValue> expectedAfter(const VersionCase& c)
{
    auto expected = FactoryPresets::values(secondPreset());
    const auto before = FactoryPresets::values(firstPreset());
    for (size_t i = 0; i < expected.size(); ++i)
        if (c.missingParameter != nullptr && expected[i].id == c.missingParameter)
        {
            EXPECT_FALSE(exactlyEqual(expected[i].value, before[i].value))
                << "the first two presets agree on " << c.missingParameter;
            expected[i] = before[i];
        }
    return expected;
}

class OtherVersionPreset : public hostsupport::PluginHost, public ::testing::WithParamInterface<VersionCase>
{
protected:
    // The LV2 host finds presets saved by hosts and other versions in bundles of their own, which
    // must be there before it starts.
    void addBundles() override
    {
        const auto& c = GetParam();
        const auto bundle = home.lv2Folder().getChildFile("kestrune-other-version.lv2");
        ASSERT_TRUE(bundle.createDirectory());
        const auto uri = "urn:kestrune-test:other-version";
        ASSERT_TRUE(bundle.getChildFile("manifest.ttl")
                        .replaceWithText(PresetFiles::lv2Prefixes() + "\n<" + uri + ">\n\ta pset:Preset ;\n" +
                                         "\tlv2:appliesTo <" + hostsupport::lv2Uri + "> ;\n" +
                                         "\trdfs:seeAlso <preset.ttl> .\n"));
        ASSERT_TRUE(bundle.getChildFile("preset.ttl")
                        .replaceWithText(PresetFiles::lv2Prefixes() + "\n" +
                                         PresetFiles::lv2PresetTurtle(uri, otherVersionLabel, "", {},
                                                                      otherVersionState(c))));
    }

    static constexpr const char* otherVersionLabel = "From another version";
};

TEST_P(OtherVersionPreset, LoadsByTheSavedStateRules)
{
    const auto& c = GetParam();
    auto plugin = load(c.format);
    ASSERT_NE(plugin, nullptr);

    if (juce::String(c.format) == "VST3")
    {
        juce::MemoryBlock first;
        ASSERT_TRUE(vst3PresetFolder.getChildFile(juce::String(firstPreset().name) + ".vstpreset")
                        .loadFileAsData(first));
        bool loaded = false;
        loadVst3Preset(*plugin, first, loaded);
        ASSERT_TRUE(loaded);

        const auto other = PresetFiles::vst3PresetFile(PresetFiles::vst3ComponentState(otherVersionState(c)));
        loadVst3Preset(*plugin, other, loaded);
        ASSERT_TRUE(loaded);
    }
    else
    {
        const int first = programNamed(*plugin, firstPreset().name);
        const int other = programNamed(*plugin, otherVersionLabel);
        ASSERT_GE(first, 0);
        ASSERT_GE(other, 0);
        plugin->setCurrentProgram(first);
        processOneBlock(*plugin);
        plugin->setCurrentProgram(other);
        processOneBlock(*plugin);
    }
    expectValues(*plugin, expectedAfter(c));
}

INSTANTIATE_TEST_SUITE_P(Versions, OtherVersionPreset,
                         ::testing::Values(VersionCase{"LaterWithAnExtraParameter", "VST3", "breath",
                                                       nullptr},
                                           VersionCase{"EarlierWithoutTop", "VST3", nullptr, "top"},
                                           VersionCase{"LaterWithAnExtraParameter", "LV2", "breath", nullptr},
                                           VersionCase{"EarlierWithoutTop", "LV2", nullptr, "top"}),
                         [](const auto& testCase)
                         { return std::string(testCase.param.format) + "_" + testCase.param.name; });
} // namespace
