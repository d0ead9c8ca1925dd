#include "Console.h"

#include <cstdio>
#include <unistd.h>

namespace
{
constexpr int barWidth = 32;

void writeStderr(const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stderr);
    std::fflush(stderr);
}
} // namespace

Console::Console(bool showProgressBar)
    : enabled(showProgressBar)
{
}

bool Console::stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void Console::showProgress(double fraction, int filesDone, int filesTotal)
{
    if (!enabled)
        return;

    const std::lock_guard<std::mutex> lock(mutex);
    const double clamped = juce::jlimit(0.0, 1.0, fraction);
    const int filled = juce::roundToInt(clamped * barWidth);
    juce::String bar = "\rkestrune-render [" + juce::String::repeatedString("#", filled) +
                       juce::String::repeatedString("-", barWidth - filled) + "] " +
                       juce::String(juce::roundToInt(clamped * 100.0)).paddedLeft(' ', 3) + "%";
    if (filesTotal > 1)
        bar << "  " << filesDone << "/" << filesTotal << " files";
    writeStderr(bar + "\x1b[K");
    barVisible = true;
}

void Console::printLine(const juce::String& line)
{
    const std::lock_guard<std::mutex> lock(mutex);
    clearBar();
    writeStderr(line + "\n");
}

void Console::finish()
{
    const std::lock_guard<std::mutex> lock(mutex);
    clearBar();
}

void Console::clearBar()
{
    if (barVisible)
        writeStderr("\r\x1b[K");
    barVisible = false;
}
