#include "processor/StateXmlReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace
{
// Everything the callbacks share. The open elements are a list, not a call stack, so depth
// costs heap memory bounded by maxNestingDepth and never stack.
struct TreeBuilder
{
    XML_Parser parser = nullptr;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<juce::XmlElement*> open;
    bool rootClosed = false;
    bool refused = false;

    void refuse()
    {
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = *static_cast<TreeBuilder*>(data);
        if (static_cast<int>(builder.open.size()) >= StateXmlReader::maxNestingDepth)
        {
            builder.refuse();
            return;
        }

        const auto tagName = juce::String::fromUTF8(name);
        juce::XmlElement* element = nullptr;
        if (builder.open.empty())
        {
            builder.root = std::make_unique<juce::XmlElement>(tagName);
            element = builder.root.get();
        }
        else
        {
            element = builder.open.back()->createNewChildElement(tagName);
        }

        // Expat has already refused an attribute written twice, so each name arrives once and
        // in document order.
        for (auto** attribute = attributes; attribute[0] != nullptr; attribute += 2)
            element->setAttribute(juce::Identifier(juce::String::fromUTF8(attribute[0])),
                                  juce::String::fromUTF8(attribute[1]));

        builder.open.push_back(element);
    }

    static void XMLCALL endElement(void* data, const XML_Char*)
    {
        auto& builder = *static_cast<TreeBuilder*>(data);
        builder.open.pop_back();

        // Whatever follows the first element is not part of the state; stopping here also
        // keeps it from being judged.
        if (builder.open.empty())
        {
            builder.rootClosed = true;
            XML_StopParser(builder.parser, XML_FALSE);
        }
    }

    // A DTD can declare entities that expand to elements or to themselves; no saved state has
    // one.
    static void XMLCALL startDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*>(data)->refuse();
    }

    static void XMLCALL entityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<TreeBuilder*>(data)->refuse();
    }
};

struct ParserDeleter
{
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
} // namespace

std::unique_ptr<juce::XmlElement> StateXmlReader::parse(const char* text, size_t length)
{
    if (text == nullptr)
        return {};
    if (const auto* zero = static_cast<const char*>(std::memchr(text, 0, length)))
        length = static_cast<size_t>(zero - text);
    if (length == 0 || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return {};

    // The text is UTF-8 whatever its declaration says, as it is for the framework.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (parser == nullptr)
        return {};

    TreeBuilder builder;
    builder.parser = parser.get();
    builder.open.reserve(static_cast<size_t>(maxNestingDepth));
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &TreeBuilder::startElement, &TreeBuilder::endElement);
    XML_SetStartDoctypeDeclHandler(parser.get(), &TreeBuilder::startDoctype);
    XML_SetEntityDeclHandler(parser.get(), &TreeBuilder::entityDeclaration);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse(parser.get(), text, static_cast<int>(length), XML_TRUE);

    // Stopping after the root's end tag is the one stop that means success.
    const bool complete = status == XML_STATUS_OK ||
                          (XML_GetErrorCode(parser.get()) == XML_ERROR_ABORTED && builder.rootClosed);
    if (!complete || builder.refused || !builder.rootClosed)
        return {};
    return std::move(builder.root);
}

std::unique_ptr<juce::XmlElement> StateXmlReader::parseFramed(const void* data, int sizeInBytes)
{
    // The framing as the framework writes it: magic, a signed length, the text and a zero byte
    // that the length leaves out. A length beyond the data is cut to the data present.
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto word = [bytes](int at)
    {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    const auto length = static_cast<int32_t>(word(4));
    if (word(0) != 0x21324356u || length <= 0)
        return {};

    const auto textLength = static_cast<size_t>(std::min(sizeInBytes - 8, static_cast<int>(length)));
    return parse(reinterpret_cast<const char*>(bytes + 8), textLength);
}
