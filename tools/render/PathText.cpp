#include "PathText.h"

#include <cstdio>

namespace
{
// The length of the valid UTF-8 sequence that starts text[at], or 0 when it is not one (a stray
// continuation byte, a cut-off or overlong sequence, a surrogate or a code point past U+10FFFF).
size_t sequenceLength(std::string_view text, size_t at, char32_t& codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    char32_t minimum = 0;
    if ((lead & 0xe0) == 0xc0)
    {
        length = 2;
        codePoint = lead & 0x1f;
        minimum = 0x80;
    }
    else if ((lead & 0xf0) == 0xe0)
    {
        length = 3;
        codePoint = lead & 0x0f;
        minimum = 0x800;
    }
    else if ((lead & 0xf8) == 0xf0)
    {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    }
    else
    {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

std::string hexEscape(const char* prefix, unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%s%0*x", prefix, digits, value);
    return text;
}
} // namespace

namespace PathText
{
juce::String display(std::string_view bytes)
{
    std::string out;
    for (size_t at = 0; at < bytes.size();)
    {
        char32_t codePoint = 0;
        const size_t length = sequenceLength(bytes, at, codePoint);
        if (length == 0 || codePoint < 0x20 || codePoint == 0x7f)
        {
            out += hexEscape("\\x", static_cast<unsigned char>(bytes[at]), 2);
            ++at;
            continue;
        }
        if (codePoint == '\\')
            out += "\\\\";
        else
            out.append(bytes.substr(at, length));
        at += length;
    }
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

std::string jsonString(std::string_view bytes)
{
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size();)
    {
        char32_t codePoint = 0;
        const size_t length = sequenceLength(bytes, at, codePoint);
        if (length == 0)
        {
            out += hexEscape("\\u", 0xdc00u + static_cast<unsigned char>(bytes[at]), 4);
            ++at;
            continue;
        }
        if (codePoint == '"')
            out += "\\\"";
        else if (codePoint == '\\')
            out += "\\\\";
        else if (codePoint == '\n')
            out += "\\n";
        else if (codePoint == '\t')
            out += "\\t";
        else if (codePoint == '\r')
            out += "\\r";
        else if (codePoint < 0x20 || codePoint == 0x7f)
            out += hexEscape("\\u", static_cast<unsigned>(codePoint), 4);
        else
            out.append(bytes.substr(at, length));
        at += length;
    }
    return out + "\"";
}

size_t utf8Prefix(std::string_view bytes, size_t limit)
{
    if (bytes.size() <= limit)
        return bytes.size();
    size_t end = limit;
    // Back over continuation bytes to the lead byte of the sequence the limit falls into.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80)
        --end;
    return end;
}
} // namespace PathText
