#include "BenchSignals.h"
#include "processor/DeEsser.h"
#include "processor/MultibandCompressor.h"
#include "processor/PluginProcessor.h"
#include "processor/TopStage.h"
#include "reference/PlainStages.h"

#include <benchmark/benchmark.h>

#include <type_traits>
#include <vector>

namespace
{
// Share of one core: processing time over the audio's real-time duration, in percent.
benchmark::Counter coreShare(int blockSize, double sampleRate)
{
    return benchmark::Counter(blockSize / (100.0 * sampleRate),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The whole processBlock, stereo, on a vocal-like signal with deess, comp and unison at 0.5.
// Arguments: block size, sample rate.
void processBlockCost(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const auto sampleRate = static_cast<double>(state.range(1));

    KestruneAudioProcessor processor(false);
    processor.prepareToPlay(sampleRate, blockSize);
    for (const auto* id : {ParameterIds::deess, ParameterIds::comp, ParameterIds::unison})
        processor.parameterTree.getParameter(id)->setValueNotifyingHost(0.5f);

    // Generated once, so the timed loop holds nothing but the copy a host would make.
    const int loopLength = static_cast<int>(sampleRate) * 4 / blockSize * blockSize;
    const auto voice = benchsignals::vocalLike(sampleRate, loopLength);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, voice.data() + position, blockSize);
        position = (position + blockSize) % loopLength;

        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    state.counters["core%"] = coreShare(blockSize, sampleRate);
}

// The compressor's plain path, under the name the template calls.
struct CompressorBench : MultibandCompressor
{
    double processPerSample(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount)
    {
        return plainstages::compress(*this, buffer, numOutputChannels, n, amount);
    }
};

// TopStage::process returns nothing; this gives it the same shape as the other two.
struct TopStageBench : TopStage
{
    int process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept
    {
        TopStage::process(buffer, numOutputChannels, n, amount);
        return 0;
    }
};

// The de-esser adds its meter to sums; this gives it the shape of the compressor.
struct DeEsserBench : DeEsser
{
    double process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept
    {
        DeEsser::ReductionSums sums{};
        DeEsser::process(buffer, numOutputChannels, n, amount, sums);
        return meterDb(sums, n);
    }
    double processPerSample(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                            float amount) noexcept
    {
        DeEsser::ReductionSums sums{};
        plainstages::deEss(*this, buffer, numOutputChannels, n, amount, sums);
        return meterDb(sums, n);
    }
};

// One stage of the vocal processor on its own, stereo at 48 kHz, setting 0.5. Arguments: block
// size and, where a stage has both, 0 for its plain per-sample path or 1 for its vector path.
template <typename Stage>
void stageCost(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    constexpr double sampleRate = 48000.0;

    Stage stage;
    if constexpr (std::is_same_v<Stage, CompressorBench>)
        stage.prepare(sampleRate, 2, blockSize);
    else
        stage.prepare(sampleRate);

    const int loopLength = static_cast<int>(sampleRate) * 2 / blockSize * blockSize;
    const auto voice = benchsignals::vocalLike(sampleRate, loopLength);
    juce::AudioBuffer<float> buffer(2, blockSize);
    int position = 0;
    // As in processBlock: the chain always runs with denormals flushed to zero.
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, voice.data() + position, blockSize);
        position = (position + blockSize) % loopLength;

        double result = 0.0;
        if constexpr (std::is_same_v<Stage, TopStageBench>)
            result = stage.process(buffer, 2, blockSize, 0.5f);
        else if (state.range(1) == 0)
            result = stage.processPerSample(buffer, 2, blockSize, 0.5f);
        else
            result = stage.process(buffer, 2, blockSize, 0.5f);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    state.counters["core%"] = coreShare(blockSize, sampleRate);
}

void deEsserCost(benchmark::State& state)
{
    stageCost<DeEsserBench>(state);
}
void compressorCost(benchmark::State& state)
{
    stageCost<CompressorBench>(state);
}
void topStageCost(benchmark::State& state)
{
    stageCost<TopStageBench>(state);
}
} // namespace

BENCHMARK(processBlockCost)
    ->ArgNames({"block", "fs"})
    ->ArgsProduct({{32, 64, 128, 512, 2048}, {44100, 48000, 96000}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(deEsserCost)
    ->ArgNames({"block", "vector"})
    ->ArgsProduct({{64, 512}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(compressorCost)
    ->ArgNames({"block", "vector"})
    ->ArgsProduct({{64, 512}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(topStageCost)->ArgName("block")->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
