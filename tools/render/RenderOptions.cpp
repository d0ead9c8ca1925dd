#include "RenderOptions.h"

#include "RenderFailure.h"

#include "processor/Parameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
// The float parameters in host order, each set by an option named after its ID.
const char* const floatParameterIds[] = {ParameterIds::deess,       ParameterIds::comp,  ParameterIds::top,
                                         ParameterIds::pitchFollow, ParameterIds::input, ParameterIds::main,
                                         ParameterIds::unison};

constexpr int maxBlockSize = 65536;
constexpr int maxJobs = 256;

[[noreturn]] void usageError(const juce::String& subject, const juce::String& problem)
{
    throw RenderFailure(ExitCode::usage, subject, problem);
}

juce::File fileFromArgument(const juce::String& option, const juce::String& path)
{
    if (path.isEmpty())
        usageError(option, "empty file name");
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Strict decimal parsing: the whole text must be one finite number, so "0.4x" or "nan" is refused
// rather than read as far as it goes.
float parseUnitValue(const juce::String& option, const juce::String& text)
{
    const std::string s = text.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = s.empty() ? 0.0 : std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(value))
        usageError(option, "'" + text + "' is not a number");
    if (value < 0.0 || value > 1.0)
        usageError(option, "'" + text + "' is outside 0..1");
    return static_cast<float>(value);
}

int parseInteger(const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    const std::string s = text.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    const long value = s.empty() ? 0 : std::strtol(s.c_str(), &end, 10);
    if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE)
        usageError(option, "'" + text + "' is not a whole number");
    if (value < minimum || value > maximum)
        usageError(option,
                   "'" + text + "' is outside " + juce::String(minimum) + ".." + juce::String(maximum));
    return static_cast<int>(value);
}

float parseSwitch(const juce::String& option, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "1" || t == "true")
        return 1.0f;
    if (t == "off" || t == "0" || t == "false")
        return 0.0f;
    usageError(option, "'" + text + "' is not on or off");
}

bool isFloatParameter(const juce::String& name)
{
    for (const auto* id : floatParameterIds)
        if (name == id)
            return true;
    return false;
}
} // namespace

RenderOptions RenderOptions::parse(const juce::StringArray& arguments)
{
    RenderOptions options;
    options.jobs = juce::jlimit(1, maxJobs, static_cast<int>(std::thread::hardware_concurrency()));

    bool onlyInputsFollow = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (onlyInputsFollow || !argument.startsWith("-") || argument == "-")
        {
            options.inputs.push_back(fileFromArgument("input", argument));
            continue;
        }
        if (argument == "--")
        {
            onlyInputsFollow = true;
            continue;
        }

        // "--name=value" and "--name value" are the same; flags take no value.
        juce::String name = argument;
        juce::String attachedValue;
        bool hasAttachedValue = false;
        if (argument.startsWith("--") && argument.containsChar('='))
        {
            name = argument.upToFirstOccurrenceOf("=", false, false);
            attachedValue = argument.fromFirstOccurrenceOf("=", false, false);
            hasAttachedValue = true;
        }

        const auto value = [&]() -> juce::String
        {
            if (hasAttachedValue)
                return attachedValue;
            if (i + 1 >= arguments.size())
                usageError(name, "needs a value");
            return arguments[++i];
        };
        const auto flag = [&]
        {
            if (hasAttachedValue)
                usageError(name, "takes no value");
            return true;
        };

        const auto key = name.fromFirstOccurrenceOf("--", false, false);
        if (name == "-h" || name == "--help")
            options.help = flag();
        else if (name == "-o" || name == "--output")
            options.output = fileFromArgument(name, value());
        else if (name == "--state")
            options.stateFile = fileFromArgument(name, value());
        else if (name == "--plot")
            options.plot = fileFromArgument(name, value());
        else if (name == "--block-size")
            options.blockSize = parseInteger(name, value(), 1, maxBlockSize);
        else if (name == "-j" || name == "--jobs")
            options.jobs = parseInteger(name, value(), 1, maxJobs);
        else if (name == "--float")
            options.floatWav = flag();
        else if (name == "--no-latency-compensation")
            options.latencyCompensation = !flag();
        else if (name == "-q" || name == "--quiet")
            options.quiet = flag();
        else if (name == "--report")
            options.report = flag();
        else if (name == "--force")
            options.force = flag();
        else if (name == "--" + juce::String(ParameterIds::enable))
            options.parameters.push_back({ParameterIds::enable, parseSwitch(name, value())});
        else if (name.startsWith("--") && isFloatParameter(key))
            options.parameters.push_back({key, parseUnitValue(name, value())});
        else
            usageError(name, "unknown option (see --help)");
    }

    if (options.help)
        return options;
    if (options.inputs.empty())
        usageError("usage", "no input file (see --help)");
    if (options.output == juce::File())
        usageError("usage", "no output given: add -o OUTPUT");
    return options;
}

juce::String RenderOptions::helpText()
{
    return R"(Usage: kestrune-render [options] INPUT... -o OUTPUT

Runs audio files through the Kestrune vocal processor, as the plug-in would process them
in a host, and writes the result. One input: OUTPUT is a file (or an existing folder to
write into). Several inputs: OUTPUT is an existing folder; each result keeps its input's
file name there and the files render in parallel.

Inputs: WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo. The output keeps the input's sample
rate, channel count and bit depth; its format follows its extension (.wav .aif .aiff
.flac .ogg), using the nearest bit depth that format offers.

Parameters (0..1 unless stated; defaults in brackets):
  --deess V          de-esser amount [0]
  --comp V           five-band compressor ("MBComp") drive [0]
  --top V            presence and air EQ; 0.5 is flat [0.5]
  --pitchfollow V    how fast the double follows the voice, 0 = fast, 1 = slow [0.3]
  --input V          input gain, -6..+6 dB; 0.5 is unity [0.5]
  --main V           output gain, -6..+6 dB; 0.5 is unity [0.5]
  --unison V         level of the pitch-tracked double [0.5]
  --enable on|off    the footswitch; off passes the input through untouched [on]
  --state FILE       start from a saved processor state (as the Standalone's "Save current
                     state..." writes it); parameter options given as well override it

Rendering:
  -o, --output PATH  output file, or an existing folder
  --block-size N     samples per processing block, 1..65536 [512]
  --no-latency-compensation
                     write the processor's raw output (1024 samples late when on) instead
                     of lining the output up with the input
  --float            write 32-bit float WAV
  --force            allow an output to replace one of the inputs
  -j, --jobs N       files rendered at the same time [number of cores]

Reporting:
  --report           print levels, gain reduction and followed pitch per file on stdout
  --plot FILE.png    draw waveforms, spectra, gain reduction and pitch; with several
                     inputs each picture is named FILE-<input name>.png
  -q, --quiet        no progress bar (it is shown only when stderr is a terminal)
  -h, --help         this text

Exit codes:
  0  every file rendered
  2  usage: unknown option, bad value, no input or no output
  3  an input or state file is missing, unreadable, corrupt or unsupported
  4  an output cannot be written there, or would replace an input without --force
  5  processing failed
Errors are printed as one line: "kestrune-render: <file or option>: <problem>".
Outputs are written to a temporary file and renamed when complete: a failed or
interrupted render leaves existing files as they were.
)";
}
