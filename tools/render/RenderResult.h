#pragma once

#include "SignalAnalysis.h"

#include <juce_core/juce_core.h>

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

    // One processed block: its start on the input's time line and what the processor published.
    void add(double timeSeconds, float deessDb, float compDb, float pitchHz, int note);

    std::vector<MeterPoint> points;
    float maxDeessReductionDb = 0.0f;
    float maxCompReductionDb = 0.0f;
    std::optional<float> lowestPitchHz, highestPitchHz;
    std::set<int> doubleNotes;

private:
    double interval;
};

// One rendered file: where it went, what it was set to and what came out.
struct RenderResult
{
    juce::File input, output, plot;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    bool integerOutput = true;        // samples beyond full scale were clipped when written
    juce::StringPairArray parameters; // effective value text per parameter ID, host order
    std::optional<SignalAnalysis> inputAnalysis, outputAnalysis;
    std::optional<MeterTrace> meters;
    double renderSeconds = 0.0;
};
