// kestrune-render: renders audio files through the Kestrune processor without a host.
#include "Console.h"
#include "PathText.h"
#include "PendingFile.h"
#include "RenderFailure.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "RenderPlan.h"
#include "RenderReport.h"
#include "dsp/RealFft.h"

#include <juce_events/juce_events.h>

#include <ebur128.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

namespace
{
// Reports go to stdout, unless the audio does: then to stderr, after the messages.
void writeReport(const std::string& text, bool toStderr)
{
    std::fputs(text.c_str(), toStderr ? stderr : stdout);
}

juce::String versionText()
{
    int major = 0, minor = 0, patch = 0;
    ebur128_get_version(&major, &minor, &patch);
    return juce::String("kestrune-render ") + JucePlugin_VersionString + " (" + sf_version_string() +
           ", libebur128-" + juce::String(major) + "." + juce::String(minor) + "." + juce::String(patch) +
           ")\n";
}

int render(const RenderOptions& options)
{
    RenderSettings settings;
    if (!options.stateFile.empty())
        settings.state = RenderPlan::loadState(options.stateFile);
    settings.parameters = options.parameters;
    settings.preset = juce::String::fromUTF8(options.preset.c_str());
    settings.blockSize = options.blockSize;
    settings.latencyCompensation = options.latencyCompensation;
    settings.noClobber = options.noClobber;
    settings.loudnessLufs = options.loudnessLufs;
    settings.truePeakDbtp = options.truePeakDbtp;
    settings.analyse = options.report != ReportFormat::none || !options.plot.empty();
    const bool reportToStderr = options.output == "-";

    // Planning already creates (and removes) each output's temporary file to prove it can be
    // written: an interruption from here on must not leave one behind.
    PendingFile::removePendingFilesOnSignal();

    std::vector<std::unique_ptr<RenderTask>> tasks;
    try
    {
        tasks = RenderPlan::makeTasks(options);
    }
    catch (const RenderFailure& failure)
    {
        // A problem of the whole command is every input's.
        std::fputs((failure.line() + "\n").toRawUTF8(), stderr);
        if (options.report == ReportFormat::json)
            for (const auto& input : options.inputs)
                writeReport(RenderReport::formatJsonFailure(input, {}, failure), reportToStderr);
        return static_cast<int>(failure.code);
    }

    // The parameter tree starts a timer, and timers need a message manager to exist. It opens no
    // display and no loop runs: the timer's callbacks are simply never delivered, which nothing
    // here needs. The processors themselves run on the worker threads.
    const juce::ScopedJuceInitialiser_GUI framework;

    Console console(!options.quiet && Console::stderrIsTerminal());
    const size_t count = tasks.size();
    std::vector<std::optional<RenderResult>> results(count);
    std::vector<std::optional<RenderFailure>> failures(count);
    std::atomic<size_t> nextTask{0};
    std::atomic<int> finished{0};

    // Inputs refused while planning are reported first, in order. Without --keep-going planning
    // stopped at the first, and nothing is rendered.
    bool stop = false;
    for (size_t i = 0; i < count; ++i)
        if (tasks[i]->refused)
        {
            failures[i].emplace(*tasks[i]->refused);
            console.printLine(failures[i]->line());
            ++finished;
            stop = !options.keepGoing;
        }

    const auto worker = [&]
    {
        for (size_t i = nextTask++; i < count; i = nextTask++)
        {
            if (tasks[i]->refused)
                continue;
            try
            {
                results[i] = RenderJob(*tasks[i], settings).run();
            }
            catch (const RenderFailure& failure)
            {
                failures[i].emplace(failure);
            }
            catch (const std::exception& e)
            {
                failures[i].emplace(ExitCode::render, PathText::display(tasks[i]->input),
                                    juce::String("rendering failed (") + e.what() + ")");
            }
            if (failures[i])
                console.printLine(failures[i]->line());
            else
            {
                for (const auto& message : results[i]->messages)
                    console.printLine(message);
                if (const auto warning = RenderReport::clippingWarning(*results[i]); warning.isNotEmpty())
                    console.printLine(warning);
            }
            ++finished;
        }
    };

    std::vector<std::thread> workers;
    if (!stop)
    {
        const auto workerCount = std::min(count, static_cast<size_t>(options.jobs));
        for (size_t w = 0; w < workerCount; ++w)
            workers.emplace_back(worker);

        while (finished.load() < static_cast<int>(count))
        {
            juce::int64 done = 0, total = 0;
            for (const auto& task : tasks)
            {
                done += task->samplesDone.load();
                total += task->samplesTotal.load();
            }
            console.showProgress(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0,
                                 finished.load(), static_cast<int>(count));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (auto& thread : workers)
        thread.join();
    console.finish();

    // Reports in command-line order, whichever file finished first.
    for (size_t i = 0; i < count; ++i)
    {
        if (options.report == ReportFormat::text && results[i])
            writeReport(RenderReport::format(*results[i]).toStdString(), reportToStderr);
        else if (options.report == ReportFormat::json && results[i])
            writeReport(RenderReport::formatJson(*results[i]), reportToStderr);
        else if (options.report == ReportFormat::json && failures[i])
            writeReport(RenderReport::formatJsonFailure(tasks[i]->input, tasks[i]->output, *failures[i]),
                        reportToStderr);
    }
    std::fflush(stdout);

    // Several failures: the first input's decides, in command-line order.
    for (const auto& failure : failures)
        if (failure)
            return static_cast<int>(failure->code);
    return static_cast<int>(ExitCode::ok);
}
} // namespace

int main(int argc, char* argv[])
{
    // Renders with --jobs plan FFTs (the processor's and the analysis') on several threads.
    RealFft::makePlannerThreadSafe();

    // Arguments stay bytes: a file name need not be UTF-8.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try
    {
        const auto options = RenderOptions::parse(arguments);
        if (options.help)
        {
            std::cout << RenderOptions::helpText().toStdString();
            return static_cast<int>(ExitCode::ok);
        }
        if (options.version)
        {
            std::cout << versionText().toStdString();
            return static_cast<int>(ExitCode::ok);
        }
        if (options.listPresets)
        {
            std::cout << RenderOptions::presetListText().toStdString();
            return static_cast<int>(ExitCode::ok);
        }
        return render(options);
    }
    catch (const RenderFailure& failure)
    {
        std::cerr << failure.line().toStdString() << std::endl;
        return static_cast<int>(failure.code);
    }
    catch (const std::exception& e)
    {
        std::cerr << "kestrune-render: " << e.what() << std::endl;
        return static_cast<int>(ExitCode::render);
    }
}
