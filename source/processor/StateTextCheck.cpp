#include "processor/StateTextCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// The reader steps over a multi-byte character by the count its first byte announces, without
// looking at the bytes it skips: in broken UTF-8 that swallows '<' or '>', and at the end of
// the text it reads past the string. Overlong forms, surrogates and code points beyond U+10FFFF
// do not survive a save and restore as the same bytes. Every sequence must be valid UTF-8, as a
// saved state's are.
bool isWellFormedUtf8(const char* begin, const char* end) noexcept
{
    for (const char* p = begin; p < end;)
    {
        const auto lead = static_cast<unsigned char>(*p++);
        if (lead < 0x80)
            continue;
        if (lead < 0xc2 || lead > 0xf4) // continuation bytes, overlong two-byte forms, beyond U+10FFFF
            return false;
        const int following = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
        if (end - p < following)
            return false;

        // The second byte's range narrows for the leads whose shortest or longest forms are
        // not allowed.
        const auto second = static_cast<unsigned char>(*p);
        const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
        if (second < low || second > high)
            return false;
        for (int i = 0; i < following; ++i)
            if ((static_cast<unsigned char>(*p++) & 0xc0) != 0x80)
                return false;
    }
    return true;
}

// Follows the framework's XML reader (juce_XmlDocument.cpp) step by step over the raw bytes.
// In well-formed UTF-8 every character that steers the reader ('<', '>', '/', '=', quotes,
// '&', white space) sits at the same byte here as there. Where the reader would fail, the walk
// refuses; where the reader runs out of text, the walk stops, because nothing after that point
// can open an element.
class ReaderWalk
{
public:
    ReaderWalk(const char* text, size_t length) noexcept
        : pos(text)
        , end(text + length)
    {
        // The reader's string ends at the first zero byte.
        if (const void* zero = std::memchr(text, 0, length))
            end = static_cast<const char*>(zero);
    }

    int run() noexcept
    {
        if (!isWellFormedUtf8(pos, end))
            return StateTextCheck::refused;

        // Declaration, comments and processing instructions before the root, then the root.
        if (!skipSpaceAndComments() || atEnd() || *pos != '<')
            return 0;
        // A DTD would bring entity expansion, which recurses without a limit.
        if (peek(1) == '!')
            return StateTextCheck::refused;

        auto step = openElement();
        while (step == Step::goOn && depth > 0)
            step = contentStep();

        return step == Step::refuse ? StateTextCheck::refused : deepest;
    }

private:
    enum class Step
    {
        goOn,   // the reader carries on from here
        stop,   // the reader runs out of text here: no element can open after this point
        refuse, // the reader would fail, or the walk cannot be sure what it would do
    };

    bool atEnd() const noexcept { return pos >= end; }
    char peek(size_t ahead) const noexcept { return pos + ahead < end ? pos[ahead] : '\0'; }

    bool startsWith(const char* literal) const noexcept
    {
        const size_t length = std::strlen(literal);
        return static_cast<size_t>(end - pos) >= length && std::memcmp(pos, literal, length) == 0;
    }

    // Moves just past the next `literal` at or after `from`; false when there is none.
    bool skipPast(const char* from, const char* literal) noexcept
    {
        const size_t length = std::strlen(literal);
        for (const char* p = from; p + length <= end; ++p)
            if (std::memcmp(p, literal, length) == 0)
            {
                pos = p + length;
                return true;
            }
        return false;
    }

    // The reader's name characters: letters, digits, '_', '-', ':', '.', and (decoded) letters
    // beyond ASCII. Every byte of a multi-byte sequence counts as one here: where the reader
    // decodes something else, it fails at that point.
    bool atNameChar() const noexcept
    {
        if (atEnd())
            return false;
        const auto c = static_cast<unsigned char>(*pos);
        return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipName() noexcept
    {
        while (atNameChar())
            ++pos;
    }

    // The reader's white-space skip: ASCII white space, comments and processing instructions.
    // False when a comment or instruction runs to the end of the text.
    bool skipSpaceAndComments() noexcept
    {
        skippedInstruction = false;
        for (;;)
        {
            while (!atEnd() && (*pos == ' ' || (*pos >= 9 && *pos <= 13)))
                ++pos;

            if (startsWith("<!--"))
            {
                if (!skipPast(pos + 4, "-->"))
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!skipPast(pos + 2, "?>"))
                    return false;
                skippedInstruction = true;
            }
            else
            {
                return true;
            }
        }
    }

    // Only the entities the reader consumes exactly and turns into one character: the five
    // named ones (in any letter case) and numeric references. Anything else the reader may
    // look up in a DTD, parse as elements, or read past a closing quote.
    bool skipEntity() noexcept
    {
        ++pos; // '&'
        for (const char* named : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const size_t length = std::strlen(named);
            if (static_cast<size_t>(end - pos) >= length &&
                std::equal(named, named + length, pos,
                           [](char a, char b)
                           { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); }))
            {
                pos += length;
                return true;
            }
        }

        if (atEnd() || *pos != '#')
            return false;
        ++pos;

        const bool hex = !atEnd() && (*pos == 'x' || *pos == 'X');
        if (hex)
            ++pos;
        const size_t maxDigits = hex ? 8 : 12;
        size_t digits = 0;
        while (!atEnd() && digits <= maxDigits &&
               ((*pos >= '0' && *pos <= '9') ||
                (hex && ((*pos >= 'a' && *pos <= 'f') || (*pos >= 'A' && *pos <= 'F')))))
        {
            ++pos;
            ++digits;
        }
        if (digits > maxDigits || (!hex && digits == 0) || atEnd() || *pos != ';')
            return false;
        ++pos;
        return true;
    }

    // At '<' of an opening tag: the name, then the attributes up to '>' or "/>".
    Step openElement() noexcept
    {
        ++pos;
        if (!atNameChar())
        {
            // The reader allows white space (and comments) between '<' and the name.
            if (!skipSpaceAndComments() || atEnd())
                return Step::stop;
            if (!atNameChar())
                return Step::refuse;
        }
        skipName();
        deepest = std::max(deepest, ++depth);

        for (;;)
        {
            if (!skipSpaceAndComments() || atEnd())
                return Step::stop;

            if (*pos == '/' && peek(1) == '>')
            {
                pos += 2;
                --depth;
                return Step::goOn;
            }
            if (*pos == '>')
            {
                ++pos;
                return Step::goOn;
            }

            // name = "value" or name = 'value'. The reader accepts an unquoted value by
            // ending the element there, which no saved state does: refused.
            if (!atNameChar())
                return Step::refuse;
            skipName();
            if (!skipSpaceAndComments() || atEnd())
                return Step::stop;
            if (*pos != '=')
                return Step::refuse;
            ++pos;
            if (!skipSpaceAndComments() || atEnd())
                return Step::stop;
            if (*pos != '"' && *pos != '\'')
                return Step::refuse;

            const char quote = *pos++;
            for (;;)
            {
                if (atEnd())
                    return Step::stop;
                if (*pos == quote)
                {
                    ++pos;
                    break;
                }
                if (*pos == '&')
                {
                    if (!skipEntity())
                        return Step::refuse;
                }
                else
                {
                    ++pos;
                }
            }
        }
    }

    // One item of an element's content: a closing tag, a CDATA section, a child element or a
    // run of text.
    Step contentStep() noexcept
    {
        if (!skipSpaceAndComments() || atEnd())
            return Step::stop;

        // Text after a processing instruction inside an element: the reader skips the
        // instruction as white space, finds text, steps back to read it as text, stops at the
        // instruction's '<' with nothing read, and starts over: it never returns.
        if (skippedInstruction && *pos != '<')
            return Step::refuse;

        if (*pos == '<')
        {
            if (peek(1) == '/')
            {
                // The reader skips to the next '>', whatever comes before it.
                const void* close = std::memchr(pos, '>', static_cast<size_t>(end - pos));
                if (close == nullptr)
                    return Step::stop;
                pos = static_cast<const char*>(close) + 1;
                --depth;
                return Step::goOn;
            }
            if (startsWith("<![CDATA["))
                return skipPast(pos + 9, "]]>") ? Step::goOn : Step::stop;

            return openElement();
        }

        for (;;)
        {
            if (atEnd())
                return Step::stop;
            if (*pos == '<')
            {
                if (!startsWith("<!--"))
                    return Step::goOn;
                if (!skipPast(pos + 4, "-->"))
                    return Step::stop;
            }
            else if (*pos == '&')
            {
                if (!skipEntity())
                    return Step::refuse;
            }
            else
            {
                ++pos;
            }
        }
    }

    const char* pos;
    const char* end;
    int depth = 0;
    int deepest = 0;
    bool skippedInstruction = false; // the last white-space skip passed a processing instruction
};
} // namespace

int StateTextCheck::deepestNesting(const char* text, size_t length) noexcept
{
    if (text == nullptr)
        return 0;
    return ReaderWalk(text, length).run();
}

bool StateTextCheck::isSafeToRead(const void* data, int sizeInBytes) noexcept
{
    // The framing as the framework reads it: magic, a signed length cut to the data present.
    if (data == nullptr || sizeInBytes <= 8)
        return true;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto word = [bytes](int at)
    {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    const auto length = static_cast<int32_t>(word(4));
    if (word(0) != 0x21324356u || length <= 0)
        return true;

    const auto textLength = static_cast<size_t>(std::min(sizeInBytes - 8, static_cast<int>(length)));
    return deepestNesting(reinterpret_cast<const char*>(bytes + 8), textLength) <= maxNestingDepth;
}
