#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

// Process exit codes. Scripts branch on them, so their values never change.
enum class ExitCode : int
{
    ok = 0,
    usage = 2,  // bad command line: unknown option, bad value, missing input or output
    input = 3,  // an input or state file is missing, unreadable, corrupt or unsupported
    output = 4, // an output cannot be written where asked, or would replace an input
    render = 5, // processing failed: the processor refused the file or produced bad samples
    exists = 6  // an output exists and --no-clobber forbids replacing it
};

// A failure the user has to see: which file or option, what is wrong with it, and the exit code
// it maps to. Thrown anywhere between parsing and writing; caught where files are scheduled.
class RenderFailure : public std::runtime_error
{
public:
    RenderFailure(ExitCode exitCode, const juce::String& subject, const juce::String& problem)
        : std::runtime_error((subject + ": " + problem).toStdString())
        , code(exitCode)
    {
    }

    // The one line printed on stderr: "kestrune-render: <subject>: <problem>".
    juce::String line() const { return "kestrune-render: " + juce::String(what()); }

    const ExitCode code;
};
