#include "processor/PluginProcessor.h"

#include "dsp/BlockPieces.h"
#include "editor/PluginEditor.h"
#include "processor/DecisionGrid.h"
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

    unison.prepare(sampleRate, inCh, maxBlock);
    setLatencySamples(UnisonDouble::delaySamples);
    dryDelay.prepare(std::max(1, inCh), UnisonDouble::delaySamples, maxBlock);

    deEsser.prepare(sampleRate);
    topStage.prepare(sampleRate);
    compressor.prepare(sampleRate, hostCh, maxBlock);

    // The working buffers take each piece's size within this allocation.
    wetBuffer.setSize(hostCh, maxBlock);
    dryBuffer.setSize(std::max(1, inCh), maxBlock);
    delayedWetBuffer.setSize(std::max(1, inCh), maxBlock);
    voiceBuffer.setSize(outCh, maxBlock);

    wetMix.reset(static_cast<int>(std::floor(0.01 * sampleRate)));
    wetMix.setCurrentAndTargetValue(0.0f);
    for (auto* values : {&wetMixRamp, &inputGains, &outputGains, &amounts})
        values->assign(static_cast<size_t>(maxBlock), 0.0f);

    stepPosition = 0;
    gainsPrimed = false;
    deessReductionSums = {};
    compReductionPeakDb = 0.0;
}

void KestruneAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockFloatCore(buffer, midi);
}

void KestruneAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    runDoubleBlock(buffer, false);
}

void KestruneAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runFloatBlock(buffer, true);
}

void KestruneAudioProcessor::processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    runDoubleBlock(buffer, true);
}

void KestruneAudioProcessor::processBlockFloatCore(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runFloatBlock(buffer, false);
}

void KestruneAudioProcessor::runFloatBlock(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const auto t0 = std::chrono::steady_clock::now();
    juce::ScopedNoDenormals noDenormals;

    // A host that processes before preparing gets its audio back untouched.
    if (preparedBlockSize <= 0)
        return;

    hostBypassed = bypassed;
    processStream(buffer);
    publishOverrun(std::chrono::steady_clock::now() - t0, buffer.getNumSamples());
}

void KestruneAudioProcessor::runDoubleBlock(juce::AudioBuffer<double>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (preparedBlockSize <= 0)
        return;

    hostBypassed = bypassed;

    // Converted in pieces of the prepared size, so the conversion buffer never grows here. The
    // stream runs on without regard to where these pieces end.
    std::chrono::steady_clock::duration elapsed{};
    forEachPiece(numSamples, preparedBlockSize,
                 [&](int start, int length)
                 {
                     conversionBuffer.setSize(numChannels, length, false, false, true);
                     for (int ch = 0; ch < numChannels; ++ch)
                     {
                         const double* source = buffer.getReadPointer(ch, start);
                         float* dest = conversionBuffer.getWritePointer(ch);
                         for (int i = 0; i < length; ++i)
                             dest[i] = static_cast<float>(source[i]);
                     }

                     const auto t0 = std::chrono::steady_clock::now();
                     processStream(conversionBuffer);
                     elapsed += std::chrono::steady_clock::now() - t0;

                     for (int ch = 0; ch < numChannels; ++ch)
                     {
                         const float* source = conversionBuffer.getReadPointer(ch);
                         double* dest = buffer.getWritePointer(ch, start);
                         for (int i = 0; i < length; ++i)
                             dest[i] = static_cast<double>(source[i]);
                     }
                 });

    publishOverrun(elapsed, numSamples);
}

void KestruneAudioProcessor::publishOverrun(std::chrono::steady_clock::duration elapsed,
                                            int numSamples) noexcept
{
    // A block of no samples cannot run late; the flag judges the whole host block.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double budget = currentSampleRate > 0.0 ? (numSamples / currentSampleRate) * 0.95 : 0.0;
    overrunFlag.store(numSamples > 0 && seconds > budget, std::memory_order_relaxed);
}

void KestruneAudioProcessor::processStream(juce::AudioBuffer<float>& buffer)
{
    // Pieces end at every grid point and are never longer than prepared, so the chain's buffers
    // never grow on the audio thread. A view of up to 32 channels uses the buffer's built-in
    // pointer space, so it does not allocate either.
    const int numSamples = buffer.getNumSamples();
    for (int start = 0; start < numSamples;)
    {
        if (stepPosition == 0)
            beginStep();

        const int length =
            std::min({numSamples - start, preparedBlockSize, decisionStepSamples - stepPosition});
        if (length == numSamples)
        {
            processPiece(buffer);
        }
        else
        {
            juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           length);
            processPiece(piece);
        }

        start += length;
        stepPosition += length;
        if (stepPosition == decisionStepSamples)
        {
            finishStep();
            stepPosition = 0;
        }
    }
}

void KestruneAudioProcessor::GainGlide::retarget(float target, bool primed) noexcept
{
    from = primed ? to : target;
    to = target;
}

void KestruneAudioProcessor::GainGlide::fill(float* gains, int offset, int n) const noexcept
{
    // A steady value adds a distance of 0 and stays exact; a glide's last sample lands on the new
    // value exactly.
    const float distance = to - from;
    for (int i = 0; i < n; ++i)
    {
        const int position = offset + i + 1;
        gains[i] =
            position >= decisionStepSamples
                ? to
                : from + distance * (static_cast<float>(position) / static_cast<float>(decisionStepSamples));
    }
}

void KestruneAudioProcessor::beginStep() noexcept
{
    step.processing = enableValue->load(std::memory_order_relaxed) > 0.5f && !hostBypassed;
    step.deess = deessValue->load(std::memory_order_relaxed);
    step.comp = compValue->load(std::memory_order_relaxed);
    step.top = topValue->load(std::memory_order_relaxed);
    step.follow = pitchFollowValue->load(std::memory_order_relaxed);

    inputGain.retarget(gainFromParameter(inputValue->load(std::memory_order_relaxed)), gainsPrimed);
    outputGain.retarget(gainFromParameter(mainValue->load(std::memory_order_relaxed)), gainsPrimed);
    amount.retarget(unisonValue->load(std::memory_order_relaxed), gainsPrimed);
    gainsPrimed = true;

    wetMix.setTargetValue(step.processing ? 1.0f : 0.0f);
    unison.tuneVoices();
}

void KestruneAudioProcessor::finishStep() noexcept
{
    unison.finishStep(step.follow);

    deessGainReductionDb.store(DeEsser::meterDb(deessReductionSums, decisionStepSamples),
                               std::memory_order_relaxed);
    compGainReductionDb.store(compReductionPeakDb, std::memory_order_relaxed);
    deessReductionSums = {};
    compReductionPeakDb = 0.0;
}

void KestruneAudioProcessor::processPiece(juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int inCh = getTotalNumInputChannels();
    const int outCh = getTotalNumOutputChannels();

    for (int ch = inCh; ch < outCh; ++ch)
        buffer.clear(ch, 0, n);

    wetBuffer.makeCopyOf(buffer, true);
    dryBuffer.setSize(std::max(1, inCh), n, false, false, true);
    dryDelay.process(buffer, dryBuffer, n);

    float* gainsIn = inputGains.data();
    inputGain.fill(gainsIn, stepPosition, n);
    if (!wetBuffer.hasBeenCleared())
        for (int ch = 0; ch < wetBuffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::multiply(wetBuffer.getWritePointer(ch), gainsIn, n);

    unison.track(wetBuffer, inCh, n);

    deEsser.process(wetBuffer, outCh, n, step.deess, deessReductionSums);
    compReductionPeakDb = std::max(compReductionPeakDb, compressor.process(wetBuffer, outCh, n, step.comp));
    topStage.process(wetBuffer, outCh, n, step.top);

    unison.process(wetBuffer, delayedWetBuffer, voiceBuffer, inCh, outCh, n);

    // Output mix: (voices x amount + delayed processed voice) x output gain, crossfaded with the
    // equally delayed untouched input by the on/off switch. The ramp advances once per sample
    // frame and every channel follows the same values.
    float* ramp = wetMixRamp.data();
    for (int i = 0; i < n; ++i)
        ramp[i] = wetMix.getNextValue();
    float* gainsOut = outputGains.data();
    outputGain.fill(gainsOut, stepPosition, n);
    float* amountOf = amounts.data();
    amount.fill(amountOf, stepPosition, n);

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
            out[i] = ((voice[i] * amountOf[i] + delayed[i]) * gainsOut[i] - dry[i]) * ramp[i] + dry[i];
    }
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
