#include "services/UpdateCheck.h"

#ifndef KESTRUNE_UPDATE_URL
#error "KESTRUNE_UPDATE_URL must be set by the build"
#endif

namespace UpdateCheck
{
juce::String defaultServerAddress()
{
    return KESTRUNE_UPDATE_URL;
}

bool isNewerVersionAvailable(const juce::String& serverAddress, const juce::String& version,
                             int connectionTimeoutMs)
{
    // The version is ours and plain digits and dots, so it goes into the query as it stands.
    const juce::URL url(serverAddress + "/kestrune_update.php?v=" + version);

    juce::StringPairArray responseHeaders;
    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs(connectionTimeoutMs)
                             .withNumRedirectsToFollow(5)
                             .withResponseHeaders(&responseHeaders)
                             .withStatusCode(&statusCode);

    const auto stream = url.createInputStream(options);
    return stream != nullptr && statusCode == 202;
}
} // namespace UpdateCheck
