#include "PresetFiles.h"

#include "processor/PluginProcessor.h"

#include <cstring>

namespace
{
//==============================================================================
// VST3 preset file layout (all numbers little-endian): "VST3", format version 1, the class ID
// as 32 ASCII hex digits, the offset of the chunk list; then the chunks' data; then the list:
// "List", the entry count, and per chunk its four-letter ID, offset and size (64-bit each).
constexpr int presetFormatVersion = 1;
constexpr juce::int64 presetHeaderSize = 4 + 4 + 32 + 8;
constexpr juce::int64 chunkListEntrySize = 4 + 8 + 8;

// The framework's VST3 wrapper appends to the saved state: 8 zero bytes, its own small value
// tree (the host bypass, for a processor without a bypass parameter of its own), that tree's
// size and a closing marker, by which it finds the trailer again when the state comes back.
constexpr const char* wrapperTrailerMarker = "JUCEPrivateData";

// The words the framework puts before the maker's and the plug-in's four-letter codes in the
// component's class ID.
constexpr juce::uint32 componentClassIdPrefix[2] = {0xABCDEF01u, 0x9182FAEBu};

juce::String fourLetterCodeHex(const char* code)
{
    juce::uint32 word = 0;
    for (int i = 0; i < 4; ++i)
        word = (word << 8) | static_cast<juce::uint8>(code[i]);
    return juce::String::toHexString(static_cast<juce::int64>(word)).paddedLeft('0', 8);
}

//==============================================================================
// Turtle text

juce::String quoted(const juce::String& text)
{
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

// A stored value as its step, "0.75" rather than the float's "0.75000006": the parameter snaps
// either to the same value.
juce::String stepText(float value)
{
    auto text = juce::String(static_cast<double>(value), 3);
    text = text.trimCharactersAtEnd("0");
    return text.endsWithChar('.') ? text.dropLastCharacters(1) : text;
}

juce::String parameterUri(const juce::String& id)
{
    // The plug-in's parameters are LV2 properties named after their IDs (see its dsp.ttl).
    return juce::String(KESTRUNE_LV2_URI) + ":" + id;
}

// The key of the saved state in an LV2 state, as the framework's LV2 wrapper stores and
// retrieves it: the state block in the framework's base-64 text form.
juce::String stateStringUri()
{
    return juce::String(KESTRUNE_LV2_URI) + ":StateString";
}

constexpr const char* presetsFileName = "presets.ttl";

// Opens the part of the manifest the factory presets take.
constexpr const char* manifestSection = "# Factory presets, described in presets.ttl";
} // namespace

namespace PresetFiles
{
juce::MemoryBlock pluginState(const std::vector<PresetValue>& values)
{
    KestruneAudioProcessor processor(false);
    for (const auto& v : values)
        if (auto* parameter = processor.parameterTree.getParameter(v.id))
            parameter->setValueNotifyingHost(v.value);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

//==============================================================================
juce::String vst3ClassId()
{
    return (juce::String::toHexString(static_cast<juce::int64>(componentClassIdPrefix[0]))
                .paddedLeft('0', 8) +
            juce::String::toHexString(static_cast<juce::int64>(componentClassIdPrefix[1]))
                .paddedLeft('0', 8) +
            fourLetterCodeHex(KESTRUNE_MANUFACTURER_CODE) + fourLetterCodeHex(KESTRUNE_PLUGIN_CODE))
        .toUpperCase();
}

juce::MemoryBlock vst3ComponentState(const juce::MemoryBlock& pluginState)
{
    juce::MemoryOutputStream privateData;
    juce::ValueTree bypass(wrapperTrailerMarker);
    bypass.setProperty("Bypass", false, nullptr);
    bypass.writeToStream(privateData);

    juce::MemoryOutputStream out;
    out.write(pluginState.getData(), pluginState.getSize());
    out.writeInt64(0);
    out.write(privateData.getData(), privateData.getDataSize());
    out.writeInt64(static_cast<juce::int64>(privateData.getDataSize()));
    out.write(wrapperTrailerMarker, std::strlen(wrapperTrailerMarker));
    return out.getMemoryBlock();
}

juce::MemoryBlock vst3PresetFile(const juce::MemoryBlock& componentState)
{
    const auto componentSize = static_cast<juce::int64>(componentState.getSize());
    const juce::int64 listOffset = presetHeaderSize + componentSize;

    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(presetFormatVersion);
    out.write(vst3ClassId().toRawUTF8(), 32);
    out.writeInt64(listOffset);
    out.write(componentState.getData(), componentState.getSize());

    // The controller keeps no state of its own: its chunk is empty, as hosts write it.
    out.write("List", 4);
    out.writeInt(2);
    out.write("Comp", 4);
    out.writeInt64(presetHeaderSize);
    out.writeInt64(componentSize);
    out.write("Cont", 4);
    out.writeInt64(listOffset);
    out.writeInt64(0);
    return out.getMemoryBlock();
}

juce::MemoryBlock vst3ComponentStateOf(const juce::MemoryBlock& presetFile)
{
    juce::MemoryInputStream in(presetFile, false);
    const auto size = static_cast<juce::int64>(presetFile.getSize());
    if (size < presetHeaderSize || presetFile.toString().substring(0, 4) != "VST3")
        return {};

    in.setPosition(40);
    const auto listOffset = in.readInt64();
    if (listOffset < presetHeaderSize || listOffset + 8 > size || !in.setPosition(listOffset))
        return {};
    char id[5] = {};
    in.read(id, 4);
    const int entries = in.readInt();
    if (juce::String(id) != "List" || entries < 0 || listOffset + 8 + entries * chunkListEntrySize > size)
        return {};

    for (int i = 0; i < entries; ++i)
    {
        in.read(id, 4);
        const auto offset = in.readInt64();
        const auto chunkSize = in.readInt64();
        if (juce::String(id) == "Comp" && offset >= 0 && chunkSize >= 0 && offset + chunkSize <= size)
            return juce::MemoryBlock(static_cast<const char*>(presetFile.getData()) + offset,
                                     static_cast<size_t>(chunkSize));
    }
    return {};
}

juce::String writeVst3Presets(const juce::File& folder)
{
    if (!folder.createDirectory())
        return "cannot create " + folder.getFullPathName();
    for (const auto& old : folder.findChildFiles(juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();

    for (const auto& preset : FactoryPresets::all())
    {
        const auto file = folder.getChildFile(juce::String(preset.name) + ".vstpreset");
        const auto bytes = vst3PresetFile(vst3ComponentState(pluginState(FactoryPresets::values(preset))));
        if (!file.replaceWithData(bytes.getData(), bytes.getSize()))
            return "cannot write " + file.getFullPathName();
    }
    return {};
}

//==============================================================================
juce::String lv2PresetUri(const juce::String& slug)
{
    return juce::String(KESTRUNE_LV2_URI) + ":preset-" + slug;
}

juce::String lv2Prefixes()
{
    return "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n";
}

juce::String lv2PresetTurtle(const juce::String& uri, const juce::String& label, const juce::String& comment,
                             const std::vector<PresetValue>& values, const juce::MemoryBlock& pluginState)
{
    // The plug-in restores the saved state, which holds every value; the same values stand
    // beside it as the parameters' own properties, for hosts and people reading the preset.
    juce::String ttl;
    ttl << "<" << uri << ">\n"
        << "\ta pset:Preset ;\n"
        << "\tlv2:appliesTo <" << KESTRUNE_LV2_URI << "> ;\n"
        << "\trdfs:label " << quoted(label) << " ;\n"
        << "\trdfs:comment " << quoted(comment) << " ;\n"
        << "\tstate:state [\n";
    for (const auto& v : values)
        ttl << "\t\t<" << parameterUri(v.id) << "> \"" << stepText(v.value) << "\"^^xsd:float ;\n";
    ttl << "\t\t<" << stateStringUri() << "> " << quoted(pluginState.toBase64Encoding()) << "\n"
        << "\t] .\n";
    return ttl;
}

juce::String addLv2Presets(const juce::File& bundle)
{
    const auto manifestFile = bundle.getChildFile("manifest.ttl");
    auto manifest = manifestFile.loadFileAsString();
    if (manifest.isEmpty())
        return "no manifest.ttl in " + bundle.getFullPathName();

    // The state string is the framework's key, which it declares nowhere; declared here, the
    // presets check against the LV2 schemas like the rest of the bundle.
    juce::String presets = lv2Prefixes();
    presets << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n"
            << "<" << stateStringUri() << ">\n"
            << "\ta rdf:Property ;\n"
            << "\trdfs:label \"saved state\" ;\n"
            << "\trdfs:comment \"The plug-in's saved state, as the framework's base-64 text.\" ;\n"
            << "\trdfs:range xsd:string .\n";
    juce::String entries;
    for (const auto& preset : FactoryPresets::all())
    {
        const auto uri = lv2PresetUri(FactoryPresets::slug(preset));
        const auto values = FactoryPresets::values(preset);
        presets << "\n" << lv2PresetTurtle(uri, preset.name, preset.purpose, values, pluginState(values));

        // The manifest names each preset and where its description is, as hosts list presets
        // from the manifests alone and read a description only when one is chosen.
        entries << "\n<" << uri << ">\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << KESTRUNE_LV2_URI << "> ;\n"
                << "\trdfs:label " << quoted(preset.name) << " ;\n"
                << "\trdfs:seeAlso <" << presetsFileName << "> .\n";
    }

    const auto presetsFile = bundle.getChildFile(presetsFileName);
    if (!presetsFile.replaceWithText(presets, false, false, "\n"))
        return "cannot write " + presetsFile.getFullPathName();

    // The framework writes the manifest afresh when it builds the bundle; entries found there
    // were added to this same manifest by an earlier run and are replaced.
    manifest = manifest.upToFirstOccurrenceOf(manifestSection, false, false).trimEnd();
    if (!manifestFile.replaceWithText(manifest + "\n\n" + manifestSection + "\n" + entries, false, false,
                                      "\n"))
        return "cannot write " + manifestFile.getFullPathName();
    return {};
}
} // namespace PresetFiles
