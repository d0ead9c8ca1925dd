#include "RenderJob.h"

#include "AudioFiles.h"
#include "ParameterText.h"
#include "PendingFile.h"
#include "RenderFailure.h"
#include "RenderPlot.h"

#include "processor/PluginProcessor.h"

#include <chrono>
#include <cmath>

namespace
{
// In a host the processor has usually been running on silence long before the first note. A
// freshly prepared one is still settling for its first 10 ms: the switch fades the processed
// signal in (mixing in the undelayed input meanwhile) and the band splitter glides to its
// crossovers, both stepping per channel-sample, so in stereo their course depends on the block
// size. The renderer runs twice that long on silence first, so every file starts on a settled
// chain and its output does not depend on how it is cut into blocks.
constexpr double leadInSeconds = 0.02;

// Meter points are kept for intervals of this length at least (or one block, if longer).
constexpr double meterIntervalSeconds = 0.005;

[[noreturn]] void renderError(const juce::File& input, const juce::String& problem)
{
    throw RenderFailure(ExitCode::render, input.getFullPathName(), problem);
}

void applySettings(KestruneAudioProcessor& processor, const RenderSettings& settings)
{
    if (settings.state.getSize() > 0)
        processor.setStateInformation(settings.state.getData(), static_cast<int>(settings.state.getSize()));
    for (const auto& setting : settings.parameters)
        if (auto* parameter = processor.parameterTree.getParameter(setting.id))
            parameter->setValueNotifyingHost(setting.value);
}

// The values the processor holds once the state and the options are applied, in host order.
std::vector<ParameterSetting> effectiveSettings(KestruneAudioProcessor& processor)
{
    std::vector<ParameterSetting> settings;
    for (const auto* id :
         {ParameterIds::enable, ParameterIds::deess, ParameterIds::comp, ParameterIds::top,
          ParameterIds::pitchFollow, ParameterIds::input, ParameterIds::main, ParameterIds::unison})
        settings.push_back({id, processor.parameterTree.getRawParameterValue(id)->load()});
    return settings;
}

// The first sample that is NaN or infinite, as "at 1.234 s (channel 2)"; empty when all are finite.
juce::String findNonFinite(const juce::AudioBuffer<float>& block, int start, int count,
                           juce::int64 outputIndex, double sampleRate)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* samples = block.getReadPointer(ch, start);
        for (int i = 0; i < count; ++i)
            if (!std::isfinite(samples[i]))
                return "at " + juce::String(static_cast<double>(outputIndex + i) / sampleRate, 3) +
                       " s (channel " + juce::String(ch + 1) + ")";
    }
    return {};
}
// The output's peak and how many of its values lie beyond full scale, which an integer format
// clips as it writes them.
void countBeyondFullScale(const juce::AudioBuffer<float>& block, int start, int count, RenderResult& result)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* samples = block.getReadPointer(ch, start);
        for (int i = 0; i < count; ++i)
        {
            const float magnitude = std::abs(samples[i]);
            result.outputPeak = std::max(result.outputPeak, magnitude);
            result.clippedSamples += magnitude > 1.0f ? 1 : 0;
        }
    }
}
} // namespace

RenderJob::RenderJob(RenderTask& renderTask, const RenderSettings& renderSettings)
    : task(renderTask)
    , settings(renderSettings)
{
}

RenderResult RenderJob::run()
{
    const auto started = std::chrono::steady_clock::now();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto reader = AudioFiles::openInput(formats, task.input);
    auto& format = AudioFiles::outputFormat(formats, task.output, settings.floatWav);

    const double sampleRate = reader->sampleRate;
    const int numChannels = static_cast<int>(reader->numChannels);
    const juce::int64 length = reader->lengthInSamples;
    const int blockSize = settings.blockSize;

    // The processor, as a host sets it up: buses matching the file, settings, then one preparation.
    auto processor = std::make_unique<KestruneAudioProcessor>(false);
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet(numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSet);
    layout.outputBuses.add(channelSet);
    if (!processor->setBusesLayout(layout))
        renderError(task.input, "the processor does not accept " + channelSet.getDescription() + " audio");

    applySettings(*processor, settings);
    processor->setNonRealtime(true);
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);

    // With the switch off the output is the undelayed input, so there is nothing to compensate.
    const bool enabled = processor->parameterTree.getRawParameterValue(ParameterIds::enable)->load() > 0.5f;
    const juce::int64 compensation =
        settings.latencyCompensation && enabled ? processor->getLatencySamples() : 0;
    const auto leadIn = static_cast<juce::int64>(std::lround(leadInSeconds * sampleRate));
    const juce::int64 total = leadIn + length + compensation;
    const juce::int64 skipped = leadIn + compensation;
    task.samplesTotal.store(total);

    RenderResult result;
    result.input = task.input;
    result.output = task.output;
    result.plot = task.plot;
    result.sampleRate = sampleRate;
    result.numChannels = numChannels;
    result.numSamples = length;
    result.integerOutput = AudioFiles::outputBitDepth(format, *reader, settings.floatWav) < 32;
    result.preset = settings.preset;
    result.settings = effectiveSettings(*processor);
    for (const auto& setting : result.settings)
        result.parameters.set(setting.id, ParameterText::setting(setting.id, setting.value));
    if (settings.analyse)
    {
        result.inputAnalysis.emplace(sampleRate, numChannels, length, RenderPlot::waveformColumns);
        result.outputAnalysis.emplace(sampleRate, numChannels, length, RenderPlot::waveformColumns);
        result.meters.emplace(std::max(meterIntervalSeconds, blockSize / sampleRate));
    }

    PendingFile outputFile(task.output);
    auto writer = AudioFiles::createWriter(format, outputFile.createStream(), task.output, *reader,
                                           task.input, settings.floatWav);

    // The timeline runs lead-in, input, then `compensation` samples of silence that push the
    // input's last samples out through the delay; the first `skipped` output samples are dropped.
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (juce::int64 position = 0; position < total;)
    {
        const int n = static_cast<int>(std::min<juce::int64>(blockSize, total - position));
        block.setSize(numChannels, n, false, false, true);
        block.clear();

        const juce::int64 inputStart = position - leadIn;
        const juce::int64 readFrom = std::max<juce::int64>(0, inputStart);
        const juce::int64 readTo = std::min<juce::int64>(length, inputStart + n);
        if (readTo > readFrom)
        {
            const int offset = static_cast<int>(readFrom - inputStart);
            const int count = static_cast<int>(readTo - readFrom);
            if (!reader->read(&block, offset, count, readFrom, true, true))
                throw RenderFailure(ExitCode::input, task.input.getFullPathName(),
                                    "reading failed at " + juce::String(readFrom / sampleRate, 3) +
                                        " s (corrupt data)");
            if (result.inputAnalysis)
                result.inputAnalysis->add(block, offset, count);
        }

        midi.clear();
        processor->processBlock(block, midi);
        if (result.meters && inputStart + n > 0)
            result.meters->add(std::max(0.0, static_cast<double>(inputStart) / sampleRate),
                               static_cast<double>(std::max<juce::int64>(0, readTo - readFrom)) / sampleRate,
                               static_cast<float>(processor->deessGainReductionDb.load()),
                               static_cast<float>(processor->compGainReductionDb.load()),
                               processor->getFollowedPitchHz(), processor->getDoubleNote());

        const juce::int64 keepFrom = std::max(position, skipped);
        const juce::int64 keepTo = std::min(position + n, skipped + length);
        if (keepTo > keepFrom)
        {
            const int offset = static_cast<int>(keepFrom - position);
            const int count = static_cast<int>(keepTo - keepFrom);
            const auto where = findNonFinite(block, offset, count, keepFrom - skipped, sampleRate);
            if (where.isNotEmpty())
                renderError(task.input, "the processor produced a non-finite sample " + where);
            countBeyondFullScale(block, offset, count, result);
            if (!writer->writeFromAudioSampleBuffer(block, offset, count))
                throw RenderFailure(ExitCode::output, task.output.getFullPathName(),
                                    "writing failed (disk full or file system error)");
            if (result.outputAnalysis)
                result.outputAnalysis->add(block, offset, count);
        }

        position += n;
        task.samplesDone.store(position);
    }

    if (!result.integerOutput)
        result.clippedSamples = 0;

    // The writer completes the file's header as it closes, so it must go before the commit.
    writer.reset();
    outputFile.commit();

    if (result.inputAnalysis)
        result.inputAnalysis->finish();
    if (result.outputAnalysis)
        result.outputAnalysis->finish();

    // Processing and writing only: the real-time factor in the report should not include drawing.
    result.renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (task.plot != juce::File())
        RenderPlot::write(result, task.plot);
    return result;
}
