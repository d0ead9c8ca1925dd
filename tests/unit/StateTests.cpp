#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A state block written by hand the way the processor frames it: magic, length, text, zero.
juce::MemoryBlock frame(const std::string& xml, int lengthField = -1, uint32_t magic = 0x21324356u)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(static_cast<int>(magic));
    out.writeInt(lengthField == -1 ? static_cast<int>(xml.size()) : lengthField);
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    out.flush();
    return block;
}

std::string document(const std::string& children, const std::string& root = "Parameters")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
}

std::string param(const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

void restore(KestruneAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

TEST(State, FreshProcessorSavesTheExactBlock)
{
    KestruneAudioProcessor processor(false);
    const auto block = saveState(processor);

    // 0.3 as the nearest float, widened to double and written with up to 15 significant digits.
    const std::string expectedXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>"
        "<PARAM id=\"comp\" value=\"0.0\"/><PARAM id=\"deess\" value=\"0.0\"/>"
        "<PARAM id=\"enable\" value=\"1.0\"/><PARAM id=\"input\" value=\"0.5\"/>"
        "<PARAM id=\"main\" value=\"0.5\"/><PARAM id=\"pitchfollow\" value=\"0.300000011920929\"/>"
        "<PARAM id=\"top\" value=\"0.5\"/><PARAM id=\"unison\" value=\"0.5\"/></Parameters>";

    ASSERT_EQ(block.getSize(), 8 + expectedXml.size() + 1);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    const uint32_t length = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                            (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8), expectedXml.size()), expectedXml);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
}

TEST(State, RoundTripRestoresEveryParameter)
{
    const std::pair<const char*, float> settings[] = {
        {ParameterIds::enable, 0.0f}, {ParameterIds::deess, 0.25f},      {ParameterIds::comp, 0.75f},
        {ParameterIds::top, 0.123f},  {ParameterIds::pitchFollow, 0.9f}, {ParameterIds::input, 0.2f},
        {ParameterIds::main, 0.8f},   {ParameterIds::unison, 1.0f}};

    KestruneAudioProcessor source(false);
    for (const auto& [id, value] : settings)
        setParameter(source, id, value);
    const auto block = saveState(source);

    KestruneAudioProcessor restored(false);
    restore(restored, block);
    for (const auto& [id, value] : settings)
        EXPECT_FLOAT_EQ(rawValue(restored, id), value) << id;

    // Saving the restored processor gives the same bytes.
    EXPECT_EQ(saveState(restored), block);
}

// Every block the restore rules reject must leave all parameters exactly as they were.
TEST(State, MalformedBlocksChangeNothing)
{
    const auto validXml = document(param("top", "0.9") + param("comp", "0.8"));
    auto shortBlock = frame(validXml);
    shortBlock.setSize(8);
    auto nineBytes = frame(validXml);
    nineBytes.setSize(9);

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        {"empty", juce::MemoryBlock()},
        {"eight bytes", shortBlock},
        {"nine bytes: header and a zero text byte", nineBytes},
        {"wrong magic", frame(validXml, -1, 0x12345678u)},
        {"length zero", frame(validXml, 0)},
        {"negative length", frame(validXml, -5)},
        {"empty text", frame("")},
        {"not xml", frame("this is not a document")},
        {"unterminated document",
         frame("<?xml version=\"1.0\"?> <Parameters><PARAM id=\"top\" value=\"0.9\"")},
        {"other root tag", frame(document(param("top", "0.9"), "Settings"))},
        {"text before the root", frame("garbage" + validXml)},
    };

    for (const auto& c : cases)
    {
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::top, 0.25f);
        const auto before = saveState(processor);
        restore(processor, c.block);
        EXPECT_EQ(saveState(processor), before) << c.what;
        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), 0.25f) << c.what;
    }
}

TEST(State, RestoreRulesForAcceptedDocuments)
{
    struct Case
    {
        const char* what;
        std::string xml;
        int lengthField; // -1: the true length
        float expectedTop;
        float expectedComp;
    };
    const auto full = document(param("top", "0.9") + param("comp", "0.8"));
    const Case cases[] = {
        {"plain", full, -1, 0.9f, 0.8f},
        {"length beyond the data is cut to the data", full, 100000, 0.9f, 0.8f},
        {"root tag in other letter case", document(param("top", "0.9"), "PARAMETERS"), -1, 0.9f, 0.6f},
        {"missing value attribute restores the default", document("<PARAM id=\"top\"/>"), -1, 0.5f, 0.6f},
        {"missing child keeps the current value", document(param("top", "0.9")), -1, 0.9f, 0.6f},
        {"values above the range are limited", document(param("top", "1.7")), -1, 1.0f, 0.6f},
        {"values below the range are limited", document(param("top", "-0.2")), -1, 0.0f, 0.6f},
        {"values are rounded to the step", document(param("top", "0.12345")), -1, 0.123f, 0.6f},
    };

    for (const auto& c : cases)
    {
        KestruneAudioProcessor processor(false);
        setParameter(processor, ParameterIds::top, 0.25f);
        setParameter(processor, ParameterIds::comp, 0.6f);
        restore(processor, frame(c.xml, c.lengthField));
        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), c.expectedTop) << c.what;
        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::comp), c.expectedComp) << c.what;
    }
}

TEST(State, ForeignChildrenSurviveARestoreAndAreSavedAgain)
{
    KestruneAudioProcessor processor(false);
    restore(processor, frame(document(param("top", "0.7") + "<Extra note=\"kept\"/>")));
    EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), 0.7f);

    const auto saved = saveState(processor);
    const juce::String text(static_cast<const char*>(saved.getData()) + 8, saved.getSize() - 9);
    EXPECT_TRUE(text.contains("<Extra note=\"kept\"/>")) << text;
    // The restored document's order, then the parameters it lacked appended.
    EXPECT_LT(text.indexOf("id=\"top\""), text.indexOf("<Extra"));
    EXPECT_LT(text.indexOf("<Extra"), text.indexOf("id=\"comp\""));
}
} // namespace
