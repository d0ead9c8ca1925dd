#pragma once

#include "dsp/DelayLine.h"
#include "dsp/HarmonyVoice.h"
#include "dsp/PvSharedProcessor.h"
#include "dsp/YinPitchDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The unison double: follows the voice's pitch and adds a copy of it tuned to the nearest
// equal-tempered note, through a phase vocoder. The pitch is read from the voice before the other
// stages change it, the double is made from the voice after them; both run on every piece of the
// stream. The decisions (estimate, Follow smoothing, note and shift) are taken once per decision
// step (DecisionGrid.h): the estimate when a step has been heard whole, the note and shift when
// the next one starts.
struct UnisonDouble
{
    // The processed voice is delayed by this many samples, reported to the host as the plug-in's
    // latency. The double itself comes later still: the engine's frames and the voice's start
    // delay put it 1791 to 2047 samples behind its input.
    static constexpr int delaySamples = 1024;

    YinPitchDetector detector;
    PvSharedProcessor voiceEngine;
    std::vector<HarmonyVoice> voices = std::vector<HarmonyVoice>(2); // only voice 0 is ever started

    // Pitch pre-filter: one-pole high-pass at 80 Hz, then one-pole low-pass at 4 kHz. Its output
    // collects in pitchAnalysisBlock until a decision step is complete.
    std::vector<float> pitchAnalysisBlock;
    int pitchAnalysisFill = 0;
    float pitchHighPassCoeff = 0.0f;
    float pitchLowPassCoeff = 0.0f;
    float pitchHighPassState = 0.0f;
    float pitchHighPassPrevInput = 0.0f;
    float pitchLowPassState = 0.0f;

    // Follow: the detected pitch and its smoothed value, in Hz; pitchHz is what the next step's
    // note and shift follow (0 or less: no pitch yet).
    float rawPitchHz = 261.63f;
    float smoothedPitchHz = 261.63f;
    bool pitchSmootherReady = false;
    float pitchHz = 0.0f;

    // Alignment delay of the processed voice.
    DelayLine alignment;

    double sampleRate = 0.0;

    // What the double follows now: the smoothed pitch (0 before the first detection) and the note
    // of the double (-1 while it is silent).
    float followedPitchHz = 0.0f;
    int doubleNote = -1;

    // Sizes every buffer for blocks of up to maxBlockSize and resets all state. The only call
    // that allocates.
    void prepare(double newSampleRate, int numInputChannels, int maxBlockSize);

    // Band-limits n samples of channel 0 of wet (when there is an input channel) into the current
    // step's analysis; n must not run past the step's end. Audio thread.
    void track(const juce::AudioBuffer<float>& wet, int numInputChannels, int n) noexcept;

    // At the end of a decision step: analyses the step's samples and smooths the pitch with the
    // Follow time of the raw "pitchfollow" value, one smoothing step per decision step. Audio
    // thread.
    void finishStep(float follow) noexcept;

    // At the start of a decision step: starts or retunes the double on the note nearest the
    // followed pitch and sets its shift. Audio thread.
    void tuneVoices() noexcept;

    // Writes wet delayed by delaySamples to delayedWet (max(1, numInputChannels) channels) and the
    // double alone to voice (numOutputChannels channels), n samples at most the prepared block
    // size. Audio thread.
    void process(const juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& delayedWet,
                 juce::AudioBuffer<float>& voice, int numInputChannels, int numOutputChannels, int n);
};
