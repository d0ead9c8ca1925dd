// kestrune-render: renders audio files through the Kestrune processor without a host.
#include "Console.h"
#include "PendingFile.h"
#include "RenderFailure.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "RenderPlan.h"
#include "RenderReport.h"
#include "dsp/RealFft.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

namespace
{
int render(const RenderOptions& options)
{
    RenderSettings settings;
    if (options.stateFile != juce::File())
        settings.state = RenderPlan::loadState(options.stateFile);
    settings.parameters = options.parameters;
    settings.preset = options.preset;
    settings.blockSize = options.blockSize;
    settings.latencyCompensation = options.latencyCompensation;
    settings.floatWav = options.floatWav;
    settings.analyse = options.report != ReportFormat::none || options.plot != juce::File();

    auto tasks = RenderPlan::makeTasks(options);

    // The parameter tree starts a timer, and timers need a message manager to exist. It opens no
    // display and no loop runs: the timer's callbacks are simply never delivered, which nothing
    // here needs. The processors themselves run on the worker threads.
    const juce::ScopedJuceInitialiser_GUI framework;
    PendingFile::removePendingFilesOnSignal();

    Console console(!options.quiet && Console::stderrIsTerminal());
    const size_t count = tasks.size();
    std::vector<std::optional<RenderResult>> results(count);
    std::vector<std::optional<RenderFailure>> failures(count);
    std::atomic<size_t> nextTask{0};
    std::atomic<int> finished{0};

    // Inputs refused while planning (only with --keep-going) are reported first, in order.
    for (size_t i = 0; i < count; ++i)
        if (tasks[i]->refused)
        {
            failures[i].emplace(*tasks[i]->refused);
            console.printLine(failures[i]->line());
            ++finished;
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
                failures[i].emplace(ExitCode::render, tasks[i]->input.getFullPathName(),
                                    juce::String("rendering failed (") + e.what() + ")");
            }
            if (failures[i])
                console.printLine(failures[i]->line());
            else if (const auto warning = RenderReport::clippingWarning(*results[i]); warning.isNotEmpty())
                console.printLine(warning);
            ++finished;
        }
    };

    std::vector<std::thread> workers;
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
    for (auto& thread : workers)
        thread.join();
    console.finish();

    // Reports in command-line order, whichever file finished first.
    for (size_t i = 0; i < count; ++i)
    {
        juce::String text;
        if (options.report == ReportFormat::text && results[i])
            text = RenderReport::format(*results[i]);
        else if (options.report == ReportFormat::json && results[i])
            text = RenderReport::formatJson(*results[i]);
        else if (options.report == ReportFormat::json && failures[i])
            text = RenderReport::formatJsonFailure(tasks[i]->input, tasks[i]->output, *failures[i]);
        std::cout << text.toStdString();
    }
    std::cout << std::flush;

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

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));

    try
    {
        const auto options = RenderOptions::parse(arguments);
        if (options.help)
        {
            std::cout << RenderOptions::helpText().toStdString();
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
