#pragma once

#include <juce_core/juce_core.h>

namespace UpdateCheck
{
// Scheme and host of the maker's update server, fixed when the product is built.
juce::String defaultServerAddress();

// Asks the server at serverAddress (scheme and host; a trailing slash is ignored) whether a version
// newer than `version` exists: one GET of "/kestrune_update.php?v=<version>", up to five redirects.
// True only for an HTTP 202 answer; any failure, time-out or other status is false. Reads no body
// and logs nothing. Any thread; blocks the caller for the whole exchange.
//
// How long it can block, with the framework's curl transport on Linux: the time-out is rounded up to
// whole seconds (at least one) and bounds both the connection and any stall afterwards, because the
// transport gives up when fewer than 100 bytes per second arrive over that period. A refused
// connection ends after about 0.1 s, a server that accepts and never answers after about the
// time-out. Only a server that keeps dribbling bytes can hold it longer.
bool isNewerVersionAvailable(const juce::String& serverAddress, const juce::String& version,
                             int connectionTimeoutMs = 3000);
} // namespace UpdateCheck
