#pragma once

#include "AudioFiles.h"
#include "Loudness.h"
#include "RenderOptions.h"
#include "SignalAnalysis.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

// What the processor published while a file rendered, on the input's time line.
struct MeterPoint
{
    double timeSeconds = 0.0;
    float deessReductionDb = 0.0f; // largest over the interval
    float compReductionDb = 0.0f;  // largest over the interval
    float followedPitchHz = 0.0f;  // last of the interval; 0 = nothing followed yet
    int doubleNote = -1;           // MIDI note of the double at the interval's end; -1 = silent
};

// Collects the per-block values into intervals of a fixed length, so that a render in tiny
// blocks does not keep one point per block, and keeps the extremes for the report.
class MeterTrace
{
public:
    explicit MeterTrace(double intervalSeconds)
        : interval(intervalSeconds)
    {
    }

    // One processed block: its start on the input's time line, how much of it lies within the
    // input, and what the processor published at its end (no pitch and note -1 where the input
    // was digital silence: the double did not sound there).
    void add(double timeSeconds, double durationSeconds, float deessDb, float compDb, float pitchHz,
             int note);

    std::vector<MeterPoint> points;
    float maxDeessReductionDb = 0.0f;
    float maxCompReductionDb = 0.0f;
    std::optional<float> lowestPitchHz, highestPitchHz;
    std::set<int> doubleNotes;
    std::map<int, double> noteSeconds; // how long the double sat on each note, by MIDI note

private:
    double interval;
};

// One rendered file: where it went, what it was set to and what came out.
struct RenderResult
{
    std::filesystem::path input, output, plot;
    AudioFiles::Format inputFormat, outputFormat;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    bool integerOutput = true;              // samples beyond full scale were clipped when written
    juce::String preset;                    // the factory preset given, or empty
    juce::StringPairArray parameters;       // effective setting as text per parameter ID, host order
    std::vector<ParameterSetting> settings; // the same values as numbers
    float outputPeak = 0.0f;                // largest magnitude written, before any clipping
    juce::int64 clippedSamples = 0;         // values beyond full scale, all channels; 0 for float
    std::optional<SignalAnalysis> inputAnalysis, outputAnalysis;
    std::optional<LoudnessFigures> inputLoudness, outputLoudness;
    std::optional<double> loudnessGainDb; // with --loudness or --true-peak: the gain after the chain
    juce::String gainSetBy; // "target", "ceiling" or "none" (nothing to measure, or nothing to lower)
    std::optional<MeterTrace> meters;
    juce::StringArray messages; // notes and warnings for stderr, one line each
    double renderSeconds = 0.0;
};
