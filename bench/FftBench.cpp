#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <vector>

// The voice engine's transform pair, a 2048-point real forward and inverse: the framework's FFT
// as this build configures it (on FFTW, in place, planned by estimate), single-precision FFTW
// planned by measurement, and the engine's own RealFft (on FFTW, out of place, planned by
// estimate). Every round trip returns the input, so the loops can run on without refilling.

namespace
{
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder;

std::vector<float> testFrame()
{
    std::vector<float> frame(fftSize);
    juce::Random random(7);
    for (auto& x : frame)
        x = random.nextFloat() * 2.0f - 1.0f;
    return frame;
}

void juceRealForwardInverse(benchmark::State& state)
{
    juce::dsp::FFT fft(fftOrder);
    // The framework's real transforms work in place on 2N floats.
    std::vector<float> buffer(2 * fftSize, 0.0f);
    const auto frame = testFrame();
    std::copy(frame.begin(), frame.end(), buffer.begin());

    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform(buffer.data(), false);
        fft.performRealOnlyInverseTransform(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void fftwRealForwardInverse(benchmark::State& state)
{
    // Plans measured once, as a prepare() would; execution then needs no allocation. The complex
    // half-spectrum is interleaved re, im: the same layout the engine reads.
    auto* real = fftwf_alloc_real(fftSize);
    auto* spectrum = fftwf_alloc_complex(fftSize / 2 + 1);
    const auto forward = fftwf_plan_dft_r2c_1d(fftSize, real, spectrum, FFTW_MEASURE);
    const auto inverse = fftwf_plan_dft_c2r_1d(fftSize, spectrum, real, FFTW_MEASURE);
    const auto frame = testFrame();
    std::copy(frame.begin(), frame.end(), real);
    constexpr float scale = 1.0f / fftSize; // FFTW's inverse is unscaled

    for (auto _ : state)
    {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        for (int i = 0; i < fftSize; ++i)
            real[i] *= scale;
        benchmark::DoNotOptimize(real);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());

    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(spectrum);
    fftwf_free(real);
}

void engineRealForwardInverse(benchmark::State& state)
{
    RealFft fft(fftOrder);
    const auto frame = testFrame();
    std::copy(frame.begin(), frame.end(), fft.timeData());
    constexpr float scale = 1.0f / fftSize; // as the engine scales its inverse
    float* real = fft.timeData();

    for (auto _ : state)
    {
        fft.forward();
        fft.inverse();
        for (int i = 0; i < fftSize; ++i)
            real[i] *= scale;
        benchmark::DoNotOptimize(real);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(juceRealForwardInverse);
BENCHMARK(fftwRealForwardInverse);
BENCHMARK(engineRealForwardInverse);
