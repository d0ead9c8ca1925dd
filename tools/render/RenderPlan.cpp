#include "RenderPlan.h"

#include "AudioFiles.h"
#include "RenderFailure.h"

#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// The path with every link and "." or ".." resolved, also for a file that does not exist yet (its
// folder is resolved). Two names of the same file compare equal.
juce::String canonicalPath(const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath(file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8(resolved);
    const auto parent = file.getParentDirectory();
    if (parent != file && ::realpath(parent.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File(juce::String::fromUTF8(resolved))
            .getChildFile(file.getFileName())
            .getFullPathName();
    return file.getFullPathName();
}

[[noreturn]] void outputError(const juce::File& file, const juce::String& problem)
{
    throw RenderFailure(ExitCode::output, file.getFullPathName(), problem);
}

void checkFolder(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        outputError(file, "folder " + folder.getFullPathName() + " does not exist");
    if (::access(folder.getFullPathName().toRawUTF8(), W_OK) != 0)
        outputError(file, "folder " + folder.getFullPathName() + " is not writable");
    if (file.isDirectory())
        outputError(file, "is a folder");
}

// Refuses a target that is one of the inputs or that another task already writes.
void checkTarget(const juce::File& target, const juce::StringArray& inputPaths,
                 const std::vector<juce::File>& inputs, juce::StringArray& targetPaths, bool force)
{
    const auto path = canonicalPath(target);
    const int input = inputPaths.indexOf(path);
    if (input >= 0 && !force)
        outputError(target, "would overwrite the input " +
                                inputs[static_cast<size_t>(input)].getFullPathName() +
                                " (add --force to allow it)");
    if (targetPaths.contains(path))
        outputError(target, "two inputs would be written to this file");
    targetPaths.add(path);
}
} // namespace

namespace RenderPlan
{
juce::MemoryBlock loadState(const juce::File& file)
{
    const auto fail = [&](const juce::String& problem)
    { throw RenderFailure(ExitCode::input, file.getFullPathName(), problem); };

    if (!file.existsAsFile())
        fail(file.isDirectory() ? "is a folder, not a state file" : "no such file");
    juce::MemoryBlock state;
    if (::access(file.getFullPathName().toRawUTF8(), R_OK) != 0 || !file.loadFileAsData(state))
        fail("cannot be read (" + juce::String(std::strerror(errno)).toLowerCase() + ")");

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
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A problem of one input stops the whole command, or with --keep-going only that input.
    const auto refuse = [&](RenderTask& task, const RenderFailure& failure)
    {
        if (!options.keepGoing)
            throw failure;
        if (!task.refused)
            task.refused.emplace(failure);
    };

    std::vector<std::unique_ptr<RenderTask>> tasks;
    juce::StringArray inputPaths;
    for (const auto& input : options.inputs)
    {
        auto task = std::make_unique<RenderTask>();
        task->input = input;
        try
        {
            task->samplesTotal.store(AudioFiles::openInput(formats, input)->lengthInSamples);
        }
        catch (const RenderFailure& failure)
        {
            refuse(*task, failure);
        }
        inputPaths.add(canonicalPath(input));
        tasks.push_back(std::move(task));
    }

    // Problems of the whole command stop it with or without --keep-going.
    const bool several = options.inputs.size() > 1;
    const bool intoFolder = several || options.output.isDirectory();
    if (several && !options.output.isDirectory())
    {
        if (options.output.exists())
            outputError(options.output, "is a file; several inputs need an output folder");
        // A name such as "mix.wav" was meant as a file, so its missing folder is not the point.
        if (formats.findFormatForFileExtension(options.output.getFileExtension()) != nullptr)
            outputError(options.output,
                        "several inputs need an existing folder to write into, not a file name");
        outputError(options.output, "output folder does not exist (several inputs need an existing folder)");
    }

    if (options.plot != juce::File() && !options.plot.hasFileExtension("png"))
        throw RenderFailure(ExitCode::usage, options.plot.getFullPathName(),
                            "--plot writes PNG; use a .png name");

    juce::StringArray targetPaths;
    for (auto& task : tasks)
    {
        const auto& input = task->input;
        task->output =
            intoFolder
                ? options.output.getChildFile(AudioFiles::outputFileName(formats, input, options.floatWav))
                : options.output;
        if (task->refused)
            continue;

        try
        {
            checkFolder(task->output);
            AudioFiles::outputFormat(formats, task->output, options.floatWav);
            checkTarget(task->output, inputPaths, options.inputs, targetPaths, options.force);

            if (options.plot != juce::File())
            {
                task->plot =
                    several ? options.plot.getSiblingFile(options.plot.getFileNameWithoutExtension() + "-" +
                                                          input.getFileNameWithoutExtension() + ".png")
                            : options.plot;
                checkFolder(task->plot);
                checkTarget(task->plot, inputPaths, options.inputs, targetPaths, options.force);
            }
        }
        catch (const RenderFailure& failure)
        {
            refuse(*task, failure);
        }
    }
    return tasks;
}
} // namespace RenderPlan
