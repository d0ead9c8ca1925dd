#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace testsupport
{
// Element nesting of a parsed document, the root counting as 1, without recursion (the
// documents measured are the deep ones).
inline int parsedDepth(const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> open{{&root, 1}};
    while (!open.empty())
    {
        const auto [element, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto* child : element->getChildIterator())
            if (!child->isTextElement()) // text is read in place, without a level of its own
                open.emplace_back(child, depth + 1);
    }
    return deepest;
}
} // namespace testsupport
