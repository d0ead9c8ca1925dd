#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <vector>

// The report's JSON, written as it is built: each function returns the text of one value. The
// renderer writes its own rather than the framework's, because file names must go in as bytes
// (see PathText::jsonString) and keys must keep the order they were added in.
namespace Json
{
std::string string(const juce::String& text);
std::string bytes(std::string_view pathBytes);  // a file name: see PathText::jsonString
std::string number(double value);               // null when not finite: silence has no level in dB
std::string number(double value, int decimals); // rounded, so that it prints short
std::string integer(long long value);
std::string boolean(bool value);
inline std::string null()
{
    return "null";
}
std::string array(const std::vector<std::string>& items);

// An object whose members come out in the order they were added.
class Object
{
public:
    Object& add(std::string_view key, const std::string& valueText);
    std::string text() const { return "{" + body + "}"; }

private:
    std::string body;
};
} // namespace Json
