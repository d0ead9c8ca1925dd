/*
 * Turns the command line into RenderOptions and builds the help and preset-list texts from the
 * same tables. Each non-parameter option is one optionSpecs entry holding its arity, help section,
 * help text and an apply function. parse walks the arguments, finds each option by short name,
 * long name or parameter ID, and passes the option name and value to apply. apply checks the value
 * with the parse helpers below. Every bad value, unknown option or missing input throws
 * RenderFailure with the usage exit code. Parameter and preset values are appended to
 * options.parameters in command-line order. After the loop, parse checks the combinations that no
 * single option can check.
 */
#include "RenderOptions.h"

#include "ParameterText.h"
#include "PathText.h"
#include "RenderFailure.h"

#include "FactoryPresets.h"
#include "processor/Parameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// The float parameters in host order, each set by an option named after its ID, with what the
// help says of it and its default (as the parameter layout has it).
struct ParameterOption
{
    const char* id;
    const char* description;
    // In this file it is read only by helpText, to print the bracketed default.
    float defaultValue;
};

// The table order is the order of the parameter lines in the help. Each entry is found on the
// command line as "--" followed by its ID.
const ParameterOption parameterOptions[] = {
    {ParameterIds::deess, "de-esser amount", 0.0f},
    {ParameterIds::comp, "five-band compressor (\"MBComp\")", 0.0f},
    {ParameterIds::top, "presence and air EQ, flat at 0.5", 0.5f},
    {ParameterIds::pitchFollow, "time the double takes to follow", 0.3f},
    {ParameterIds::input, "input gain, unity at 0.5", 0.5f},
    {ParameterIds::main, "output gain, unity at 0.5", 0.5f},
    {ParameterIds::unison, "level of the pitch-tracked double", 0.5f},
};

// The upper bound for --block-size, the 65536 the help quotes.
constexpr int maxBlockSize = 65536;
// Caps both --jobs and the default taken from the number of cores.
constexpr int maxJobs = 256;
constexpr double quietestLoudnessLufs = -70.0; // the absolute gate: nothing quieter is measured
// The lowest --true-peak ceiling accepted; the upper bound is 0.
constexpr double lowestCeilingDbtp = -30.0;

// Every command-line problem goes through here, so all of them end the command with the same exit
// code.
[[noreturn]] void usageError(const juce::String& subject, const juce::String& problem)
{
    throw RenderFailure(ExitCode::usage, subject, problem);
}

// Arguments arrive as raw bytes; they are read as UTF-8 for messages, lookups and numbers.
juce::String text(const std::string& bytes)
{
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

// A path as given, made absolute and with "." and ".." taken out; "-" stays "-". A trailing "/"
// stays, as the mark of a folder.
fs::path pathFromArgument(const juce::String& option, const std::string& argument)
{
    // An empty argument is refused here, before it can become a path.
    if (argument.empty())
        usageError(option, "empty file name");
    // Kept as text so callers can still recognise standard input or output; made absolute, it
    // would name a file called "-" in the current folder.
    if (argument == "-")
        return argument;
    // lexically_normal works on the text alone: nothing needs to exist and symbolic links are not
    // followed.
    return fs::absolute(fs::path(argument)).lexically_normal();
}

// A number with an optional unit ("-16", "-16LUFS", "-16 lufs"), strictly: the whole text must be
// one finite number and at most the unit.
std::optional<double> parseNumberWithUnit(const std::string& textValue,
                                          std::initializer_list<const char*> units, bool& unitSeen)
{
    // Trimming lets " -16 LUFS " through; whatever is left after the number is the unit.
    const auto s = text(textValue).trim().toStdString();
    char* end = nullptr;
    // strtod only sets errno on failure, so a stale ERANGE from an earlier call would otherwise
    // refuse a good number.
    errno = 0;
    const double number = std::strtod(s.c_str(), &end);
    // Refuses text with no number at the start ("LUFS"), "inf" and "nan", and any value strtod
    // flags as out of range. Unlike parseParameterValue, this covers underflow too, so "1e-400" is
    // refused here.
    if (end == s.c_str() || !std::isfinite(number) || errno == ERANGE)
        return std::nullopt;
    const auto unit = juce::String::fromUTF8(end).trim();
    unitSeen = unit.isNotEmpty();
    if (!unitSeen)
        return number;
    // Units are compared without letter case, so "-16lufs" and "-16 LKFS" both pass. Any other
    // trailing text refuses the whole value, e.g. "-16dB" for loudness.
    for (const auto* known : units)
        if (unit.equalsIgnoreCase(known))
            return number;
    return std::nullopt;
}

double parseLevel(const juce::String& option, const std::string& value,
                  std::initializer_list<const char*> units, double minimum, double maximum)
{
    // The first unit names the level in every message ("LUFS" or "dBTP"), so units must not be
    // empty.
    const juce::String unit = *units.begin();
    bool unitSeen = false;
    const auto number = parseNumberWithUnit(value, units, unitSeen);
    const auto range = juce::String(minimum, 0) + ".." + juce::String(maximum, 0) + " " + unit;
    if (!number)
        usageError(option, "'" + text(value) + "' is not a level in " + unit + " (" + range + ")");
    // Both bounds are inclusive: for --loudness, -70 and 0 pass, while -70.5 and 0.1 are refused.
    if (*number < minimum || *number > maximum)
        usageError(option, "'" + text(value) + "' is outside " + range);
    return *number;
}

// A parameter value: a bare number is the normalised value (0..1), a number followed by the
// parameter's unit ("+3dB", "20 ms", "40%") a value as the pedal's read-out shows it. Parsing is
// strict: the whole text must be one finite number and at most the unit, so "0.4x" or "nan" is
// refused rather than read as far as it goes. A number too small for a double ("1e-400") is
// zero to it, and is taken as such. Either way the value is snapped to the step the parameter
// itself snaps any value to, so "+3dB" and "0.65" store the same value.
float parseParameterValue(const juce::String& option, const juce::String& value, const ParameterLaw& law)
{
    const std::string s = value.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(s.c_str(), &end);
    // Overflow gives a result of huge magnitude, underflow a tiny one. Only the huge one counts as
    // overflow, so "1e-400" goes on as zero, as the comment above says.
    const bool overflow = errno == ERANGE && std::abs(number) > 1.0;
    const auto unit = juce::String::fromUTF8(end).trim();
    // inUnits needs the parameter's own unit, ignoring letter case. With no unit at all, the bare
    // number is taken as normalised.
    const bool inUnits = unit.isNotEmpty() && unit.equalsIgnoreCase(law.unit);
    const auto range = ParameterText::range(law);

    // overflow lets ±HUGE_VAL past the number check. "1e400" is therefore reported as outside 0..1
    // rather than as not a number. "inf" sets no ERANGE and is still refused here.
    if (end == s.c_str() || !(std::isfinite(number) || overflow) || (unit.isNotEmpty() && !inUnits))
        usageError(option,
                   "'" + value + "' is not a number (0..1) or a value in " + law.unit + " (" + range + ")");

    double normalised = number;
    if (inUnits)
    {
        // Written as negated comparisons, so any value that fails either bound is refused,
        // infinity from overflow included.
        if (!(number >= law.displayMinimum() && number <= law.displayMaximum()))
            usageError(option, "'" + value + "' is outside " + range);
        // The read-out value is mapped back to the fader position. Per the help, --top +3dB gives
        // the same normalised value as --top 0.65.
        normalised = law.fromDisplay(number);
    }
    else if (!(number >= 0.0 && number <= 1.0))
    {
        usageError(option, "'" + value + "' is outside 0..1 (" + range + ")");
    }
    // Both paths end here, so a unit value and a bare number that land on the same step store the
    // same float.
    return ParameterLaws::normalisedRange().snapToLegalValue(static_cast<float>(normalised));
}

int parseInteger(const juce::String& option, const juce::String& value, int minimum, int maximum)
{
    const std::string s = value.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    // end stays null for an empty string, which is why the condition below tests s.empty() before
    // comparing end.
    const long number = s.empty() ? 0 : std::strtol(s.c_str(), &end, 10);
    // end must reach the end of the text, so "2x", "2.5" and " 2 3" are refused. A value beyond
    // long gives ERANGE.
    if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE)
        usageError(option, "'" + value + "' is not a whole number");
    // The bounds are inclusive and fit in int, so the cast below keeps the value unchanged.
    if (number < minimum || number > maximum)
        usageError(option,
                   "'" + value + "' is outside " + juce::String(minimum) + ".." + juce::String(maximum));
    return static_cast<int>(number);
}

float parseSwitch(const juce::String& option, const juce::String& value)
{
    // Trimmed and lowercased, so "On", " TRUE " and "0" are all accepted.
    const auto t = value.trim().toLowerCase();
    if (t == "on" || t == "1" || t == "true")
        return 1.0f;
    if (t == "off" || t == "0" || t == "false")
        return 0.0f;
    // usageError never returns, so no value follows it.
    usageError(option, "'" + value + "' is not on or off");
}

// Compared exactly, unlike parseSwitch: "JSON" or " json" is refused.
ReportFormat parseReportFormat(const juce::String& option, const juce::String& value)
{
    if (value == "text")
        return ReportFormat::text;
    if (value == "json")
        return ReportFormat::json;
    usageError(option, "'" + value + "' is not a report format (text or json)");
}

//==============================================================================
// Every option but the parameters', with its help. The help lists them section by section in
// this order.
enum class Arity
{
    // A flag given as "--name=x" is refused in parse.
    flag,
    value,
    optionalValue // attached with "=", or the next argument when it is one of the values
};

struct OptionSpec
{
    const char* longName;
    char shortName; // 0: none
    Arity arity;
    // nullptr for flags; otherwise helpSection prints it after the option name.
    const char* valueName;
    // Must be one of the four section names helpText passes to helpSection, or the option never
    // appears in the help.
    const char* section;
    const char* help; // lines after the first are indented under it
    // Gets the option name as typed, for messages, and an empty value for flags.
    void (*apply)(RenderOptions&, const juce::String& option, const std::string& value);
};

// A factory preset stands for a value of every parameter, set where it stands on the command line:
// options after it change single values.
void applyPreset(const juce::String& option, const std::string& name, RenderOptions& options)
{
    const auto* preset = FactoryPresets::find(text(name));
    if (preset == nullptr)
        usageError(option, "'" + text(name) + "' is not a preset; the presets are " + FactoryPresets::nameList());
    // The preset's own name is stored, not the text typed, so spelling variants name it the same
    // way.
    options.preset = preset->name;
    // The values are appended after whatever came before. In the order they are applied, options
    // before --preset are overridden by it, and options after it override it.
    for (const auto& v : FactoryPresets::values(*preset))
        options.parameters.push_back({v.id, v.value});
}

// Within each section, the table order is the help order. Lookups are linear and the first match
// wins.
const OptionSpec optionSpecs[] = {
    {"--enable", 0, Arity::value, "on|off", "Parameters",
     "the footswitch; off passes the input through untouched [on]",
     [](RenderOptions& o, const juce::String& n, const std::string& v) {
         // --enable is kept out of parameterOptions, so its value is read as a switch rather than
         // as a number.
         o.parameters.push_back({ParameterIds::enable, parseSwitch(n, text(v))});
     }},
    {"--state", 0, Arity::value, "FILE", "Parameters",
     "start from a saved processor state (as the Standalone's \"Save current\n"
     "state...\" writes it); parameter options given as well override it",
     [](RenderOptions& o, const juce::String& n, const std::string& v)
     { o.stateFile = pathFromArgument(n, v); }},

    {"--preset", 0, Arity::value, "NAME", "Parameters",
     "set every parameter as the factory preset NAME does (letter case,\n"
     "spaces and hyphens do not matter); options after it change single values",
     [](RenderOptions& o, const juce::String& n, const std::string& v) { applyPreset(n, v, o); }},
    {"--list-presets", 0, Arity::flag, nullptr, "Parameters", "list the factory presets with their values, and exit",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.listPresets = true; }},

    {"--output", 'o', Arity::value, "PATH", "Rendering",
     "output file, an existing folder, or - for WAV on standard output",
     [](RenderOptions& o, const juce::String& n, const std::string& v)
     { o.output = pathFromArgument(n, v); }},
    {"--block-size", 0, Arity::value, "N", "Rendering", "samples per processing block, 1..65536 [512]",
     [](RenderOptions& o, const juce::String& n, const std::string& v)
     { o.blockSize = parseInteger(n, text(v), 1, maxBlockSize); }},
    {"--no-latency-compensation", 0, Arity::flag, nullptr, "Rendering",
     "write the processor's raw output (1024 samples late) instead of\n"
     "lining the output up with the input",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.latencyCompensation = false; }},
    {"--float", 0, Arity::flag, nullptr, "Rendering",
     "write 32-bit float WAV (an integer format clips beyond full scale;\n"
     "each clipped file gets a warning)",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.floatWav = true; }},
    {"--force", 0, Arity::flag, nullptr, "Rendering", "allow an output to replace one of the inputs",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.force = true; }},
    {"--no-clobber", 'n', Arity::flag, nullptr, "Rendering",
     "never replace an existing file: such an output is refused (exit code 6)",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.noClobber = true; }},
    {"--jobs", 'j', Arity::value, "N", "Rendering", "files rendered at the same time [number of cores]",
     [](RenderOptions& o, const juce::String& n, const std::string& v)
     { o.jobs = parseInteger(n, text(v), 1, maxJobs); }},
    {"--keep-going", 0, Arity::flag, nullptr, "Rendering",
     "with several inputs, render every input that can be rendered and\n"
     "report each one that cannot, instead of stopping before the first",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.keepGoing = true; }},

    {"--loudness", 0, Arity::value, "L", "Loudness",
     "bring each output to an integrated loudness of L LUFS (-70..0), e.g.\n"
     "-16LUFS, by one gain after the processor (BS.1770-4, R128 gating)",
     [](RenderOptions& o, const juce::String& n, const std::string& v) {
         // Accepts -70..0 with LUFS or LKFS, or a bare number.
         o.loudnessLufs = parseLevel(n, v, {"LUFS", "LKFS"}, quietestLoudnessLufs, 0.0);
     }},
    {"--true-peak", 0, Arity::value, "P", "Loudness",
     "keep each output's true peak at or below P dBTP (-30..0), e.g. -1dBTP,\n"
     "by lowering that gain (no limiter): alone, only lowers files above it",
     [](RenderOptions& o, const juce::String& n, const std::string& v) {
         // "dB" is accepted as well as "dBTP"; messages name dBTP.
         o.truePeakDbtp = parseLevel(n, v, {"dBTP", "dB"}, lowestCeilingDbtp, 0.0);
     }},

    {"--report", 0, Arity::optionalValue, "[text|json]", "Reporting",
     "print levels, loudness, gain reduction, followed pitch and the double's\n"
     "notes per file on stdout (on stderr when the audio goes to stdout);\n"
     "--report=json (or --report json): one JSON object per file and line\n"
     "(JSON Lines), in command-line order; a failed file has \"error\" and\n"
     "\"exitCode\"",
     [](RenderOptions& o, const juce::String& n, const std::string& v)
     { o.report = v.empty() ? ReportFormat::text : parseReportFormat(n, text(v)); }},
    {"--plot", 0, Arity::value, "FILE.png", "Reporting",
     "draw waveforms, spectra, gain reduction and pitch; with several\n"
     "inputs each picture is named FILE-<input name>.png",
     [](RenderOptions& o, const juce::String& n, const std::string& v) { o.plot = pathFromArgument(n, v); }},
    {"--quiet", 'q', Arity::flag, nullptr, "Reporting",
     "no progress bar (it is shown only when stderr is a terminal)",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.quiet = true; }},
    {"--version", 'V', Arity::flag, nullptr, "Reporting", "the renderer's version and its libraries'",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.version = true; }},
    {"--help", 'h', Arity::flag, nullptr, "Reporting", "this text",
     [](RenderOptions& o, const juce::String&, const std::string&) { o.help = true; }},
};

// An exact, case-sensitive match on the text before any "=", so "--report=json" looks up
// "--report".
const OptionSpec* findLong(const std::string& name)
{
    for (const auto& spec : optionSpecs)
        if (name == spec.longName)
            return &spec;
    return nullptr;
}

const OptionSpec* findShort(char name)
{
    // The shortName test keeps options without a short letter from matching a zero char.
    for (const auto& spec : optionSpecs)
        if (spec.shortName != 0 && spec.shortName == name)
            return &spec;
    return nullptr;
}

// Parameter options have long forms only.
const ParameterOption* findParameterOption(const std::string& name)
{
    for (const auto& option : parameterOptions)
        if (name == std::string("--") + option.id)
            return &option;
    return nullptr;
}

// The help's left column and the lines of its description, indented to line up.
constexpr int helpColumn = 21;

juce::String helpLines(const juce::String& left, const juce::String& description)
{
    const auto lines = juce::StringArray::fromLines(description);
    // A left column of up to 19 characters is padded to 21, leaving at least two spaces before the
    // description. "  -o, --output PATH" is exactly 19 and is padded. A longer one, such as "
    // --no-latency-compensation", gets a line of its own, with the description starting indented
    // on the next line.
    juce::String out = left.length() <= helpColumn - 2
                           ? left.paddedRight(' ', helpColumn)
                           : left + "\n" + juce::String::repeatedString(" ", helpColumn);
    // Every line ends in a newline; lines after the first are indented to the description column.
    for (int i = 0; i < lines.size(); ++i)
        out << (i > 0 ? juce::String::repeatedString(" ", helpColumn) : juce::String()) << lines[i] << "\n";
    return out;
}

juce::String helpSection(const char* section)
{
    juce::String out;
    for (const auto& spec : optionSpecs)
    {
        // Each section walks the whole table, so an option's place in its section follows its
        // place in optionSpecs.
        if (juce::String(spec.section) != section)
            continue;
        juce::String left = "  ";
        if (spec.shortName != 0)
            left << "-" << juce::String::charToString(static_cast<juce::juce_wchar>(spec.shortName)) << ", ";
        left << spec.longName;
        if (spec.valueName != nullptr)
            left << " " << spec.valueName;
        out << helpLines(left, spec.help);
    }
    return out;
}
} // namespace

RenderOptions RenderOptions::parse(const std::vector<std::string>& arguments)
{
    RenderOptions options;
    // hardware_concurrency returns 0 when the count is unknown; jlimit turns that into one job.
    options.jobs = juce::jlimit(1, maxJobs, static_cast<int>(std::thread::hardware_concurrency()));

    // After "--", every argument is an input, even one starting with "-".
    bool onlyInputsFollow = false;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // A lone "-" and anything not starting with "-" is an input.
        if (onlyInputsFollow || argument.size() < 2 || argument[0] != '-')
        {
            options.inputs.push_back(pathFromArgument("input", argument));
            continue;
        }
        if (argument == "--")
        {
            onlyInputsFollow = true;
            continue;
        }

        // Advancing i consumes the value, so "-o -" takes "-" as the output rather than as an
        // input. A value is taken even when it starts with "-".
        const auto nextArgument = [&](const juce::String& name) -> std::string
        {
            if (i + 1 >= arguments.size())
                usageError(name, "needs a value");
            return arguments[++i];
        };

        if (argument[1] != '-')
        {
            // Short options, several in one argument ("-qj2"): a value takes the rest of the
            // argument ("-j2", "-oout.wav") or else the next one ("-j 2").
            for (size_t at = 1; at < argument.size(); ++at)
            {
                // Names each letter on its own for messages, e.g. "-j" inside "-qj2".
                const juce::String name = "-" + text(argument.substr(at, 1));
                const auto* spec = findShort(argument[at]);
                if (spec == nullptr)
                    usageError(at == 1 ? text(argument) : name, "unknown option (see --help)");
                if (spec->arity == Arity::flag)
                {
                    spec->apply(options, name, {});
                    continue;
                }
                const auto rest = argument.substr(at + 1);
                spec->apply(options, name, rest.empty() ? nextArgument(name) : rest);
                // The value used up the rest of the argument, so no letters remain to read as
                // options.
                break;
            }
            continue;
        }

        // "--name=value" and "--name value" are the same; flags take no value.
        const auto equals = argument.find('=');
        // Without "=", find returns npos and substr keeps the whole argument as the name.
        const auto name = argument.substr(0, equals);
        const bool attached = equals != std::string::npos;
        const auto attachedValue = attached ? argument.substr(equals + 1) : std::string();
        const auto displayName = text(name);

        // Long options are looked up before parameter options.
        if (const auto* spec = findLong(name))
        {
            switch (spec->arity)
            {
                case Arity::flag:
                    if (attached)
                        usageError(displayName, "takes no value");
                    spec->apply(options, displayName, {});
                    break;
                case Arity::value:
                    spec->apply(options, displayName, attached ? attachedValue : nextArgument(displayName));
                    break;
                case Arity::optionalValue:
                {
                    // Only a value it takes is taken from the next argument: "--report in.wav"
                    // leaves in.wav an input.
                    std::string value = attachedValue;
                    // "--report=" is refused rather than read as text, since apply reads an empty
                    // value as text.
                    if (attached && value.empty())
                        usageError(displayName, "'' is not a report format (text or json)");
                    // Only "text" or "json" is taken from the next argument. Any other next
                    // argument is left for the loop, so "--report in.wav" keeps in.wav as an
                    // input.
                    if (!attached && i + 1 < arguments.size() &&
                        (arguments[i + 1] == "text" || arguments[i + 1] == "json"))
                        value = arguments[++i];
                    spec->apply(options, displayName, value);
                    break;
                }
            }
        }
        else if (const auto* parameter = findParameterOption(name))
        {
            // A parameter option always needs a value. forParameter is dereferenced, so it must
            // return a law for every ID in parameterOptions.
            const auto value = text(attached ? attachedValue : nextArgument(displayName));
            options.parameters.push_back(
                {parameter->id,
                 parseParameterValue(displayName, value, *ParameterLaws::forParameter(parameter->id))});
        }
        else
        {
            usageError(displayName, "unknown option (see --help)");
        }
    }

    // These modes return before the input and output checks, so "--help" alone succeeds.
    if (options.help || options.version || options.listPresets)
        return options;
    if (options.inputs.empty())
        usageError("usage", "no input file (see --help)");
    if (options.output.empty())
        usageError("usage", "no output given: add -o OUTPUT");
    // Checked after the loop, so the order of the two options does not matter.
    if (options.noClobber && options.force)
        usageError("--no-clobber", "cannot be given with --force, which allows replacing an input");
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
        // Each preset takes two lines: "name: purpose", then its values indented, joined by
        // commas.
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
        // A zero default prints as "0" and any other default with one decimal, e.g. 0.5 as "0.5".
        const auto defaultText = std::fpclassify(option.defaultValue) == FP_ZERO
                                     ? juce::String("0")
                                     : juce::String(option.defaultValue, 1);
        // The option is padded to the help column and the range to 21 more characters, so
        // descriptions line up across the parameter lines.
        parameters << ("  --" + juce::String(option.id) + " V").paddedRight(' ', helpColumn)
                   << ("0..1 or " + ParameterText::range(law)).paddedRight(' ', 21) << option.description
                   << " [" << defaultText << " = " << ParameterText::inUnits(law, option.defaultValue)
                   << "]\n";
    }

    // The parameter lines come first under "Parameters:", followed by the table-driven options of
    // that section and then each later section under its own heading.
    return juce::String(R"(Usage: kestrune-render [options] INPUT... -o OUTPUT

Runs audio files through the Kestrune vocal processor, as the plug-in would process them
in a host, and writes the result. One input: OUTPUT is a file (or an existing folder to
write into). Several inputs: OUTPUT is an existing folder; each result keeps its input's
file name there and the files render in parallel. An INPUT of - is standard input, an
OUTPUT of - standard output (WAV).

Inputs: any format libsndfile reads, recognised by content whatever the name: WAV (also
streamed, RF64, W64; PCM, float, mu-law, A-law, ADPCM), AIFF, FLAC, Ogg Vorbis and Opus,
MP3, CAF and more; mono or stereo. The output keeps the input's sample rate, channel count,
container and sample encoding where it can hold them. Its name's extension picks its
container (.wav .rf64 .w64 .aif .aiff .flac .ogg .opus .caf .au); an encoding the container
cannot hold becomes the nearest that keeps as much, and the renderer says what it chose.
MP3 is read but not written: an MP3 input gives WAV (24-bit).

Parameters: a bare number V is the fader position, 0..1; a number with the unit of the
pedal's read-out (dB, ms or %, in any letter case, a space before it allowed) is that
read-out's value: --top +3dB sets what --top 0.65 sets. Defaults in brackets.
)") + parameters +
           helpSection("Parameters") + "\nRendering:\n" + helpSection("Rendering") + "\nLoudness:\n" +
           helpSection("Loudness") + "\nReporting:\n" + helpSection("Reporting") + R"(
Short options can share one argument and take their value attached: -qj2 -oout.wav.

Exit codes:
  0  every file rendered
  2  usage: unknown option, bad value, no input or no output
  3  an input or state file is missing, unreadable, corrupt or unsupported
  4  an output cannot be written there, is read-only, or would replace an input without
     --force
  5  processing failed
  6  an output exists and --no-clobber was given
Errors are printed as one line: "kestrune-render: <file or option>: <problem>"; bytes of
a file name that are not UTF-8 show as \xHH. Every output is checked before the first
is written: a problem stops the command with nothing written (--keep-going leaves out
only the inputs concerned). With several failing inputs the first one on the command line
sets the exit code. Outputs are written to a temporary file and renamed when complete: a
failed or interrupted render leaves existing files as they were. Temporary files that a
killed render left behind are removed by the next render into their folder.
)";
}
