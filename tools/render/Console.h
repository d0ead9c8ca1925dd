#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

// The renderer's stderr: a one-line progress bar, when enabled, and error lines that never get
// mixed into it. Any thread.
class Console
{
public:
    explicit Console(bool showProgressBar);

    // Whether stderr is a terminal, where a redrawn bar makes sense.
    static bool stderrIsTerminal();

    // Redraws the bar: fraction of all samples done, files finished of all files.
    void showProgress(double fraction, int filesDone, int filesTotal);

    // Prints one line on stderr; the bar, if shown, is cleared first and redrawn by the next update.
    void printLine(const juce::String& line);

    // Removes the bar for good.
    void finish();

private:
    void clearBar();

    std::mutex mutex;
    const bool enabled;
    bool barVisible = false;
};
