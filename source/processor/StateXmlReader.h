#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Reads the XML text of a saved state into an element tree without handing the text to the
// framework's own XML reader.
//
// Hosts restore whatever bytes a project file holds, and a damaged or hostile project must
// neither crash nor freeze the host. The framework's reader recurses once per nesting level,
// carries on past errors and judges names by the C library's locale, so it is kept away from
// such text altogether. The text goes through expat instead: a parser that checks UTF-8,
// refuses anything that is not well-formed XML and keeps its own stack on the heap. On top of
// it this reader refuses every DTD (and with it every entity declaration) and any element
// nested deeper than maxNestingDepth, and builds the tree without recursion.
namespace StateXmlReader
{
// The deepest element nesting accepted, the root counting as 1. A saved state nests 2 deep.
constexpr int maxNestingDepth = 64;

// The tree of the first element in `text`, or nullptr when the text up to the end of that
// element is not a well-formed document within the limits above. Character data is dropped
// (a saved state holds none), and anything after the first element is not read, as the
// framework's reader does. The text ends at its first zero byte or after `length` bytes.
std::unique_ptr<juce::XmlElement> parse(const char* text, size_t length);

// The same for a block in the framework's binary state framing (a magic number, a signed
// little-endian text length, the text): nullptr when the framing does not hold a text.
std::unique_ptr<juce::XmlElement> parseFramed(const void* data, int sizeInBytes);
} // namespace StateXmlReader
