// Saved states that could take the host down rather than just fail to restore: nesting deep
// enough to overflow a recursive reader's stack, texts on which a lenient reader never returns,
// DTD entities that expand themselves, and values the parameters cannot hold.

#include "processor/StateXmlReader.h"
#include "support/ProcessorFixture.h"
#include "support/XmlDepth.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <pthread.h>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock frame(const std::string& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(xml.size()));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    out.flush();
    return block;
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// A document nesting `depth` deep (root = 1) with "top" at 0.9 on the second level, so that an
// accepted one shows in the parameter.
std::string nestedDocument(int depth)
{
    const int inner = depth - 2;
    return declaration + "<Parameters><PARAM id=\"top\" value=\"0.9\">" + repeat("<x>", inner) +
           repeat("</x>", inner) + "</PARAM></Parameters>";
}

std::string parametersDocument(const std::string& children)
{
    return declaration + "<Parameters>" + children + "</Parameters>";
}

// Hosts restore state on threads of their own, often with little stack. 256 kB holds any
// restore that does not recurse per nesting level and overflows at a few hundred levels of one
// that does.
void runOnSmallStack(const std::function<void()>& job, size_t stackBytes = 256 * 1024)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto entry = [](void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&job)), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

// What the reader makes of odd texts: the nesting of the tree it builds, or refusal (0). Where
// the framework's old reading differed because the text is not XML, the case says so.
TEST(StateXmlReader, AcceptsWellFormedTextsOnly)
{
    constexpr int refused = 0;
    struct Case
    {
        const char* what;
        std::string text;
        int expectedDepth;
    };
    const Case cases[] = {
        {"a saved state", declaration + "<Parameters><PARAM id=\"top\" value=\"0.5\"/></Parameters>", 2},
        {"no element at all", "just text", refused},
        {"empty text", "", refused},
        {"a lone root", "<Parameters/>", 1},
        {"siblings do not add up", "<a><b/><b/><b></b><b x='1'/></a>", 2},
        {"tags inside a comment", "<a><!-- <b><b><b> --><c/></a>", 2},
        {"tags inside a processing instruction", "<a><? <b><b><b> ?><c/></a>", refused},
        {"a named instruction hides tags", "<a><?pi <b><b><b> ?><c/></a>", 2},
        {"tags inside CDATA", "<a><![CDATA[<b><b><b>]]><c/></a>", 2},
        {"a closing tag in a value closes nothing", "<a v=\"&lt;/a>\"><b><c/></b></a>", 3},
        {"a self-closing mark in a value closes nothing", "<a v=\"/>\"><b v='/>'><c/></b></a>", 3},
        {"a self-closing mark in text closes nothing", "<a>/><b>/><c/></b></a>", 3},
        {"escaped characters", "<a v=\"&lt;&amp;&quot;&#60;&#x3c;\">&gt;&apos;<b/></a>", 2},
        {"text after the root is not read", "<a/><b><c><d>", 1},
        {"an instruction before a child", "<a><?pi?> <b/></a>", 2},
        {"text after an instruction inside an element", "<a><?pi?>text<b/></a>", 2},
        {"well-formed UTF-8", "<a v=\"\xC3\xA4\"><b>\xE2\x82\xAC</b>\xF0\x9F\x8E\xA4</a>", 2},
        {"a name with a letter beyond ASCII", "<a><P\xC5\xAD e=\"1\"/></a>", 2},
        {"a declared encoding is read as UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xC3\xA4\"/>", 1},
        {"a zero byte ends the text", std::string("<a><b/></a>\0<c>", 15), 2},
        {"a zero byte inside the root", std::string("<a><b>\0</b></a>", 15), refused},
        {"the bound",
         repeat("<x>", StateXmlReader::maxNestingDepth) + repeat("</x>", StateXmlReader::maxNestingDepth),
         StateXmlReader::maxNestingDepth},
        {"one level beyond the bound",
         repeat("<x>", StateXmlReader::maxNestingDepth + 1) +
             repeat("</x>", StateXmlReader::maxNestingDepth + 1),
         refused},
        {"cut off inside a value", "<a><b v=\"<c><d>", refused},
        {"cut off inside a comment", "<a><b><!-- <c>", refused},
        {"never closed", "<a><b/>", refused},
        {"a DTD", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", refused},
        {"a DTD without entities", "<!DOCTYPE a><a/>", refused},
        {"an entity never declared", "<a>&e;</a>", refused},
        {"an entity naming elements", "<a>&<b><c>;</a>", refused},
        {"an entity inside a value", "<a v=\"&e;\"/>", refused},
        {"a numeric reference beyond Unicode", "<a>&#1234567890123;</a>", refused},
        {"an unquoted value", "<a v=1><b/></a>", refused},
        {"an attribute without a value", "<a v><b/></a>", refused},
        {"markup that is no XML", "<a><!b></a>", refused},
        {"a character that swallows a '<'", "<a>\xE2<b><c/></b></a>", refused},
        {"a character cut short by the end", "<a><b/>\xF0\x9F", refused},
        {"a byte that cannot start a character", "<a>\x80</a>", refused},
        {"an overlong form", "<a><b\xC0\xAD/></a>", refused},
        {"a surrogate", "<a>\xED\xA0\x80</a>", refused},
        {"beyond the last code point", "<a>\xF4\x90\x80\x80</a>", refused},
        {"a quote that never closes", "<x><P\xC5\xAD e=\"<x><x><x>", refused},
        // Texts the framework's reader used to accept although they are not XML.
        {"was read: tags inside a comment within a tag", "<a <!-- <b><b> --> x=\"1\"><c/></a>", refused},
        {"was read: a '<' inside a value", "<a v=\"</a>\"><b><c/></b></a>", refused},
        {"was read: a closing tag with more in it", "<a><b></b <c>><d><e/></d></a>", refused},
        {"was read: white space before the name", "<a>< b><c/></b></a>", refused},
        {"was read: an end tag of another name", "<a><b></c></a>", refused},
        {"was read: entity names in capitals", "<a v=\"&QUOT;\"/>", refused},
        {"was read: an attribute written twice", "<a v=\"1\" v=\"2\"/>", refused},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto xml = StateXmlReader::parse(c.text.data(), c.text.size());
        EXPECT_EQ(xml == nullptr ? refused : testsupport::parsedDepth(*xml), c.expectedDepth);
    }
}

// Names and values beyond ASCII are read the same whatever the C library's locale: the old
// reader judged name characters by it, so a state could restore in one host and not another.
TEST(StateXmlReader, ReadsTheSameInEveryLocale)
{
    const std::string text = declaration + "<Parameters><PARAM id=\"top\" value=\"0.9\"/>"
                                           "<Ext\xC5\xADra n\xC3\xA4me=\"\xE2\x82\xAC\"/></Parameters>";
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"})
    {
        SCOPED_TRACE(locale);
        if (std::setlocale(LC_ALL, locale) == nullptr)
            continue; // C.UTF-8 is part of Debian's C library; elsewhere the C locale still runs
        const auto xml = StateXmlReader::parse(text.data(), text.size());
        ASSERT_NE(xml, nullptr);
        const auto* extra = xml->getChildElement(1);
        ASSERT_NE(extra, nullptr);
        EXPECT_EQ(extra->getTagName(), juce::String::fromUTF8("Ext\xC5\xADra"));
        EXPECT_EQ(extra->getStringAttribute(juce::String::fromUTF8("n\xC3\xA4me")),
                  juce::String::fromUTF8("\xE2\x82\xAC"));

        KestruneAudioProcessor processor(false);
        const auto block = frame(text);
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), 0.9f);
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// Deep nesting, self-expanding entities, broken UTF-8 and texts on which the framework's reader
// overflowed its stack or never returned: none may change the state, crash or hang, on a main
// thread or on a host thread with a small stack.
TEST(StateHardening, HostileDocumentsChangeNothingAndDoNotCrash)
{
    const int deep = 200000;
    struct Case
    {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"nested inside the parameters",
         declaration + "<Parameters>" + repeat("<x>", deep) + repeat("</x>", deep) + "</Parameters>"},
        {"nested at the root", declaration + repeat("<Parameters>", deep) + repeat("</Parameters>", deep)},
        {"nested and never closed", declaration + "<Parameters>" + repeat("<x a=\"1\">", deep)},
        {"an entity that expands itself",
         declaration + "<!DOCTYPE Parameters [<!ENTITY e \"&&e;\">]><Parameters>&e;</Parameters>"},
        {"an entity that names the parameters",
         declaration + "<!DOCTYPE Parameters [<!ENTITY e \"<PARAM id='top' value='0.9'/>\">]>"
                       "<Parameters>&e;</Parameters>"},
        {"one level too deep", nestedDocument(StateXmlReader::maxNestingDepth + 1)},
        {"a declaration inside the parameters",
         declaration + "<Parameters><PARAM id=\"top\" value=\"0.9\"/>" + declaration + "=\"x\"</Parameters>"},
        {"a character cut short at the end", declaration + "<?x\xFF"},
        {"a character cut short inside the root",
         declaration + "<Parameters><PARAM id=\"top\" value=\"0.9\"/>\xE2"},
        // A quote that never closes once hid nesting from the old look-ahead; the reader then
        // recursed into it, or looped for ever after an instruction.
        {"a quote that never closes", "<x><P\xC5\xAD e=\"" + repeat("<x>", 127)},
        {"the same inside the parameters", "<Parameters><P\xC5\xAD e=\"" + repeat("<x>", deep)},
        {"an instruction inside an open quote", "<y><P\xC5\xAD i=\"<?\?>F"},
    };

    for (const bool smallStack : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (smallStack ? ", on a small host thread" : ""));
            KestruneAudioProcessor processor(false);
            setParameter(processor, ParameterIds::top, 0.25f);
            const auto before = saveState(processor);
            const auto block = frame(c.xml);

            const std::function<void()> restore = [&]
            { processor.setStateInformation(block.getData(), static_cast<int>(block.getSize())); };
            if (smallStack)
                runOnSmallStack(restore);
            else
                restore();

            EXPECT_EQ(saveState(processor), before);
        }
}

// The bound sits far above any saved state (two levels) and still restores at its limit.
TEST(StateHardening, NestingUpToTheBoundStillRestores)
{
    KestruneAudioProcessor processor(false);
    setParameter(processor, ParameterIds::top, 0.25f);
    const auto block = frame(nestedDocument(StateXmlReader::maxNestingDepth));
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), 0.9f);
}

// The framework reads "nan" as a number that no range limit can place: the parameter, and
// with it every gain the audio thread computes, would become NaN. Such a value says no more
// than a missing one, so the parameter takes its default; infinities are limited like any
// value beyond the range.
TEST(StateHardening, ValuesThatAreNotNumbersRestoreTheDefault)
{
    struct Case
    {
        const char* value;
        float expectedTop;
        float expectedEnable;
    };
    const Case cases[] = {
        {"nan", 0.5f, 1.0f}, {"NaN", 0.5f, 1.0f},  {"-nan", 0.5f, 1.0f},  {" +NAN ", 0.5f, 1.0f},
        {"inf", 1.0f, 1.0f}, {"-inf", 0.0f, 0.0f}, {"1e400", 1.0f, 1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::top, 0.25f);
        setParameter(processor, ParameterIds::enable, 0.0f);
        const auto block = frame(declaration + "<Parameters><PARAM id=\"top\" value=\"" + c.value +
                                 "\"/><PARAM id=\"enable\" value=\"" + c.value + "\"/></Parameters>");
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));

        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), c.expectedTop);
        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::enable), c.expectedEnable);

        // And the chain stays finite with what was restored.
        processor.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, 0.3f * std::sin(0.07f * static_cast<float>(i)));
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
    }
}

// Found by the fuzzer: a lenient reader kept both copies of an attribute written twice, the
// parameters took the first and saving wrote the last, so a project saved after such a restore
// reopened with other values. Whatever a block restores must save and restore as itself.
TEST(StateHardening, ARestoredStateSavesAsWhatItSet)
{
    const std::string cases[] = {
        parametersDocument("<PARAM id=\"comp\" value=\"0.9\" value=\"1.7\"/>"),
        parametersDocument("<PARAM id=\"top\" id=\"comp\" value=\"0.9\"/>"),
        parametersDocument("<PARAM id=\"top\" value=\"nan\" value=\"0.2\"/>"),
        parametersDocument("<PARAM id=\"top\" value=\"0.2\" value=\"nan\"/><Extra a=\"1\" a=\"2\"/>"),
    };

    for (const auto& xml : cases)
    {
        SCOPED_TRACE(xml);
        const auto setUp = [](KestruneAudioProcessor& processor)
        {
            setParameter(processor, ParameterIds::top, 0.25f);
            setParameter(processor, ParameterIds::comp, 0.6f);
        };
        KestruneAudioProcessor first(false);
        setUp(first);
        const auto block = frame(xml);
        first.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        const auto saved = saveState(first);

        KestruneAudioProcessor second(false);
        setUp(second);
        second.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        for (auto* id : {ParameterIds::top, ParameterIds::comp})
            EXPECT_FLOAT_EQ(rawValue(second, id), rawValue(first, id)) << id;
        EXPECT_EQ(saveState(second), saved);
    }
}

// Writes the fuzzer's seed corpus: real saved blocks and the malformed cases, one file each.
// KESTRUNE_CORPUS_DIR=tests/fuzz/corpus/state build/tests/kestrune_tests
//     --gtest_also_run_disabled_tests --gtest_filter='StateHardening.DISABLED_WriteFuzzSeeds'
TEST(StateHardening, DISABLED_WriteFuzzSeeds)
{
    const char* folderName = std::getenv("KESTRUNE_CORPUS_DIR");
    ASSERT_NE(folderName, nullptr) << "set KESTRUNE_CORPUS_DIR";
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(folderName);
    ASSERT_TRUE(folder.createDirectory());

    const auto write = [&folder](const char* name, const juce::MemoryBlock& block)
    { ASSERT_TRUE(folder.getChildFile(name).replaceWithData(block.getData(), block.getSize())); };

    KestruneAudioProcessor fresh(false);
    write("saved-fresh", saveState(fresh));

    KestruneAudioProcessor modified(false);
    const std::pair<const char*, float> values[] = {
        {ParameterIds::enable, 0.0f}, {ParameterIds::deess, 0.42f},      {ParameterIds::comp, 0.9f},
        {ParameterIds::top, 0.123f},  {ParameterIds::pitchFollow, 1.0f}, {ParameterIds::input, 0.0f},
        {ParameterIds::main, 0.77f},  {ParameterIds::unison, 0.05f}};
    for (const auto& [id, value] : values)
        setParameter(modified, id, value);
    write("saved-modified", saveState(modified));

    KestruneAudioProcessor foreign(false);
    const auto withForeign =
        frame(declaration + "<Parameters><PARAM id=\"top\" value=\"0.7\"/>"
                            "<Extra note=\"kept &amp; saved\"><Inner level=\"2\"/></Extra>"
                            "<PARAM id=\"comp\" value=\"0.3\"/></Parameters>");
    foreign.setStateInformation(withForeign.getData(), static_cast<int>(withForeign.getSize()));
    write("saved-foreign-children", saveState(foreign));

    auto truncated = saveState(modified);
    truncated.setSize(truncated.getSize() / 2);
    auto wrongMagic = saveState(fresh);
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    auto lengthBeyond = saveState(modified);
    lengthBeyond[4] = static_cast<char>(0xff);
    lengthBeyond[5] = static_cast<char>(0x7f);

    write("malformed-eight-bytes", juce::MemoryBlock("VC2!\x05\0\0\0", 8));
    write("malformed-truncated", truncated);
    write("malformed-wrong-magic", wrongMagic);
    write("malformed-length-beyond-data", lengthBeyond);
    write("malformed-negative-length", juce::MemoryBlock("VC2!\xfb\xff\xff\xff<Parameters/>", 21));
    write("malformed-empty-text", frame(""));
    write("malformed-not-xml", frame("this is not a document"));
    write("malformed-other-root",
          frame(declaration + "<Settings><PARAM id=\"top\" value=\"0.9\"/></Settings>"));
    write("root-letter-case",
          frame(declaration + "<PARAMETERS><PARAM id=\"top\" value=\"1.7\"/></PARAMETERS>"));
    write("missing-value", frame(declaration + "<Parameters><PARAM id=\"top\"/></Parameters>"));
    write("malformed-unterminated", frame(declaration + "<Parameters><PARAM id=\"top\" value=\"0.9\""));
    write("malformed-dtd-entity",
          frame(declaration + "<!DOCTYPE Parameters [<!ENTITY e \"&&e;\">]><Parameters>&e;</Parameters>"));
    write("nesting-at-bound", frame(nestedDocument(StateXmlReader::maxNestingDepth)));
    write("malformed-nesting-beyond-bound", frame(nestedDocument(StateXmlReader::maxNestingDepth + 1)));
    write("comments-cdata-huge-value",
          frame(declaration + "<Parameters><!-- <x> --><![CDATA[<y>]]>"
                              "<PARAM id=\"main\" value=\"1e400\"/></Parameters>"));
    write("crash-open-quote-then-nesting", frame("<x><P\xC5\xAD e=\"" + repeat("<x>", 127)));
    write("hang-open-quote-then-instruction", frame("<y><P\xC5\xAD i=\"<?\?>F"));
    write("not-a-number",
          frame(declaration + "<Parameters><PARAM id=\"unison\" value=\"nan\"/></Parameters>"));
}
} // namespace
