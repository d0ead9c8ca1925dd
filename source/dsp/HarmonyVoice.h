#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// One doubled voice: tells the voice engine whether it sounds and by how much it is shifted, and
// carries the voice's start gate and fade-in. A plain record: the unison stage and the engine read
// and write its fields directly. Everything here runs on the audio thread except prepare().
struct HarmonyVoice
{
    std::int32_t fadeInSamples = 256; // fade-in length F, samples
    std::int32_t fadeInRemaining = 0; // fade-in countdown, samples
    float gain = 0.0f;                // current envelope gain
    bool fadingIn = false;
    bool waitForSignal = false;         // output held back until the voice's own signal arrives
    bool active = false;                // the engine processes this voice
    std::int32_t startDelaySamples = 0; // engine samples still to skip before the voice may sound
    std::int32_t midiNote = 60;         // note the voice is tuned to, 69 = A 440 Hz
    float semitones = 0.0f;             // pitch shift the engine applies
    std::vector<float> blockBuffer;     // this block's engine output

    // Fade-in of 5 ms at the given rate; makes the voice inactive and untuned. Leaves
    // fadeInRemaining and blockBuffer alone. Call while processing is stopped.
    void prepare(double sampleRate) noexcept;

    // Starts the voice on a note: 1024 engine samples are skipped (the engine's own output is
    // still settling), then the voice waits for signal and fades in. The caller resets the
    // engine's synthesis state for this voice as well.
    void startVoice(int note) noexcept;

    // Sets the shift that moves the tracked pitch onto the voice's note. Ignored for an inactive
    // voice and for pitches outside 50..4000 Hz, so a wild estimate keeps the last good shift.
    void followPitch(float pitchHz) noexcept;

    // Gates, fades in and adds numSamples of engine output to channel 0 of output and, when
    // present, channel 1. Allocates only when numSamples exceeds every earlier block (blockBuffer
    // grows, it never shrinks).
    void mixBlock(const float* engineOutput, int numSamples, juce::AudioBuffer<float>& output);
};
