#pragma once

#include "AudioFiles.h"
#include "RenderFailure.h"
#include "RenderOptions.h"
#include "RenderResult.h"

#include <atomic>
#include <memory>
#include <optional>

// Settings every file of one command shares.
struct RenderSettings
{
    juce::MemoryBlock state;                  // saved processor state; empty = the defaults
    std::vector<ParameterSetting> parameters; // applied after the state, in order
    juce::String preset;                      // the factory preset they came from, to name it; or empty
    int blockSize = 512;
    bool latencyCompensation = true;
    bool noClobber = false;
    bool analyse = false;               // measure for --report or --plot
    std::optional<double> loudnessLufs; // integrated loudness to reach with one gain after the chain
    std::optional<double> truePeakDbtp; // ceiling for that gain
};

// One input, where its result goes and how far it has got. The progress counters are read by the
// main thread while a worker renders.
struct RenderTask
{
    std::filesystem::path input, output, plot;         // plot empty: no picture
    std::unique_ptr<AudioFiles::SpooledInput> spooled; // the copy of a stream input
    AudioFiles::Format outputFormat;                   // chosen while planning
    juce::StringArray notes;                           // what to tell about the format chosen
    std::optional<RenderFailure> refused;              // found before rendering: not rendered
    std::atomic<juce::int64> samplesDone{0};
    std::atomic<juce::int64> samplesTotal{0};
};

// Renders one file with a processor of its own, hosted as a plug-in host would: buses matching
// the file, prepared once at the file's rate, then one processBlock per block on this thread.
class RenderJob
{
public:
    RenderJob(RenderTask& task, const RenderSettings& settings);

    // Reads, processes and writes the whole file; the output appears only when complete.
    // Throws RenderFailure.
    RenderResult run();

private:
    RenderTask& task;
    const RenderSettings& settings;
};
