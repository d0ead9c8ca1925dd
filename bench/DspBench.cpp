#include "dsp/MultibandFilter.h"
#include "dsp/YinPitchDetector.h"
#include "reference/DirectPitchTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
using Kernel = YinPitchDetector::DifferenceKernel;

// Share of one core for work done once per block of blockSize samples: time per iteration over
// the block's real-time duration, in percent.
// The benchmarks' second argument: 0 scalar, 1 AVX2, 2 AVX-512.
Kernel kernelArgument(const benchmark::State& state)
{
    const Kernel kernels[] = {Kernel::scalar, Kernel::avx2, Kernel::avx512};
    return kernels[state.range(1)];
}

benchmark::Counter coreShare(int blockSize, double sampleRate)
{
    return benchmark::Counter(blockSize / (100.0 * sampleRate),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A sung vowel: a 220 Hz tone with a few harmonics and a little breath noise.
std::vector<float> voiceLike(double sampleRate, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> breath(-0.005f, 0.005f);
    std::vector<float> x(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
    {
        const double p = 2.0 * pi * 220.0 * n / sampleRate;
        x[static_cast<size_t>(n)] =
            static_cast<float>(0.3 * std::sin(p) + 0.15 * std::sin(2.0 * p) + 0.08 * std::sin(3.0 * p)) +
            breath(rng);
    }
    return x;
}

// One analysis, as the detector runs it once per block. Arguments: sample rate, kernel (0 scalar,
// 1 AVX2, 2 AVX-512). The share of one core is given for the blocks of 64 and 512 samples that
// trigger one analysis each.
void computeYinCost(benchmark::State& state)
{
    const double sampleRate = static_cast<double>(state.range(0));
    const Kernel kernel = kernelArgument(state);
    if (!YinPitchDetector::isKernelAvailable(kernel))
    {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }

    YinPitchDetector detector;
    detector.prepare(sampleRate);
    const auto frame = voiceLike(sampleRate, detector.windowSize, 1);

    for (auto _ : state)
    {
        const float hz = detector.computeYin(frame.data(), detector.windowSize, kernel);
        benchmark::DoNotOptimize(hz);
    }

    state.counters["core%@64"] = coreShare(64, sampleRate);
    state.counters["core%@512"] = coreShare(512, sampleRate);
}

// The difference function alone over the frame the detector analyses (W samples, lags up to
// W / 2): the part the kernels speed up, to set against the whole analysis above.
void differenceCost(benchmark::State& state)
{
    const double sampleRate = static_cast<double>(state.range(0));
    const Kernel kernel = kernelArgument(state);
    if (!YinPitchDetector::isKernelAvailable(kernel))
    {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }

    YinPitchDetector detector;
    detector.prepare(sampleRate);
    const int count = detector.windowSize;
    const int maxLag = YinPitchDetector::maximumLag(sampleRate, count);
    const auto frame = voiceLike(sampleRate, count, 3);
    std::vector<float> out(static_cast<size_t>(maxLag) + 1);

    for (auto _ : state)
    {
        YinPitchDetector::computeDifference(frame.data(), count, maxLag, out.data(), kernel);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }

    // Pairs of samples compared per second.
    const double pairs = static_cast<double>(maxLag) * count - 0.5 * maxLag * (maxLag + 1.0);
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}

// What the unison stage pays per block for pitch: track() over a long vocal-like signal, with
// the difference function kept from block to block (mode 1) or summed afresh every block (mode
// 0). Arguments: block size, sample rate, mode.
void trackCost(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const auto sampleRate = static_cast<double>(state.range(1));

    YinPitchDetector detector;
    DirectPitchTracker direct;
    detector.prepare(sampleRate);
    direct.prepare(sampleRate);
    const bool incremental = state.range(2) != 0;
    const int length = static_cast<int>(sampleRate) * 2 / blockSize * blockSize;
    const auto signal = voiceLike(sampleRate, length, 4);

    int position = 0;
    for (auto _ : state)
    {
        if (incremental)
            detector.track(signal.data() + position, blockSize);
        else
            direct.track(signal.data() + position, blockSize);
        position = (position + blockSize) % length;
        benchmark::DoNotOptimize(detector.lastPitch);
        benchmark::DoNotOptimize(direct.lastPitch);
    }

    state.counters["core%"] = coreShare(blockSize, sampleRate);
}

// The five-band split of a stereo block at 44.1 kHz in steady state (the first glide already
// run out), as the multiband compressor calls it once per block.
void processSplitCost(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    constexpr double sampleRate = 44100.0;

    MultibandFilter splitter;
    splitter.prepare(sampleRate, 2, blockSize);
    splitter.setSmoothingMs(8.0);
    splitter.setCrossovers(80.0, 324.0, 1262.0, 5024.0);

    const auto signal = voiceLike(sampleRate, blockSize, 2);
    juce::AudioBuffer<float> input(2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        std::copy(signal.begin(), signal.end(), input.getWritePointer(ch));
    std::array<juce::AudioBuffer<float>, 5> bands;
    for (auto& b : bands)
        b.setSize(2, blockSize);

    auto split = [&] { splitter.processSplit(input, bands[0], bands[1], bands[2], bands[3], bands[4]); };
    for (int warmUp = 0; warmUp * blockSize < 2048; ++warmUp)
        split();

    for (auto _ : state)
    {
        split();
        benchmark::DoNotOptimize(bands[4].getReadPointer(1));
    }

    state.counters["core%"] = coreShare(blockSize, sampleRate);
}
} // namespace

BENCHMARK(computeYinCost)
    ->ArgNames({"fs", "kernel"})
    ->ArgsProduct({{44100, 48000, 96000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(differenceCost)
    ->ArgNames({"fs", "kernel"})
    ->ArgsProduct({{44100, 48000, 96000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(trackCost)
    ->ArgNames({"block", "fs", "incremental"})
    ->ArgsProduct({{32, 64, 128, 256, 360, 512}, {48000}, {0, 1}})
    ->ArgsProduct({{32, 64, 512}, {44100, 96000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(processSplitCost)->ArgName("block")->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
