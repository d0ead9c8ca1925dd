#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// The whole processBlock at 48 kHz stereo on a vocal-like signal, as a share of one core.
void processBlockCost(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    constexpr double sampleRate = 48000.0;

    KestruneAudioProcessor processor(false);
    processor.prepareToPlay(sampleRate, blockSize);
    for (const auto* id : {ParameterIds::deess, ParameterIds::comp, ParameterIds::unison})
        processor.parameterTree.getParameter(id)->setValueNotifyingHost(0.5f);

    // A sung 220 Hz vowel: a few harmonics with a slow vibrato, plus a little breath noise.
    // Generated once, so the timed loop holds nothing but the copy a host would make.
    const int loopLength = static_cast<int>(sampleRate) * 4 / blockSize * blockSize;
    std::vector<float> voice(static_cast<size_t>(loopLength));
    juce::Random random(1);
    double phase = 0.0;
    for (int i = 0; i < loopLength; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        phase += 2.0 * juce::MathConstants<double>::pi * 220.0 * (1.0 + 0.01 * std::sin(2.0 * 5.5 * t)) /
                 sampleRate;
        voice[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) +
                               0.08 * std::sin(3.0 * phase)) +
            0.01f * (random.nextFloat() - 0.5f);
    }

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

    // Share of one core: processing time over the audio's real-time duration.
    state.counters["core%"] =
        benchmark::Counter(blockSize / (100.0 * sampleRate),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(processBlockCost)->Arg(32)->Arg(64)->Arg(128)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
