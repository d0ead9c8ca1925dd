#include "Json.h"

#include "PathText.h"

#include <charconv>
#include <cmath>

namespace Json
{
std::string string(const juce::String& text)
{
    return PathText::jsonString(text.toStdString());
}

std::string bytes(std::string_view pathBytes)
{
    return PathText::jsonString(pathBytes);
}

std::string number(double value)
{
    if (!std::isfinite(value))
        return null();
    if (std::fpclassify(value) == FP_ZERO)
        return "0"; // also for -0.0
    // The shortest text that reads back as the same double.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::string number(double value, int decimals)
{
    if (!std::isfinite(value))
        return null();
    const double scale = std::pow(10.0, decimals);
    return number(std::round(value * scale) / scale);
}

std::string integer(long long value)
{
    return std::to_string(value);
}

std::string boolean(bool value)
{
    return value ? "true" : "false";
}

std::string array(const std::vector<std::string>& items)
{
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i > 0 ? "," : "") + items[i];
    return text + "]";
}

Object& Object::add(std::string_view key, const std::string& valueText)
{
    if (!body.empty())
        body += ",";
    body += PathText::jsonString(key) + ":" + valueText;
    return *this;
}
} // namespace Json
