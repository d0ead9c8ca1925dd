#include "processor/UnisonDouble.h"

#include "processor/BufferChecks.h"
#include "processor/ParameterLaws.h"

#include <algorithm>
#include <cmath>

void UnisonDouble::prepare(double newSampleRate, int numInputChannels, int maxBlockSize)
{
    sampleRate = newSampleRate;
    detector.prepare(newSampleRate);

    const float sampleRateF = static_cast<float>(newSampleRate);
    if (sampleRateF > 0.0f)
    {
        const float twoPi = juce::MathConstants<float>::twoPi;
        pitchHighPassCoeff = std::exp(-(twoPi * 80.0f) / sampleRateF);
        pitchLowPassCoeff = std::exp(-(twoPi * 4000.0f) / sampleRateF);
    }
    else
    {
        pitchHighPassCoeff = pitchLowPassCoeff = 0.0f;
    }
    pitchHighPassState = pitchHighPassPrevInput = pitchLowPassState = 0.0f;
    pitchAnalysisBlock.assign(static_cast<size_t>(maxBlockSize), 0.0f);

    for (auto& voice : voices)
    {
        voice.prepare(newSampleRate);
        // Sized here so the first block's mix does not grow it on the audio thread.
        voice.blockBuffer.assign(static_cast<size_t>(maxBlockSize), 0.0f);
    }
    voiceEngine.prepare(newSampleRate, maxBlockSize);

    delayBuffer.setSize(std::max(1, numInputChannels), std::max(1, delaySamples + maxBlockSize), false, false,
                        true);
    delayBuffer.clear();
    delayWritePos = 0;

    rawPitchHz = smoothedPitchHz = 261.63f;
    pitchSmootherReady = false;
    followedPitchHz = 0.0f;
    doubleNote = -1;
}

float UnisonDouble::track(const juce::AudioBuffer<float>& wet, int numInputChannels, int n,
                          float follow) noexcept
{
    if (numInputChannels >= 1)
    {
        // Band-limit channel 0 for the detector. A non-finite sample would stay in the
        // recursion for good and blind the detector, so it counts as silence like everywhere
        // else in the chain.
        const float a = pitchHighPassCoeff;
        const float b = pitchLowPassCoeff;
        float h = pitchHighPassState;
        float xPrev = pitchHighPassPrevInput;
        float l = pitchLowPassState;
        const float* in = wet.getReadPointer(0);
        float* out = pitchAnalysisBlock.data();
        for (int i = 0; i < n; ++i)
        {
            const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
            h = (h + x - xPrev) * a;
            xPrev = x;
            l = (1.0f - b) * h + b * l;
            out[i] = l;
        }
        // Values near the top of the float range can still overflow inside the recursion.
        if (!std::isfinite(h) || !std::isfinite(l))
            h = xPrev = l = 0.0f;
        pitchHighPassState = h;
        pitchHighPassPrevInput = xPrev;
        pitchLowPassState = l;

        detector.track(out, n);
        rawPitchHz = detector.lastPitch;
    }

    // Follow: one smoothing step per block in Hz, with the block's duration as the time step,
    // so the time constant does not depend on the block size.
    if (rawPitchHz > 0.0f)
    {
        const float tau = ParameterLaws::followTime.toDisplayFloat(follow) * 0.001f;
        const float sampleRateF = static_cast<float>(sampleRate);
        const float dt = sampleRateF > 0.0f ? static_cast<float>(n) / sampleRateF : 0.0f;

        if (tau > 1e-6f && dt > 0.0f)
        {
            const float k = std::exp(-dt / tau);
            if (pitchSmootherReady && k > 1e-5f)
                smoothedPitchHz = smoothedPitchHz * k + (1.0f - k) * rawPitchHz;
            else
                smoothedPitchHz = rawPitchHz;
        }
        else
        {
            smoothedPitchHz = rawPitchHz;
        }
        pitchSmootherReady = true;
        return smoothedPitchHz;
    }

    return pitchSmootherReady ? smoothedPitchHz : rawPitchHz;
}

void UnisonDouble::process(float pitchHz, const juce::AudioBuffer<float>& wet,
                           juce::AudioBuffer<float>& delayedWet, juce::AudioBuffer<float>& voice,
                           int numInputChannels, int numOutputChannels, int n)
{
    // Alignment delay: every channel of the processed signal comes out delaySamples late.
    const int ch = std::max(1, numInputChannels);
    const int wetCh = wet.getNumChannels();
    delayedWet.setSize(ch, n, false, false, true);
    if (delayBuffer.getNumChannels() != ch || delayBuffer.getNumSamples() < n + delaySamples)
    {
        // Unreachable while blocks arrive in prepared-size pieces.
        delayBuffer.setSize(ch, n + delaySamples, false, false, true);
        delayBuffer.clear();
        delayWritePos = 0;
    }

    const int length = delayBuffer.getNumSamples();
    for (int j = 0; j < ch; ++j)
    {
        const float* in = wet.getReadPointer(std::min(j, wetCh - 1));
        float* line = delayBuffer.getWritePointer(j);
        float* out = delayedWet.getWritePointer(j);
        int w = delayWritePos;
        for (int i = 0; i < n; ++i)
        {
            line[w] = in[i];
            int r = w - delaySamples;
            if (r < 0)
                r += length;
            out[i] = line[r];
            if (++w == length)
                w = 0;
        }
    }
    delayWritePos = (delayWritePos + n) % length;

    voice.setSize(numOutputChannels, n, false, false, true);
    voice.clear();

    // Voice control: the double sits on the equal-tempered note nearest the followed pitch,
    // chosen anew every block. Only voice 0 is ever started.
    if (pitchHz > 0.0f)
    {
        const double noteValue = std::round(12.0 * std::log2(static_cast<double>(pitchHz) / 440.0) + 69.0);
        const int note = static_cast<int>(juce::jlimit(0.0, 127.0, noteValue));
        auto& first = voices[0];
        if (first.active)
        {
            if (first.midiNote != note)
                first.midiNote = note;
        }
        else
        {
            first.startVoice(note);
            voiceEngine.resetVoiceState(0);
        }
    }

    if (n >= 1)
    {
        for (auto& each : voices)
            each.followPitch(pitchHz);
        voiceEngine.processRegion(wet, voice, voices, n);

        // Extreme input can overflow the engine's single-precision spectra; its synthesis
        // phases would then stay non-finite for good. Drop this block's voice and restart the
        // voices' synthesis from silence instead.
        if (!allFinite(voice, n))
        {
            voice.clear();
            for (int v = 0; v < static_cast<int>(voices.size()) && v < voiceEngine.maxVoices; ++v)
                voiceEngine.resetVoiceState(v);
        }
    }

    followedPitchHz = pitchHz > 0.0f ? pitchHz : 0.0f;
    doubleNote = voices[0].active ? voices[0].midiNote : -1;
}
