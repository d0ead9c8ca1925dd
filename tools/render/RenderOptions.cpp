#include "RenderOptions.h"

#include "ParameterText.h"
#include "RenderFailure.h"

#include "FactoryPresets.h"
#include "processor/Parameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
// The float parameters in host order, each set by an option named after its ID, with what the
// help says of it and its default (as the parameter layout has it).
struct ParameterOption
{
    const char* id;
    const char* description;
    float defaultValue;
};

const ParameterOption parameterOptions[] = {
    {ParameterIds::deess, "de-esser amount", 0.0f},
    {ParameterIds::comp, "five-band compressor (\"MBComp\")", 0.0f},
    {ParameterIds::top, "presence and air EQ, flat at 0.5", 0.5f},
    {ParameterIds::pitchFollow, "time the double takes to follow", 0.3f},
    {ParameterIds::input, "input gain, unity at 0.5", 0.5f},
    {ParameterIds::main, "output gain, unity at 0.5", 0.5f},
    {ParameterIds::unison, "level of the pitch-tracked double", 0.5f},
};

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

// A parameter value: a bare number is the normalised value (0..1), a number followed by the
// parameter's unit ("+3dB", "20 ms", "40%") a value as the pedal's read-out shows it. Parsing is
// strict: the whole text must be one finite number and at most the unit, so "0.4x" or "nan" is
// refused rather than read as far as it goes. A number too small for a double ("1e-400") is
// zero to it, and is taken as such. Either way the value is snapped to the step the parameter
// itself snaps any value to, so "+3dB" and "0.65" store the same value.
float parseParameterValue(const juce::String& option, const juce::String& text, const ParameterLaw& law)
{
    const std::string s = text.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(s.c_str(), &end);
    const bool overflow = errno == ERANGE && std::abs(number) > 1.0;
    const auto unit = juce::String::fromUTF8(end).trim();
    const bool inUnits = unit.isNotEmpty() && unit.equalsIgnoreCase(law.unit);
    const auto range = ParameterText::range(law);

    if (end == s.c_str() || !(std::isfinite(number) || overflow) || (unit.isNotEmpty() && !inUnits))
        usageError(option,
                   "'" + text + "' is not a number (0..1) or a value in " + law.unit + " (" + range + ")");

    double normalised = number;
    if (inUnits)
    {
        if (!(number >= law.displayMinimum() && number <= law.displayMaximum()))
            usageError(option, "'" + text + "' is outside " + range);
        normalised = law.fromDisplay(number);
    }
    else if (!(number >= 0.0 && number <= 1.0))
    {
        usageError(option, "'" + text + "' is outside 0..1 (" + range + ")");
    }
    return ParameterLaws::normalisedRange().snapToLegalValue(static_cast<float>(normalised));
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

ReportFormat parseReportFormat(const juce::String& option, const juce::String& text)
{
    if (text == "text")
        return ReportFormat::text;
    if (text == "json")
        return ReportFormat::json;
    usageError(option, "'" + text + "' is not a report format (text or json)");
}

// A factory preset stands for a value of every parameter, set where it stands on the command line:
// options after it change single values.
void applyPreset(const juce::String& option, const juce::String& name, RenderOptions& options)
{
    const auto* preset = FactoryPresets::find(name);
    if (preset == nullptr)
        usageError(option, "'" + name + "' is not a preset; the presets are " + FactoryPresets::nameList());
    options.preset = preset->name;
    for (const auto& v : FactoryPresets::values(*preset))
        options.parameters.push_back({v.id, v.value});
}

const ParameterOption* findParameterOption(const juce::String& name)
{
    for (const auto& option : parameterOptions)
        if (name == option.id)
            return &option;
    return nullptr;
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
        else if (name == "--preset")
            applyPreset(name, value(), options);
        else if (name == "--list-presets")
            options.listPresets = flag();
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
            options.report = hasAttachedValue ? parseReportFormat(name, attachedValue) : ReportFormat::text;
        else if (name == "--keep-going")
            options.keepGoing = flag();
        else if (name == "--force")
            options.force = flag();
        else if (name == "--" + juce::String(ParameterIds::enable))
            options.parameters.push_back({ParameterIds::enable, parseSwitch(name, value())});
        else if (const auto* parameter = name.startsWith("--") ? findParameterOption(key) : nullptr)
            options.parameters.push_back(
                {key, parseParameterValue(name, value(), *ParameterLaws::forParameter(parameter->id))});
        else
            usageError(name, "unknown option (see --help)");
    }

    if (options.help || options.listPresets)
        return options;
    if (options.inputs.empty())
        usageError("usage", "no input file (see --help)");
    if (options.output == juce::File())
        usageError("usage", "no output given: add -o OUTPUT");
    return options;
}

juce::String RenderOptions::presetListText()
{
    juce::String text;
    for (const auto& preset : FactoryPresets::all())
    {
        juce::StringArray values;
        for (const auto& v : FactoryPresets::values(preset))
            if (const auto* law = ParameterLaws::forParameter(v.id))
                values.add(v.id + " " + ParameterText::inUnits(*law, v.value));
        text << preset.name << ": " << preset.purpose << "\n  " << values.joinIntoString(", ") << "\n";
    }
    return text;
}

juce::String RenderOptions::helpText()
{
    juce::String parameters;
    for (const auto& option : parameterOptions)
    {
        const auto& law = *ParameterLaws::forParameter(option.id);
        const auto defaultText = std::fpclassify(option.defaultValue) == FP_ZERO
                                     ? juce::String("0")
                                     : juce::String(option.defaultValue, 1);
        parameters << ("  --" + juce::String(option.id) + " V").paddedRight(' ', 21)
                   << ("0..1 or " + ParameterText::range(law)).paddedRight(' ', 21) << option.description
                   << " [" << defaultText << " = " << ParameterText::inUnits(law, option.defaultValue)
                   << "]\n";
    }

    return juce::String(R"(Usage: kestrune-render [options] INPUT... -o OUTPUT

Runs audio files through the Kestrune vocal processor, as the plug-in would process them
in a host, and writes the result. One input: OUTPUT is a file (or an existing folder to
write into). Several inputs: OUTPUT is an existing folder; each result keeps its input's
file name there and the files render in parallel.

Inputs: WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo. The output keeps the input's sample
rate, channel count and bit depth; its format follows its extension (.wav .aif .aiff
.flac .ogg), using the nearest bit depth that format offers.

Parameters: a bare number V is the fader position, 0..1; a number with the unit of the
pedal's read-out (dB, ms or %, in any letter case, a space before it allowed) is that
read-out's value: --top +3dB sets what --top 0.65 sets. Defaults in brackets.
)") + parameters +
           R"(  --enable on|off    the footswitch; off passes the input through untouched [on]
  --state FILE       start from a saved processor state (as the Standalone's "Save current
                     state..." writes it); parameter options given as well override it
  --preset NAME      set every parameter as the factory preset NAME does (letter case,
                     spaces and hyphens do not matter); options after it change single values
  --list-presets     list the factory presets with their values, and exit

Rendering:
  -o, --output PATH  output file, or an existing folder
  --block-size N     samples per processing block, 1..65536 [512]
  --no-latency-compensation
                     write the processor's raw output (1024 samples late when on) instead
                     of lining the output up with the input
  --float            write 32-bit float WAV (an integer format clips beyond full scale;
                     each clipped file gets a warning)
  --force            allow an output to replace one of the inputs
  -j, --jobs N       files rendered at the same time [number of cores]
  --keep-going       with several inputs, render every input that can be rendered and
                     report each one that cannot, instead of stopping before the first

Reporting:
  --report           print levels, gain reduction, followed pitch and the double's notes
                     per file on stdout
  --report=json      the same as one JSON object per file and line (JSON Lines), in
                     command-line order; a file that failed has "error" and "exitCode"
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
Errors are printed as one line: "kestrune-render: <file or option>: <problem>". With
several failing inputs the first one on the command line sets the exit code.
Outputs are written to a temporary file and renamed when complete: a failed or
interrupted render leaves existing files as they were. Temporary files that a killed
render left behind are removed by the next render into their folder.
)";
}
