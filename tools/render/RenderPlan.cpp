#include "RenderPlan.h"

#include "AudioFiles.h"
#include "PathText.h"
#include "PendingFile.h"
#include "RenderFailure.h"

#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// The path with every link and "." or ".." resolved, also for a file that does not exist yet (its
// folder is resolved). Two names of the same file compare equal.
std::string canonicalPath(const fs::path& file)
{
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved) != nullptr)
        return resolved;
    const auto parent = file.parent_path();
    if (parent != file && ::realpath(parent.c_str(), resolved) != nullptr)
        return (fs::path(resolved) / file.filename()).native();
    return file.native();
}

[[noreturn]] void outputError(const fs::path& file, const juce::String& problem)
{
    throw RenderFailure(ExitCode::output, PathText::display(file), problem);
}

const juce::String knownExtensions = ".wav, .flac, .aiff, .ogg, .opus, .caf, .w64, .rf64 or .au";

void checkFolder(const fs::path& file)
{
    const auto folder = file.parent_path();
    struct stat status
    {
    };
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        outputError(file, "folder " + PathText::display(folder) + " does not exist");
    if (::access(folder.c_str(), W_OK) != 0)
        outputError(file, "folder " + PathText::display(folder) + " is not writable");
    if (::stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        outputError(file, "is a folder");
}

// Refuses a target that is one of the inputs, that another task already writes, that exists
// where --no-clobber forbids replacing anything, or that is read-only. Root may write to any
// file, so read-only means without write permission for this user or without any write bit.
void checkTarget(const fs::path& target, const std::vector<std::string>& inputPaths,
                 const std::vector<fs::path>& inputs, std::vector<std::string>& targetPaths,
                 const RenderOptions& options)
{
    const auto path = canonicalPath(target);
    for (size_t i = 0; i < inputPaths.size(); ++i)
        if (inputPaths[i] == path && !options.force)
            outputError(target, "would overwrite the input " + PathText::display(inputs[i]) +
                                    " (add --force to allow it)");
    if (std::find(targetPaths.begin(), targetPaths.end(), path) != targetPaths.end())
        outputError(target, "two inputs would be written to this file");
    targetPaths.push_back(path);

    struct stat status
    {
    };
    if (::lstat(target.c_str(), &status) != 0)
        return;
    if (options.noClobber)
        throw RenderFailure(ExitCode::exists, PathText::display(target), "exists (--no-clobber)");
    if (::access(target.c_str(), W_OK) != 0 || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        outputError(target, "is read-only; make it writable or remove it to have it replaced");
}

// The container an output is asked to be, from its name; 0 for the input's own.
int namedContainer(const fs::path& target, bool intoFolder)
{
    if (PendingFile::isStream(target))
    {
        const int named = target == "-" ? 0 : AudioFiles::containerForName(target);
        return named != 0 ? named : SF_FORMAT_WAV;
    }
    const int named = AudioFiles::containerForName(target);
    if (named != 0 || intoFolder)
        return named;
    if (!target.extension().empty())
        outputError(target, "unsupported output format '" + PathText::display(target.extension().native()) +
                                "' (use " + knownExtensions + ")");
    struct stat status
    {
    };
    if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return 0; // an existing file without an extension: the input's container
    outputError(target, "is neither an existing folder nor a file name with an audio extension (" +
                            knownExtensions + "); a folder to write into must exist");
}
} // namespace

namespace RenderPlan
{
juce::MemoryBlock loadState(const fs::path& file)
{
    const auto fail = [&](const juce::String& problem)
    { throw RenderFailure(ExitCode::input, PathText::display(file), problem); };

    std::error_code error;
    if (!fs::is_regular_file(file, error))
        fail(fs::is_directory(file, error) ? "is a folder, not a state file" : "no such file");
    std::ifstream in(file, std::ios::binary);
    if (::access(file.c_str(), R_OK) != 0 || !in)
        fail("cannot be read (" + juce::String(std::strerror(errno)).toLowerCase() + ")");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    juce::MemoryBlock state(bytes.data(), bytes.size());

    // The processor ignores a block it cannot use; here the user should hear about it.
    const auto xml =
        state.getSize() <= static_cast<size_t>(INT_MAX)
            ? juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()))
            : nullptr;
    if (xml == nullptr)
        fail("not a saved Kestrune state (no state block in it)");
    if (!xml->getTagName().equalsIgnoreCase(parameterTreeType))
        fail("not a saved Kestrune state (it holds <" + xml->getTagName() + ">)");
    return state;
}

std::vector<std::unique_ptr<RenderTask>> makeTasks(const RenderOptions& options)
{
    const bool several = options.inputs.size() > 1;
    if (std::count(options.inputs.begin(), options.inputs.end(), fs::path("-")) > 1)
        throw RenderFailure(ExitCode::usage, "-", "standard input can be read only once");

    // Problems of the whole command stop it with or without --keep-going.
    const auto& output = options.output;
    const bool toStandardOutput = output == "-";
    std::error_code error;
    const bool outputIsFolder = !toStandardOutput && fs::is_directory(output, error);
    const bool intoFolder = !toStandardOutput && (several || outputIsFolder || output.filename().empty());
    if (toStandardOutput && several)
        throw RenderFailure(ExitCode::output, "-",
                            "several inputs cannot all go to standard output; give a folder");
    if (intoFolder && !outputIsFolder)
    {
        if (several && fs::exists(output, error))
            outputError(output, "is a file; several inputs need an output folder");
        // A name such as "mix.wav" was meant as a file, so its missing folder is not the point.
        if (several && !output.filename().empty() && AudioFiles::containerForName(output) != 0)
            outputError(output, "several inputs need an existing folder to write into, not a file name");
        outputError(output, several ? "output folder does not exist (several inputs need an existing folder)"
                                    : "output folder does not exist");
    }
    if (!options.plot.empty() && options.plot.extension() != ".png" && options.plot.extension() != ".PNG")
        throw RenderFailure(ExitCode::usage, PathText::display(options.plot),
                            "--plot writes PNG; use a .png name");

    std::vector<std::string> inputPaths;
    for (const auto& input : options.inputs)
        inputPaths.push_back(input == "-" ? std::string() : canonicalPath(input));

    std::vector<std::unique_ptr<RenderTask>> tasks;
    std::vector<std::string> targetPaths;
    for (const auto& input : options.inputs)
    {
        auto& task = *tasks.emplace_back(std::make_unique<RenderTask>());
        task.input = input;
        try
        {
            if (AudioFiles::isStreamInput(input))
                task.spooled = std::make_unique<AudioFiles::SpooledInput>(input);
            const AudioFiles::InputAudio audio(input, task.spooled.get());
            task.samplesTotal.store(audio.lengthInFrames());

            if (intoFolder && input == "-")
                outputError(output,
                            "standard input has no name to give its output: give -o a file name, or -");
            task.output = intoFolder ? output / AudioFiles::outputFileName(input.filename(), audio.format(),
                                                                           options.floatWav)
                                     : output;

            const auto choice = AudioFiles::chooseOutputFormat(
                audio.format(), audio.sampleRate(), audio.numChannels(),
                namedContainer(task.output, intoFolder), options.floatWav, !intoFolder, task.output);
            task.outputFormat = choice.format;
            if (choice.note.isNotEmpty())
                task.notes.add("kestrune-render: " + PathText::displayOutput(task.output) + ": " +
                               choice.note);

            if (!PendingFile::isStream(task.output))
            {
                checkFolder(task.output);
                checkTarget(task.output, inputPaths, options.inputs, targetPaths, options);
                PendingFile::probe(task.output);
            }

            if (!options.plot.empty())
            {
                const auto inputName = input == "-" ? std::string("stdin") : input.stem().native();
                task.plot = several ? options.plot.parent_path() /
                                          (options.plot.stem().native() + "-" + inputName + ".png")
                                    : options.plot;
                checkFolder(task.plot);
                checkTarget(task.plot, inputPaths, options.inputs, targetPaths, options);
                PendingFile::probe(task.plot);
            }
        }
        catch (const RenderFailure& failure)
        {
            task.refused.emplace(failure);
            if (!options.keepGoing)
                break;
        }
    }
    return tasks;
}
} // namespace RenderPlan
