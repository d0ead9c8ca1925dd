#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One parameter value given on the command line, by the parameter's ID.
struct ParameterSetting
{
    juce::String id;
    float value = 0.0f; // normalised and on the parameter's step; the switch uses 0 (off) or 1 (on)
};

// What --report prints (on stdout, or on stderr when the audio goes to stdout).
enum class ReportFormat
{
    none,
    text, // a few lines per file for people
    json  // one JSON object per file and line
};

// Everything the command line asks for, checked for form but not yet against the file system.
// Paths are kept as the bytes given: a name need not be UTF-8.
struct RenderOptions
{
    std::vector<std::filesystem::path> inputs; // "-" is standard input
    // A file for one input, an existing folder for one or several; "-" is standard output. A path
    // that ends in "/" names a folder.
    std::filesystem::path output;
    std::filesystem::path stateFile;          // a saved processor state to start from; none when empty
    std::filesystem::path plot;               // PNG to draw; none when empty
    std::string preset;                       // the factory preset last given with --preset; none when empty
    std::vector<ParameterSetting> parameters; // in command-line order: a later value wins
    std::optional<double> loudnessLufs;       // integrated loudness to reach
    std::optional<double> truePeakDbtp;       // ceiling for the true peak
    int blockSize = 512;
    int jobs = 1;
    bool floatWav = false;
    bool latencyCompensation = true;
    bool quiet = false;
    ReportFormat report = ReportFormat::none;
    bool keepGoing = false;
    bool force = false;
    bool noClobber = false;
    bool help = false;
    bool version = false;
    bool listPresets = false;

    // Parses the arguments after the program name. Relative paths are taken from the current
    // folder. Throws RenderFailure with ExitCode::usage naming the offending option or value.
    static RenderOptions parse(const std::vector<std::string>& arguments);

    // The --help text: synopsis, options, parameters with their ranges and exit codes.
    static juce::String helpText();

    // The --list-presets text: each factory preset's name, what it is for and its values.
    static juce::String presetListText();
};
