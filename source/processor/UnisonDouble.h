#pragma once

#include "dsp/HarmonyVoice.h"
#include "dsp/PvSharedProcessor.h"
#include "dsp/YinPitchDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The unison double: follows the voice's pitch and adds a copy of it tuned to the nearest
// equal-tempered note, through a phase vocoder. It works in two calls per block because the
// pitch is read from the voice before the other stages change it, while the double is made
// from the voice after them.
struct UnisonDouble
{
    // The processed voice is delayed by this many samples so that the engine's frames have
    // caught up with it; the host compensates it as the plug-in's latency.
    static constexpr int delaySamples = 1024;

    YinPitchDetector detector;
    PvSharedProcessor voiceEngine;
    std::vector<HarmonyVoice> voices = std::vector<HarmonyVoice>(2); // only voice 0 is ever started

    // Pitch pre-filter: one-pole high-pass at 80 Hz, then one-pole low-pass at 4 kHz.
    std::vector<float> pitchAnalysisBlock;
    float pitchHighPassCoeff = 0.0f;
    float pitchLowPassCoeff = 0.0f;
    float pitchHighPassState = 0.0f;
    float pitchHighPassPrevInput = 0.0f;
    float pitchLowPassState = 0.0f;

    // Follow: the detected pitch and its smoothed value, in Hz.
    float rawPitchHz = 261.63f;
    float smoothedPitchHz = 261.63f;
    bool pitchSmootherReady = false;

    // Alignment delay of the processed voice.
    juce::AudioBuffer<float> delayBuffer;
    int delayWritePos = 0;

    double sampleRate = 0.0;

    // What the last block followed: the smoothed pitch (0 before the first detection) and the
    // note of the double (-1 while it is silent).
    float followedPitchHz = 0.0f;
    int doubleNote = -1;

    // Sizes every buffer for blocks of up to maxBlockSize and resets all state. The only call
    // that allocates.
    void prepare(double newSampleRate, int numInputChannels, int maxBlockSize);

    // Pitch phase: band-limits channel 0 of wet (when there is an input channel), tracks it and
    // smooths the pitch with the Follow time of the raw "pitchfollow" value. Returns the pitch in
    // Hz, 0 or less for none yet. Audio thread.
    float track(const juce::AudioBuffer<float>& wet, int numInputChannels, int n, float follow) noexcept;

    // Voice phase: writes wet delayed by delaySamples to delayedWet (max(1, numInputChannels)
    // channels), tunes the voice to pitchHz and writes the double alone to voice
    // (numOutputChannels channels). Audio thread; allocates only if blocks exceed the prepared
    // size, which the block driver never lets happen.
    void process(float pitchHz, const juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& delayedWet,
                 juce::AudioBuffer<float>& voice, int numInputChannels, int numOutputChannels, int n);
};
