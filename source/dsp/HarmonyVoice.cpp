#include "dsp/HarmonyVoice.h"

#include <algorithm>
#include <cmath>

void HarmonyVoice::prepare(double sampleRate) noexcept
{
    // Rounded half away from zero; a rate of zero, a negative or a NaN rate gets the shortest fade.
    const double fadeLength = std::round(0.005 * sampleRate);
    fadeInSamples = fadeLength >= 1.0 ? static_cast<std::int32_t>(std::min(fadeLength, 1.0e9)) : 1;

    gain = 0.0f;
    fadingIn = false;
    waitForSignal = false;
    active = false;
    startDelaySamples = 0;
    midiNote = 60;
    semitones = 0.0f;
}

void HarmonyVoice::startVoice(int note) noexcept
{
    active = true;
    midiNote = note;
    fadingIn = false;
    waitForSignal = true;
    fadeInRemaining = fadeInSamples;
    gain = 0.0f;
    startDelaySamples = 1024;
}

void HarmonyVoice::followPitch(float pitchHz) noexcept
{
    // Written so that a NaN pitch fails the range test as well.
    if (!active || !(pitchHz >= 50.0f && pitchHz <= 4000.0f))
        return;

    const auto targetHz = static_cast<float>(440.0 * std::pow(2.0, (midiNote - 69) / 12.0));
    semitones = 12.0f * std::log2(targetHz / pitchHz);
}

void HarmonyVoice::mixBlock(const float* engineOutput, int numSamples, juce::AudioBuffer<float>& output)
{
    if (numSamples <= 0)
        return;

    output.setNotClear();
    const int channels = output.getNumChannels();
    float* left = channels >= 1 ? output.getWritePointer(0) : nullptr;
    float* right = channels >= 2 ? output.getWritePointer(1) : nullptr;

    // The only allocation on the audio thread: a block longer than any before.
    if (blockBuffer.size() < static_cast<size_t>(numSamples))
        blockBuffer.resize(static_cast<size_t>(numSamples));
    std::copy(engineOutput, engineOutput + numSamples, blockBuffer.begin());

    // Work on local copies of the envelope and write them back once.
    const std::int32_t fadeLength = fadeInSamples;
    std::int32_t delay = startDelaySamples;
    std::int32_t remaining = fadeInRemaining;
    bool waiting = waitForSignal;
    bool fading = fadingIn;
    float g = gain;

    for (int c = 0; c < numSamples; ++c)
    {
        const float x = blockBuffer[static_cast<size_t>(c)];

        if (delay > 0)
        {
            --delay;
            continue;
        }

        std::int32_t step = 0;
        bool fadeStep = false;

        if (waiting)
        {
            // The engine emits near-silence until its first frames are out; starting the fade on
            // that would spend it before the voice is audible.
            if (std::abs(x) < 1.0e-5f)
                continue;

            waiting = false;
            fading = true;
            fadeStep = true;
            step = fadeLength;
        }
        else if (fading)
        {
            fadeStep = true;
            step = remaining;
        }

        if (fadeStep)
        {
            g = static_cast<float>(fadeLength - step) / static_cast<float>(fadeLength);
            remaining = step - 1;
            if (step <= 1)
            {
                fading = false;
                g = 1.0f;
            }
        }

        const float e = g * x;
        if (left != nullptr)
            left[c] += e;
        if (right != nullptr)
            right[c] += e;
    }

    startDelaySamples = delay;
    fadeInRemaining = remaining;
    waitForSignal = waiting;
    fadingIn = fading;
    gain = g;
}
