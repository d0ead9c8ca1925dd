#pragma once

#include "dsp/YinPitchDetector.h"

#include <algorithm>
#include <vector>

// The detector's estimates with the difference function of every frame summed afresh
// (YinPitchDetector::computeYin over the newest W samples after each block): the reference that
// track()'s running sums are held to. For the tests and benchmarks only.
struct DirectPitchTracker
{
    YinPitchDetector detector;
    std::vector<float> window; // the newest W samples, oldest first
    int fill = 0;
    float lastPitch = 0.0f;

    void prepare(double sampleRate)
    {
        detector.prepare(sampleRate);
        window.assign(static_cast<size_t>(detector.windowSize), 0.0f);
        fill = 0;
        lastPitch = 0.0f;
    }

    void track(const float* samples, int numSamples)
    {
        const int w = detector.windowSize;
        const int kept = std::max(0, w - numSamples);
        std::copy(window.end() - kept, window.end(), window.begin());
        const int fresh = std::min(numSamples, w);
        std::copy(samples + numSamples - fresh, samples + numSamples, window.begin() + kept);
        fill = std::min(w, fill + numSamples);
        if (fill < w)
            return;
        const float hz = detector.computeYin(window.data(), w);
        if (hz > 0.0f)
            lastPitch = hz;
    }
};
