#include "dsp/PvSharedKernels.h"
#include "dsp/PvSharedProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// Four seconds of a sung 220 Hz vowel (a few harmonics, slow vibrato, a little breath noise),
// computed once so that the timed loop only copies blocks out of it.
const std::vector<float>& vowel()
{
    static const std::vector<float> signal = []
    {
        std::vector<float> s(static_cast<size_t>(4 * sampleRate));
        juce::Random random(1);
        double phase = 0.0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 * (1.0 + 0.01 * std::sin(2.0 * 5.5 * t)) /
                     sampleRate;
            s[i] = static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) +
                                      0.08 * std::sin(3.0 * phase)) +
                   0.01f * (random.nextFloat() - 0.5f);
        }
        return s;
    }();
    return signal;
}

// processRegion with one or two sounding voices, as a share of one core at 48 kHz. Frames run
// every 256 samples, so small blocks carry the frame cost only every few calls: the figure is the
// average over many blocks. The third argument picks the per-bin maths: 0 scalar (the C library),
// 1 SSE2, 2 AVX2 (both SLEEF), 3 whatever this processor runs fastest, as the product does.
void voiceEngineCost(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const int numVoices = static_cast<int>(state.range(1));
    using Kernel = simd::Level;
    const Kernel kernels[] = {Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::automatic};
    const Kernel kernel = kernels[state.range(2)];
    if (!pvkernels::levels.isAvailable(kernel))
    {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }

    PvSharedProcessor engine;
    engine.prepare(sampleRate, blockSize);
    engine.kernels = &pvkernels::levels.pick(kernel);
    std::vector<HarmonyVoice> voices(2);
    const float shifts[] = {0.37f, -3.0f};
    for (int v = 0; v < 2; ++v)
    {
        voices[(size_t)v].prepare(sampleRate);
        if (v < numVoices)
        {
            voices[(size_t)v].startVoice(57);
            voices[(size_t)v].semitones = shifts[v];
            engine.resetVoiceState(v);
        }
    }

    const auto& signal = vowel();
    juce::AudioBuffer<float> input(1, blockSize);
    juce::AudioBuffer<float> output(2, blockSize);
    size_t pos = 0;
    const juce::ScopedNoDenormals noDenormals; // as in the block driver

    for (auto _ : state)
    {
        if (pos + static_cast<size_t>(blockSize) > signal.size())
            pos = 0;
        input.copyFrom(0, 0, signal.data() + pos, blockSize);
        pos += static_cast<size_t>(blockSize);
        output.clear();

        engine.processRegion(input, output, voices, blockSize);
        benchmark::DoNotOptimize(output.getReadPointer(0));
    }

    state.counters["core%"] =
        benchmark::Counter(blockSize / (100.0 * sampleRate),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(voiceEngineCost)
    ->ArgNames({"block", "voices", "kernel"})
    ->ArgsProduct({{32, 64, 512, 2048}, {1}, {0, 1, 2, 3}})
    ->ArgsProduct({{512}, {2}, {0, 3}});
