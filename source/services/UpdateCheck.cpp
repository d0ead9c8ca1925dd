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
    // A configured address ending in '/' would otherwise ask for "//kestrune_update.php", which the
    // server answers with 404: every instance would then silently never hear of an update.
    // The version is ours and plain digits and dots, so it goes into the query as it stands.
    const juce::URL url(serverAddress.trimCharactersAtEnd("/") + "/kestrune_update.php?v=" + version);

    // The framework reads a time-out of zero or less as "none": curl would then wait minutes to
    // connect and for ever on a silent server, and the processor's destructor waits for this call.
    const int timeoutMs = juce::jmax(1, connectionTimeoutMs);

    juce::StringPairArray responseHeaders;
    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs(timeoutMs)
                             .withNumRedirectsToFollow(5)
                             .withResponseHeaders(&responseHeaders)
                             .withStatusCode(&statusCode);

    // Opening the stream is the whole exchange: the answer is the status code, and the stream is
    // released unread. A chain of more than five redirects comes back as no stream at all.
    const auto stream = url.createInputStream(options);
    return stream != nullptr && statusCode == 202;
}
} // namespace UpdateCheck
