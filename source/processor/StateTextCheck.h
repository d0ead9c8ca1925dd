#pragma once

#include <cstddef>

// A look at a saved state's XML text before the framework's reader sees it.
//
// The reader recurses once per element nesting level, and again for every entity a DTD
// defines, without a limit. A corrupt or hostile block handed to setStateInformation could
// therefore overflow the stack of whichever thread the host restores on. This check walks the
// text the way the reader will, without recursion, and refuses what the processor never
// writes: nesting deeper than maxNestingDepth, a DTD, entities the reader does not consume
// exactly, text after a processing instruction inside an element (on which the reader loops
// for ever), and broken UTF-8 (which the reader steps over past the end of its text). Anything the walk cannot
// follow with certainty is refused too, so it never reports less nesting than the reader would reach.
namespace StateTextCheck
{
// The deepest element nesting accepted, the root counting as 1. A saved state nests 2 deep.
constexpr int maxNestingDepth = 64;

// What deepestNesting returns for text the reader must not see at all.
constexpr int refused = 1 << 30;

// The deepest element nesting the framework's reader could reach in this text (0 when it finds
// no element), or `refused`. The text ends at its first zero byte or after `length` bytes.
int deepestNesting(const char* text, size_t length) noexcept;

// True when a block in the framework's binary state framing (magic, length, text) may be
// handed to the framework: its text nests at most maxNestingDepth deep and is not refused.
// Blocks the framing itself rejects pass, since the framework reads nothing from them.
bool isSafeToRead(const void* data, int sizeInBytes) noexcept;
} // namespace StateTextCheck
