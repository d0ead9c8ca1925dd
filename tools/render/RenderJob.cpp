#include "RenderJob.h"

#include "AudioFiles.h"
#include "Loudness.h"
#include "ParameterText.h"
#include "PathText.h"
#include "PendingFile.h"
#include "RenderFailure.h"
#include "RenderPlot.h"

#include "processor/PluginProcessor.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace
{
// In a host the processor has usually been running on silence long before the first note. A
// freshly prepared one is still settling for its first 10 ms: the switch fades the processed
// signal in and the band splitter glides to its crossovers. The renderer runs twice that long on
// silence first, so every file starts on a settled chain.
constexpr double leadInSeconds = 0.02;

// Meter points are kept for intervals of this length at least (or one block, if longer).
constexpr double meterIntervalSeconds = 0.005;

[[noreturn]] void renderError(const std::filesystem::path& input, const juce::String& problem)
{
    throw RenderFailure(ExitCode::render,
                        input == "-" ? juce::String("standard input") : PathText::display(input), problem);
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

// Input frames read ahead of the processing, so that the end of the input is known before the
// block that reaches it is cut: blocks are then cut as for a file whose length was known.
class InputQueue
{
public:
    explicit InputQueue(AudioFiles::InputAudio& in)
        : input(in)
        , channels(in.numChannels())
    {
    }

    // Reads until count frames wait here or the input ends; returns how many wait.
    juce::int64 fill(juce::int64 count)
    {
        while (!ended && buffered() < count)
        {
            if (start > 0)
            {
                frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(
                                                                  start * static_cast<size_t>(channels)));
                start = 0;
            }
            const auto wanted = static_cast<int>(std::max<juce::int64>(count - buffered(), 4096));
            const auto have = frames.size();
            frames.resize(have + static_cast<size_t>(wanted * channels));
            const int got = input.read(frames.data() + have, wanted);
            frames.resize(have + static_cast<size_t>(got * channels));
            ended = got < wanted;
        }
        return std::min(count, buffered());
    }

    bool hasEnded() const noexcept { return ended; }
    juce::int64 buffered() const noexcept
    {
        return static_cast<juce::int64>(frames.size() / static_cast<size_t>(channels)) -
               static_cast<juce::int64>(start);
    }

    // Moves the next count frames into block from offset, one channel per row.
    void take(juce::AudioBuffer<float>& block, int offset, int count)
    {
        const float* from = frames.data() + start * static_cast<size_t>(channels);
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channels; ++ch)
                block.setSample(ch, offset + i, from[i * channels + ch]);
        start += static_cast<size_t>(count);
    }

private:
    AudioFiles::InputAudio& input;
    int channels;
    std::vector<float> frames; // interleaved
    size_t start = 0;          // frames already taken
    bool ended = false;
};

void interleave(const juce::AudioBuffer<float>& block, int offset, int count, std::vector<float>& into)
{
    const int channels = block.getNumChannels();
    into.resize(static_cast<size_t>(count * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* samples = block.getReadPointer(ch, offset);
        for (int i = 0; i < count; ++i)
            into[static_cast<size_t>(i * channels + ch)] = samples[i];
    }
}

bool isDigitalSilence(const juce::AudioBuffer<float>& block, int offset, int count)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* samples = block.getReadPointer(ch, offset);
        for (int i = 0; i < count; ++i)
            if (std::fpclassify(samples[i]) != FP_ZERO)
                return false;
    }
    return true;
}

// Where the processed output waits, as raw float frames, while its loudness is measured for the
// gain that follows: an unnamed temporary file, so a long file costs disk rather than memory.
class Spill
{
public:
    explicit Spill(const std::filesystem::path& output)
        : fd(PendingFile::createUnnamedTemporary())
        , target(output)
    {
        if (fd < 0)
            fail("cannot create a temporary file for the loudness pass (" +
                 juce::String(std::strerror(errno)) + ")");
    }
    ~Spill() { ::close(fd); }

    void write(const std::vector<float>& samples)
    {
        const auto bytes = samples.size() * sizeof(float);
        if (::write(fd, samples.data(), bytes) != static_cast<ssize_t>(bytes))
            fail("writing the loudness pass's temporary file failed (disk full?)");
    }

    void rewind()
    {
        if (::lseek(fd, 0, SEEK_SET) != 0)
            fail("cannot read back the loudness pass's temporary file");
    }

    // Reads up to samples.size() values; returns how many.
    size_t read(std::vector<float>& samples)
    {
        const auto got = ::read(fd, samples.data(), samples.size() * sizeof(float));
        if (got < 0)
            fail("cannot read back the loudness pass's temporary file");
        return static_cast<size_t>(got) / sizeof(float);
    }

private:
    [[noreturn]] void fail(const juce::String& problem)
    {
        throw RenderFailure(ExitCode::output, PathText::displayOutput(target), problem);
    }

    int fd;
    std::filesystem::path target;
};

juce::String signedDb(double db)
{
    return (db >= 0.0 ? "+" : "") + juce::String(db, 1);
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

    AudioFiles::InputAudio input(task.input, task.spooled.get());
    const double sampleRate = input.sampleRate();
    const int numChannels = input.numChannels();
    const juce::int64 statedLength = input.lengthInFrames();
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

    // Switched on or off, the output comes as late as the processor reports.
    const juce::int64 compensation = settings.latencyCompensation ? processor->getLatencySamples() : 0;
    const auto leadIn = static_cast<juce::int64>(std::lround(leadInSeconds * sampleRate));
    const juce::int64 skipped = leadIn + compensation;

    // A loudness target or a ceiling needs the whole output measured before its gain is known:
    // the processed output waits in a spill and is written in a second pass.
    const bool adjustGain = settings.loudnessLufs || settings.truePeakDbtp;
    const auto progressTotal = [&](juce::int64 length)
    { return leadIn + length + compensation + (adjustGain ? length : 0); };
    task.samplesTotal.store(progressTotal(statedLength));

    RenderResult result;
    result.input = task.input;
    result.output = task.output;
    result.plot = task.plot;
    result.inputFormat = input.format();
    result.outputFormat = task.outputFormat;
    result.sampleRate = sampleRate;
    result.numChannels = numChannels;
    result.integerOutput = !AudioFiles::isFloat(task.outputFormat.encoding);
    result.messages = task.notes;
    result.preset = settings.preset;
    result.settings = effectiveSettings(*processor);
    for (const auto& setting : result.settings)
        result.parameters.set(setting.id, ParameterText::setting(setting.id, setting.value));
    std::optional<LoudnessMeter> inputMeter, chainMeter, outputMeter;
    if (settings.analyse)
    {
        result.inputAnalysis.emplace(sampleRate, numChannels, statedLength, RenderPlot::waveformColumns);
        result.outputAnalysis.emplace(sampleRate, numChannels, statedLength, RenderPlot::waveformColumns);
        result.meters.emplace(std::max(meterIntervalSeconds, blockSize / sampleRate));
        inputMeter.emplace(numChannels, sampleRate);
        outputMeter.emplace(numChannels, sampleRate);
    }
    if (adjustGain)
        chainMeter.emplace(numChannels, sampleRate);

    PendingFile outputFile(task.output, settings.noClobber);
    AudioFiles::OutputAudio writer(outputFile.takeDescriptor(), task.output, task.outputFormat, sampleRate,
                                   numChannels, input);
    std::optional<Spill> spill;
    if (adjustGain)
        spill.emplace(task.output);

    // The last stage of every sample written: clipping count, measurements and the file.
    std::vector<float> interleaved;
    const auto deliver = [&](const juce::AudioBuffer<float>& block, int offset, int count)
    {
        countBeyondFullScale(block, offset, count, result);
        if (result.outputAnalysis)
            result.outputAnalysis->add(block, offset, count);
        interleave(block, offset, count, interleaved);
        if (outputMeter)
            outputMeter->add(interleaved.data(), static_cast<size_t>(count));
        writer.write(interleaved.data(), count);
    };

    // The timeline runs lead-in, input, then `compensation` samples of silence that push the
    // input's last samples out through the delay; the first `skipped` output samples are dropped.
    // The input's length is what it turns out to be when read, whatever its header stated.
    InputQueue queue(input);
    std::optional<juce::int64> length;
    juce::int64 taken = 0;
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (juce::int64 position = 0;;)
    {
        const juce::int64 inputStart = position - leadIn;
        if (!length)
        {
            // Enough for this block and one frame more: the end is then known before it is cut.
            const auto wanted = std::max<juce::int64>(0, inputStart + blockSize + 1 - taken);
            if (queue.fill(wanted) < wanted && queue.hasEnded())
            {
                length = taken + queue.buffered();
                task.samplesTotal.store(progressTotal(*length));
            }
        }
        const juce::int64 total = length ? leadIn + *length + compensation : position + blockSize + 1;
        if (position >= total)
            break;

        const int n = static_cast<int>(std::min<juce::int64>(blockSize, total - position));
        block.setSize(numChannels, n, false, false, true);
        block.clear();

        const juce::int64 readFrom = std::max<juce::int64>(0, inputStart);
        const juce::int64 readTo = length ? std::min<juce::int64>(*length, inputStart + n) : inputStart + n;
        bool silentInput = true;
        if (readTo > readFrom)
        {
            const int offset = static_cast<int>(readFrom - inputStart);
            const int count = static_cast<int>(readTo - readFrom);
            queue.take(block, offset, count);
            taken += count;
            silentInput = isDigitalSilence(block, offset, count);
            if (result.inputAnalysis)
                result.inputAnalysis->add(block, offset, count);
            if (inputMeter)
            {
                interleave(block, offset, count, interleaved);
                inputMeter->add(interleaved.data(), static_cast<size_t>(count));
            }
        }

        midi.clear();
        processor->processBlock(block, midi);
        if (result.meters && inputStart + n > 0)
            result.meters->add(std::max(0.0, static_cast<double>(inputStart) / sampleRate),
                               static_cast<double>(std::max<juce::int64>(0, readTo - readFrom)) / sampleRate,
                               static_cast<float>(processor->deessGainReductionDb.load()),
                               static_cast<float>(processor->compGainReductionDb.load()),
                               silentInput ? 0.0f : processor->getFollowedPitchHz(),
                               silentInput ? -1 : processor->getDoubleNote());

        const juce::int64 keepFrom = std::max(position, skipped);
        const juce::int64 keepTo = std::min(position + n, skipped + taken);
        if (keepTo > keepFrom)
        {
            const int offset = static_cast<int>(keepFrom - position);
            const int count = static_cast<int>(keepTo - keepFrom);
            const auto where = findNonFinite(block, offset, count, keepFrom - skipped, sampleRate);
            if (where.isNotEmpty())
                renderError(task.input, "the processor produced a non-finite sample " + where);
            if (spill)
            {
                interleave(block, offset, count, interleaved);
                chainMeter->add(interleaved.data(), static_cast<size_t>(count));
                spill->write(interleaved);
            }
            else
            {
                deliver(block, offset, count);
            }
        }

        position += n;
        task.samplesDone.store(position);
    }
    result.numSamples = *length;

    if (spill)
    {
        // One gain for the whole file, after the chain: the target's, unless the ceiling allows less.
        const auto measured = chainMeter->figures();
        const auto outputName = PathText::displayOutput(task.output);
        double gainDb = 0.0;
        result.gainSetBy = "none";
        if (settings.loudnessLufs)
        {
            if (std::isfinite(measured.integratedLufs))
            {
                gainDb = *settings.loudnessLufs - measured.integratedLufs;
                result.gainSetBy = "target";
            }
            else
            {
                result.messages.add("kestrune-render: " + outputName +
                                    ": too short or too quiet to measure its loudness (nothing above the "
                                    "-70 LUFS gate); written without the loudness gain");
            }
        }
        if (settings.truePeakDbtp && std::isfinite(measured.truePeakDbtp) &&
            measured.truePeakDbtp + gainDb > *settings.truePeakDbtp)
        {
            gainDb = *settings.truePeakDbtp - measured.truePeakDbtp;
            result.gainSetBy = "ceiling";
            if (settings.loudnessLufs && std::isfinite(measured.integratedLufs))
                result.messages.add("kestrune-render: " + outputName + ": the " +
                                    juce::String(*settings.truePeakDbtp, 1) +
                                    " dBTP ceiling sets the gain (" + signedDb(gainDb) +
                                    " dB): " + juce::String(measured.integratedLufs + gainDb, 1) +
                                    " LUFS instead of " + juce::String(*settings.loudnessLufs, 1));
        }
        result.loudnessGainDb = gainDb;

        const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
        spill->rewind();
        std::vector<float> frames(static_cast<size_t>(blockSize * numChannels));
        for (juce::int64 done = 0; done < *length;)
        {
            const auto values = spill->read(frames);
            const int count = static_cast<int>(values / static_cast<size_t>(numChannels));
            if (count == 0)
                throw RenderFailure(ExitCode::output, outputName,
                                    "the loudness pass's temporary file ended early");
            block.setSize(numChannels, count, false, false, true);
            for (int i = 0; i < count; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    block.setSample(ch, i, frames[static_cast<size_t>(i * numChannels + ch)] * gain);
            deliver(block, 0, count);
            done += count;
            task.samplesDone.store(leadIn + *length + compensation + done);
        }
    }

    if (!result.integerOutput)
        result.clippedSamples = 0;

    // The writer completes the file's header as it closes, so it must go before the commit.
    writer.close();
    outputFile.commit();

    if (result.inputAnalysis)
        result.inputAnalysis->finish();
    if (result.outputAnalysis)
        result.outputAnalysis->finish();
    if (inputMeter)
        result.inputLoudness = inputMeter->figures();
    if (outputMeter)
        result.outputLoudness = outputMeter->figures();

    // Processing and writing only: the real-time factor in the report should not include drawing.
    result.renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (!task.plot.empty())
        RenderPlot::write(result, task.plot, settings.noClobber);
    return result;
}
