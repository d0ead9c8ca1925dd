#pragma once

#include <juce_core/juce_core.h>

namespace UpdateCheck
{
// Scheme and host of the maker's update server, fixed when the product is built.
juce::String defaultServerAddress();

// Asks the server at serverAddress (scheme and host, no trailing slash) whether a version newer
// than `version` exists. True only for an HTTP 202 answer; any failure, time-out or other status
// is false. Blocks for up to the connection time-out; reads no body and logs nothing. Any thread.
bool isNewerVersionAvailable(const juce::String& serverAddress, const juce::String& version,
                             int connectionTimeoutMs = 3000);
} // namespace UpdateCheck
