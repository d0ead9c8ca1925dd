#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <string_view>

// File names are bytes on Linux, not text: a name may hold bytes that are not UTF-8, or control
// characters. The renderer keeps paths as bytes for every system call and turns them into text
// only to show them, in one of two ways.
namespace PathText
{
// For messages: valid UTF-8 as it is; a backslash as "\\"; a byte that is not part of valid
// UTF-8, and a control character, as "\xHH". So a message stays on one line and each name in
// it can be told apart.
juce::String display(std::string_view bytes);
inline juce::String display(const std::string& bytes)
{
    return display(std::string_view(bytes));
}
inline juce::String display(const char* bytes)
{
    return display(std::string_view(bytes));
}
inline juce::String display(const std::filesystem::path& path)
{
    return display(std::string_view(path.native()));
}

// An output for messages: "standard output" for "-", else as display() shows it.
inline juce::String displayOutput(const std::filesystem::path& path)
{
    return path == "-" ? juce::String("standard output") : display(path);
}

// For JSON: the bytes decoded as UTF-8, each byte that is not part of valid UTF-8 taken as the
// lone surrogate U+DC80 + byte, as Python's os.fsdecode does (os.fsencode gives the bytes back).
// The result is a quoted JSON string with those surrogates written as \udcHH escapes.
std::string jsonString(std::string_view bytes);

// The length of the longest prefix of bytes, at most limit long, that does not end inside a
// UTF-8 sequence.
size_t utf8Prefix(std::string_view bytes, size_t limit);
} // namespace PathText
