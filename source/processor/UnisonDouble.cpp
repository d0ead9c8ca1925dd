#include "processor/UnisonDouble.h"

#include "processor/BufferChecks.h"
#include "processor/DecisionGrid.h"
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
    pitchAnalysisBlock.assign(static_cast<size_t>(decisionStepSamples), 0.0f);
    pitchAnalysisFill = 0;

    for (auto& voice : voices)
    {
        voice.prepare(newSampleRate);
        // Sized here so the first block's mix does not grow it on the audio thread.
        voice.blockBuffer.assign(static_cast<size_t>(maxBlockSize), 0.0f);
    }
    voiceEngine.prepare(newSampleRate, maxBlockSize);

    alignment.prepare(std::max(1, numInputChannels), delaySamples, maxBlockSize);

    rawPitchHz = smoothedPitchHz = 261.63f;
    pitchSmootherReady = false;
    pitchHz = 0.0f;
    followedPitchHz = 0.0f;
    doubleNote = -1;
}

void UnisonDouble::track(const juce::AudioBuffer<float>& wet, int numInputChannels, int n) noexcept
{
    if (numInputChannels < 1 || wet.getNumChannels() < 1)
        return;

    // Band-limit channel 0 for the detector. A non-finite sample would stay in the recursion for
    // good and blind the detector, so it counts as silence like everywhere else in the chain.
    const int count = std::min(n, decisionStepSamples - pitchAnalysisFill);
    const float a = pitchHighPassCoeff;
    const float b = pitchLowPassCoeff;
    float h = pitchHighPassState;
    float xPrev = pitchHighPassPrevInput;
    float l = pitchLowPassState;
    const float* in = wet.getReadPointer(0);
    float* out = pitchAnalysisBlock.data() + pitchAnalysisFill;
    for (int i = 0; i < count; ++i)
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
    pitchAnalysisFill += count;
}

void UnisonDouble::finishStep(float follow) noexcept
{
    // Without an input channel nothing was heard: the pitch stays where it is.
    if (pitchAnalysisFill == decisionStepSamples)
    {
        detector.track(pitchAnalysisBlock.data(), decisionStepSamples);
        rawPitchHz = detector.lastPitch;
    }
    pitchAnalysisFill = 0;

    // Follow: one smoothing step per decision step in Hz, with the step's duration as the time
    // step.
    if (rawPitchHz > 0.0f)
    {
        const float tau = ParameterLaws::followTime.toDisplayFloat(follow) * 0.001f;
        const float sampleRateF = static_cast<float>(sampleRate);
        const float dt = sampleRateF > 0.0f ? static_cast<float>(decisionStepSamples) / sampleRateF : 0.0f;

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
        pitchHz = smoothedPitchHz;
    }
    else
    {
        pitchHz = pitchSmootherReady ? smoothedPitchHz : rawPitchHz;
    }
}

void UnisonDouble::tuneVoices() noexcept
{
    // The double sits on the equal-tempered note nearest the followed pitch, chosen anew every
    // step. Only voice 0 is ever started.
    if (pitchHz > 0.0f)
    {
        const double noteValue = std::round(12.0 * std::log2(static_cast<double>(pitchHz) / 440.0) + 69.0);
        const int note = static_cast<int>(juce::jlimit(0.0, 127.0, noteValue));
        auto& first = voices[0];
        if (first.active)
        {
            first.midiNote = note;
        }
        else
        {
            first.startVoice(note);
            voiceEngine.resetVoiceState(0);
        }
    }

    for (auto& each : voices)
        each.followPitch(pitchHz);

    followedPitchHz = pitchHz > 0.0f ? pitchHz : 0.0f;
    doubleNote = voices[0].active ? voices[0].midiNote : -1;
}

void UnisonDouble::process(const juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& delayedWet,
                           juce::AudioBuffer<float>& voice, int numInputChannels, int numOutputChannels,
                           int n)
{
    delayedWet.setSize(std::max(1, numInputChannels), n, false, false, true);
    alignment.process(wet, delayedWet, n);

    voice.setSize(numOutputChannels, n, false, false, true);
    voice.clear();
    if (n < 1)
        return;

    voiceEngine.processRegion(wet, voice, voices, n);

    // Extreme input can overflow the engine's single-precision spectra; its synthesis phases would
    // then stay non-finite for good. Drop this piece's voice and restart the voices' synthesis from
    // silence instead.
    if (!allFinite(voice, n))
    {
        voice.clear();
        for (int v = 0; v < static_cast<int>(voices.size()) && v < voiceEngine.maxVoices; ++v)
            voiceEngine.resetVoiceState(v);
    }
}
