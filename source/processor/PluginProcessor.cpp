#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/BufferChecks.h"
#include "processor/StateXmlReader.h"
#include "services/UpdateCheck.h"

KestruneAudioProcessor::KestruneAudioProcessor(bool startUpdateCheck)
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , parameterTree(*this, nullptr, parameterTreeType, createParameterLayout())
{
    enableValue = parameterTree.getRawParameterValue(ParameterIds::enable);
    deessValue = parameterTree.getRawParameterValue(ParameterIds::deess);
    compValue = parameterTree.getRawParameterValue(ParameterIds::comp);
    topValue = parameterTree.getRawParameterValue(ParameterIds::top);
    pitchFollowValue = parameterTree.getRawParameterValue(ParameterIds::pitchFollow);
    inputValue = parameterTree.getRawParameterValue(ParameterIds::input);
    mainValue = parameterTree.getRawParameterValue(ParameterIds::main);
    unisonValue = parameterTree.getRawParameterValue(ParameterIds::unison);

    voices.resize(2);
    smoothedPitchHz = rawPitchHz;
    pitchSmootherReady = false;

    if (startUpdateCheck)
        startBackgroundTasks();
}

KestruneAudioProcessor::~KestruneAudioProcessor()
{
    // The check holds a plain pointer to this processor: it must end before any member goes.
    if (updateThread.joinable())
        updateThread.join();
}

const juce::String KestruneAudioProcessor::getName() const
{
    return "Kestrune";
}

bool KestruneAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only the main output matters: the chain keeps state for at most two output channels and
    // reads channel 0 of whatever input the host offers.
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* KestruneAudioProcessor::createEditor()
{
    return new KestruneAudioProcessorEditor(*this);
}

void KestruneAudioProcessor::startBackgroundTasks()
{
    bool expected = false;
    if (!backgroundTasksStarted.compare_exchange_strong(expected, true))
        return;

    updateThread = std::thread(
        [](KestruneAudioProcessor* processor)
        {
            // An exception leaving this thread would end the host; a failed check is just no update.
            try
            {
                const bool newer = UpdateCheck::isNewerVersionAvailable(UpdateCheck::defaultServerAddress(),
                                                                        JucePlugin_VersionString);
                processor->updateAvailable.store(newer);
            }
            catch (...)
            {
            }
        },
        this);
}

//==============================================================================
void KestruneAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int inCh = getTotalNumInputChannels();
    const int outCh = getTotalNumOutputChannels();
    const int hostCh = std::max(inCh, outCh);
    const int maxBlock = std::max(1, maximumExpectedSamplesPerBlock);

    currentSampleRate = sampleRate;
    preparedBlockSize = maxBlock;

    conversionBuffer.setSize(hostCh, maxBlock, false, false, true);
    conversionBuffer.clear();

    detector.prepare(sampleRate);

    const float sampleRateF = static_cast<float>(sampleRate);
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
    pitchAnalysisBlock.assign(static_cast<size_t>(maxBlock), 0.0f);

    for (auto& voice : voices)
    {
        voice.prepare(sampleRate);
        // Sized here so the first block's mix does not grow it on the audio thread.
        voice.blockBuffer.assign(static_cast<size_t>(maxBlock), 0.0f);
    }
    voiceEngine.prepare(sampleRate, maxBlock);

    delaySamples = 1024;
    setLatencySamples(delaySamples);
    delayBuffer.setSize(std::max(1, inCh), std::max(1, delaySamples + maxBlock), false, false, true);
    delayBuffer.clear();
    delayWritePos = 0;

    rawPitchHz = smoothedPitchHz = 261.63f;
    pitchSmootherReady = false;
    followedPitchHz = 0.0f;
    doubleNote = -1;

    deEsser.prepare(sampleRate);
    topStage.prepare(sampleRate);
    compressor.prepare(sampleRate, hostCh, maxBlock);

    // The working buffers take each block's size within this allocation.
    wetBuffer.setSize(hostCh, maxBlock);
    dryBuffer.setSize(hostCh, maxBlock);
    delayedWetBuffer.setSize(std::max(1, inCh), maxBlock);
    voiceBuffer.setSize(outCh, maxBlock);

    wetMix.reset(static_cast<int>(std::floor(0.01 * sampleRate)));
    wetMix.setCurrentAndTargetValue(0.0f);
    wetMixRamp.assign(static_cast<size_t>(maxBlock), 0.0f);
}

void KestruneAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockFloatCore(buffer, midi);
}

void KestruneAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (preparedBlockSize <= 0)
        return;

    // Converted in pieces of the prepared size, so the conversion buffer never grows here.
    std::chrono::steady_clock::duration elapsed{};
    int start = 0;
    do
    {
        const int length = std::min(preparedBlockSize, numSamples - start);
        conversionBuffer.setSize(numChannels, length, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double* source = buffer.getReadPointer(ch, start);
            float* dest = conversionBuffer.getWritePointer(ch);
            for (int i = 0; i < length; ++i)
                dest[i] = static_cast<float>(source[i]);
        }

        const auto t0 = std::chrono::steady_clock::now();
        processPiece(conversionBuffer);
        elapsed += std::chrono::steady_clock::now() - t0;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* source = conversionBuffer.getReadPointer(ch);
            double* dest = buffer.getWritePointer(ch, start);
            for (int i = 0; i < length; ++i)
                dest[i] = static_cast<double>(source[i]);
        }
        start += length;
    } while (start < numSamples);

    publishOverrun(elapsed, numSamples);
}

void KestruneAudioProcessor::processBlockFloatCore(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto t0 = std::chrono::steady_clock::now();
    juce::ScopedNoDenormals noDenormals;

    // A host that processes before preparing gets its audio back untouched.
    if (preparedBlockSize <= 0)
        return;

    const int numSamples = buffer.getNumSamples();
    if (numSamples <= preparedBlockSize)
    {
        processPiece(buffer);
    }
    else
    {
        // Longer blocks than prepared run as consecutive pieces over the host's own memory: the
        // chain's buffers never grow on the audio thread. A view of up to 32 channels uses the
        // buffer's built-in pointer space, so it does not allocate either.
        for (int start = 0; start < numSamples; start += preparedBlockSize)
        {
            const int length = std::min(preparedBlockSize, numSamples - start);
            juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           length);
            processPiece(piece);
        }
    }

    publishOverrun(std::chrono::steady_clock::now() - t0, numSamples);
}

void KestruneAudioProcessor::publishOverrun(std::chrono::steady_clock::duration elapsed,
                                            int numSamples) noexcept
{
    // A block of no samples cannot run late; the flag judges the whole host block.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double budget = currentSampleRate > 0.0 ? (numSamples / currentSampleRate) * 0.95 : 0.0;
    overrunFlag.store(numSamples > 0 && seconds > budget, std::memory_order_relaxed);
}

void KestruneAudioProcessor::processPiece(juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int inCh = getTotalNumInputChannels();
    const int outCh = getTotalNumOutputChannels();

    for (int ch = inCh; ch < outCh; ++ch)
        buffer.clear(ch, 0, n);

    wetBuffer.makeCopyOf(buffer, true);
    dryBuffer.makeCopyOf(buffer, true);

    const float inputGain = gainFromParameter(inputValue->load(std::memory_order_relaxed));
    if (!wetBuffer.hasBeenCleared())
        wetBuffer.applyGain(inputGain);

    const float pitchHz = trackPitch(n, inCh);

    const double deessReduction =
        deEsser.process(wetBuffer, outCh, n, deessValue->load(std::memory_order_relaxed));
    deessGainReductionDb.store(deessReduction, std::memory_order_relaxed);

    const double compReduction =
        compressor.process(wetBuffer, outCh, n, compValue->load(std::memory_order_relaxed));
    compGainReductionDb.store(compReduction, std::memory_order_relaxed);

    topStage.process(wetBuffer, outCh, n, topValue->load(std::memory_order_relaxed));

    processUnison(pitchHz, n, inCh, outCh);

    // Output mix: (voices x amount + delayed processed voice) x output gain, crossfaded with the
    // untouched input by the on/off switch. The processed path is 1024 samples behind the dry
    // one, so a channel that jumped instead of fading would click: the ramp advances once per
    // sample frame and every channel follows the same values.
    const float outputGain = gainFromParameter(mainValue->load(std::memory_order_relaxed));
    const float amount = unisonValue->load(std::memory_order_relaxed);

    wetMix.setTargetValue(enableValue->load(std::memory_order_relaxed) > 0.5f ? 1.0f : 0.0f);
    float* ramp = wetMixRamp.data();
    for (int i = 0; i < n; ++i)
        ramp[i] = wetMix.getNextValue();

    buffer.clear();
    for (int c = 0; c < outCh; ++c)
    {
        const int dc = std::min(c, delayedWetBuffer.getNumChannels() - 1);
        const int vc = std::min(c, voiceBuffer.getNumChannels() - 1);
        const float* voice = voiceBuffer.getReadPointer(vc);
        const float* delayed = delayedWetBuffer.getReadPointer(dc);
        const float* dry = dryBuffer.getReadPointer(dc);
        float* out = buffer.getWritePointer(c);

        for (int i = 0; i < n; ++i)
            out[i] = ((voice[i] * amount + delayed[i]) * outputGain - dry[i]) * ramp[i] + dry[i];
    }
}

float KestruneAudioProcessor::trackPitch(int n, int inCh) noexcept
{
    if (inCh >= 1)
    {
        // Band-limit channel 0 for the detector. A non-finite sample would stay in the
        // recursion for good and blind the detector, so it counts as silence like everywhere
        // else in the chain.
        const float a = pitchHighPassCoeff;
        const float b = pitchLowPassCoeff;
        float h = pitchHighPassState;
        float xPrev = pitchHighPassPrevInput;
        float l = pitchLowPassState;
        const float* in = wetBuffer.getReadPointer(0);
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
        const float follow =
            pitchFollowValue != nullptr ? pitchFollowValue->load(std::memory_order_relaxed) : 0.3f;
        const float tau = ParameterLaws::followTime.toDisplayFloat(follow) * 0.001f;
        const float sampleRateF = static_cast<float>(currentSampleRate);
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

void KestruneAudioProcessor::processUnison(float pitchHz, int n, int inCh, int outCh)
{
    // Alignment delay: every channel of the processed signal comes out delaySamples late.
    const int ch = std::max(1, inCh);
    const int wetCh = wetBuffer.getNumChannels();
    delayedWetBuffer.setSize(ch, n, false, false, true);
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
        const float* in = wetBuffer.getReadPointer(std::min(j, wetCh - 1));
        float* line = delayBuffer.getWritePointer(j);
        float* out = delayedWetBuffer.getWritePointer(j);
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

    voiceBuffer.setSize(outCh, n, false, false, true);
    voiceBuffer.clear();

    // Voice control: the double sits on the equal-tempered note nearest the followed pitch,
    // chosen anew every block. Only voice 0 is ever started.
    if (pitchHz > 0.0f)
    {
        const double noteValue = std::round(12.0 * std::log2(static_cast<double>(pitchHz) / 440.0) + 69.0);
        const int note = static_cast<int>(juce::jlimit(0.0, 127.0, noteValue));
        auto& voice = voices[0];
        if (voice.active)
        {
            if (voice.midiNote != note)
                voice.midiNote = note;
        }
        else
        {
            voice.startVoice(note);
            voiceEngine.resetVoiceState(0);
        }
    }

    if (n >= 1)
    {
        for (auto& voice : voices)
            voice.followPitch(pitchHz);
        voiceEngine.processRegion(wetBuffer, voiceBuffer, voices, n);

        // Extreme input can overflow the engine's single-precision spectra; its synthesis
        // phases would then stay non-finite for good. Drop this block's voice and restart the
        // voices' synthesis from silence instead.
        if (!allFinite(voiceBuffer, n))
        {
            voiceBuffer.clear();
            for (int v = 0; v < static_cast<int>(voices.size()) && v < voiceEngine.maxVoices; ++v)
                voiceEngine.resetVoiceState(v);
        }
    }

    followedPitchHz = pitchHz > 0.0f ? pitchHz : 0.0f;
    doubleNote = voices[0].active ? voices[0].midiNote : -1;
}

//==============================================================================
void KestruneAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    destData.reset();
    if (const auto xml = parameterTree.copyState().createXml())
        copyXmlToBinary(*xml, destData);
}

void KestruneAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Project files are outside input: the text is read by a strict, non-recursive parser,
    // never by the framework's reader (see StateXmlReader).
    const auto xml = StateXmlReader::parseFramed(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameterTree.state.getType()))
        return;

    auto newState = juce::ValueTree::fromXml(*xml);

    // "nan" reads as a number that no range limit can place (every gain computed from it would
    // be NaN): like a missing value, the default.
    for (auto child : newState)
        if (child.hasProperty("value") && parameterTree.getParameter(child["id"].toString()) != nullptr &&
            std::isnan(static_cast<double>(child["value"])))
            child.removeProperty("value", nullptr);

    // A parameter the document does not mention keeps its current value. Appending its child
    // with that value first stops the tree from falling back to the default when it connects.
    for (auto* parameter : getParameters())
    {
        const auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (withId == nullptr || newState.getChildWithProperty("id", withId->paramID).isValid())
            continue;

        juce::ValueTree child("PARAM");
        child.setProperty("id", withId->paramID, nullptr);
        child.setProperty("value", withId->convertFrom0to1(withId->getValue()), nullptr);
        newState.appendChild(child, nullptr);
    }

    parameterTree.replaceState(newState);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KestruneAudioProcessor();
}
