#include "YinPitchDetector.h"

#include <algorithm>
#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_YIN_X86_KERNELS 1
#include <immintrin.h>
#else
#define KESTRUNE_YIN_X86_KERNELS 0
#endif

namespace
{
constexpr double windowSeconds = 25.0 * 0.001;
constexpr int minimumWindowSamples = 512;
constexpr int maximumWindowSamples = 4096;
constexpr double silenceRms = 0.001;
constexpr double lowestPitchHz = 50.0;
constexpr double highestPitchHz = 2000.0;
constexpr double absoluteThreshold = 0.1;
constexpr double fallbackThreshold = 0.2;
constexpr double refinementGuard = 1.0e-9;

bool isReportable(float hz) noexcept
{
    return hz >= (float)lowestPitchHz && hz <= (float)highestPitchHz;
}

// The exact square of a float difference: a 24-bit significand squared fits the 53 bits of a
// double, so mul + add and a fused multiply-add give the same sum in every kernel below.
inline double squaredDifference(float a, float b) noexcept
{
    const auto d = static_cast<double>(a - b);
    return d * d;
}

// Four lags at a time, each summed in ascending j like the textbook loop: the four independent
// chains keep the adder busy without changing any lag's result.
void differenceScalar(const float* x, int count, int maxLag, float* out) noexcept
{
    int tau = 1;
    for (; tau + 3 <= maxLag; tau += 4)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        const int allLanes = std::max(0, count - (tau + 3));
        for (int j = 0; j < allLanes; ++j)
        {
            const float a = x[j];
            s0 += squaredDifference(a, x[j + tau]);
            s1 += squaredDifference(a, x[j + tau + 1]);
            s2 += squaredDifference(a, x[j + tau + 2]);
            s3 += squaredDifference(a, x[j + tau + 3]);
        }
        for (int j = allLanes; j < count - tau; ++j)
            s0 += squaredDifference(x[j], x[j + tau]);
        for (int j = allLanes; j < count - tau - 1; ++j)
            s1 += squaredDifference(x[j], x[j + tau + 1]);
        for (int j = allLanes; j < count - tau - 2; ++j)
            s2 += squaredDifference(x[j], x[j + tau + 2]);
        out[tau] = static_cast<float>(s0);
        out[tau + 1] = static_cast<float>(s1);
        out[tau + 2] = static_cast<float>(s2);
        out[tau + 3] = static_cast<float>(s3);
    }

    for (; tau <= maxLag; ++tau)
    {
        double s = 0.0;
        for (int j = 0; j < count - tau; ++j)
            s += squaredDifference(x[j], x[j + tau]);
        out[tau] = static_cast<float>(s);
    }
}

#if KESTRUNE_YIN_X86_KERNELS

// The vector kernels put consecutive lags in the lanes rather than consecutive j: every lane then
// still adds its terms in ascending j, which keeps them identical to the scalar kernel, and no
// horizontal sums are needed. The last few j of a block of lags reach past the end of the frame
// for the higher lanes; masked loads keep those reads inside the frame and the masked-off
// differences are zero, which leaves the sums untouched.

__attribute__((target("avx2,fma"))) void differenceAvx2(const float* x, int count, int maxLag,
                                                        float* out) noexcept
{
    constexpr int lanes = 16;
    const __m256i laneIndexLow = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndexHigh = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        __m256d acc0 = _mm256_setzero_pd();
        __m256d acc1 = _mm256_setzero_pd();
        __m256d acc2 = _mm256_setzero_pd();
        __m256d acc3 = _mm256_setzero_pd();

        const int end = count - tau0;                        // lane 0 runs j < end
        const int allLanes = std::max(0, end - (lanes - 1)); // every lane runs j < allLanes

        int j = 0;
        for (; j < allLanes; ++j)
        {
            const __m256 a = _mm256_broadcast_ss(x + j);
            const float* b = x + j + tau0;
            const __m256 d0 = _mm256_sub_ps(a, _mm256_loadu_ps(b));
            const __m256 d1 = _mm256_sub_ps(a, _mm256_loadu_ps(b + 8));
            const __m256d e0 = _mm256_cvtps_pd(_mm256_castps256_ps128(d0));
            const __m256d e1 = _mm256_cvtps_pd(_mm256_extractf128_ps(d0, 1));
            const __m256d e2 = _mm256_cvtps_pd(_mm256_castps256_ps128(d1));
            const __m256d e3 = _mm256_cvtps_pd(_mm256_extractf128_ps(d1, 1));
            acc0 = _mm256_fmadd_pd(e0, e0, acc0);
            acc1 = _mm256_fmadd_pd(e1, e1, acc1);
            acc2 = _mm256_fmadd_pd(e2, e2, acc2);
            acc3 = _mm256_fmadd_pd(e3, e3, acc3);
        }

        for (; j < end; ++j)
        {
            // Lane k still has a term while k < end - j.
            const __m256i remaining = _mm256_set1_epi32(end - j);
            const __m256i mask0 = _mm256_cmpgt_epi32(remaining, laneIndexLow);
            const __m256i mask1 = _mm256_cmpgt_epi32(remaining, laneIndexHigh);
            const __m256 a = _mm256_broadcast_ss(x + j);
            const float* b = x + j + tau0;
            const __m256 d0 =
                _mm256_and_ps(_mm256_sub_ps(a, _mm256_maskload_ps(b, mask0)), _mm256_castsi256_ps(mask0));
            const __m256 d1 =
                _mm256_and_ps(_mm256_sub_ps(a, _mm256_maskload_ps(b + 8, mask1)), _mm256_castsi256_ps(mask1));
            const __m256d e0 = _mm256_cvtps_pd(_mm256_castps256_ps128(d0));
            const __m256d e1 = _mm256_cvtps_pd(_mm256_extractf128_ps(d0, 1));
            const __m256d e2 = _mm256_cvtps_pd(_mm256_castps256_ps128(d1));
            const __m256d e3 = _mm256_cvtps_pd(_mm256_extractf128_ps(d1, 1));
            acc0 = _mm256_fmadd_pd(e0, e0, acc0);
            acc1 = _mm256_fmadd_pd(e1, e1, acc1);
            acc2 = _mm256_fmadd_pd(e2, e2, acc2);
            acc3 = _mm256_fmadd_pd(e3, e3, acc3);
        }

        alignas(32) double sums[lanes];
        _mm256_store_pd(sums, acc0);
        _mm256_store_pd(sums + 4, acc1);
        _mm256_store_pd(sums + 8, acc2);
        _mm256_store_pd(sums + 12, acc3);
        const int used = std::min(lanes, maxLag - tau0 + 1);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = static_cast<float>(sums[k]);
    }
}

__attribute__((target("avx512f"))) inline __m512d widenLow(__m512 v) noexcept
{
    return _mm512_cvtps_pd(_mm512_castps512_ps256(v));
}

__attribute__((target("avx512f"))) inline __m512d widenHigh(__m512 v) noexcept
{
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

__attribute__((target("avx512f"))) void differenceAvx512(const float* x, int count, int maxLag,
                                                         float* out) noexcept
{
    constexpr int lanes = 32;

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        __m512d acc0 = _mm512_setzero_pd();
        __m512d acc1 = _mm512_setzero_pd();
        __m512d acc2 = _mm512_setzero_pd();
        __m512d acc3 = _mm512_setzero_pd();

        const int end = count - tau0;
        const int allLanes = std::max(0, end - (lanes - 1));

        int j = 0;
        for (; j < allLanes; ++j)
        {
            // Differences in 8-float registers widen straight into 8 doubles: the widening is
            // the bottleneck, and this way it needs no extra shuffle to reach the upper half.
            const __m256 a = _mm256_broadcast_ss(x + j);
            const float* b = x + j + tau0;
            const __m512d e0 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b)));
            const __m512d e1 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 8)));
            const __m512d e2 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 16)));
            const __m512d e3 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 24)));
            acc0 = _mm512_fmadd_pd(e0, e0, acc0);
            acc1 = _mm512_fmadd_pd(e1, e1, acc1);
            acc2 = _mm512_fmadd_pd(e2, e2, acc2);
            acc3 = _mm512_fmadd_pd(e3, e3, acc3);
        }

        for (; j < end; ++j)
        {
            const int remaining = end - j; // below 32 here
            const auto mask0 = static_cast<__mmask16>(remaining >= 16 ? 0xffffu : (1u << remaining) - 1u);
            const auto mask1 = static_cast<__mmask16>(remaining >= 16 ? (1u << (remaining - 16)) - 1u : 0u);
            const __m512 a = _mm512_set1_ps(x[j]);
            const float* b = x + j + tau0;
            const __m512 d0 = _mm512_maskz_sub_ps(mask0, a, _mm512_maskz_loadu_ps(mask0, b));
            const __m512 d1 = _mm512_maskz_sub_ps(mask1, a, _mm512_maskz_loadu_ps(mask1, b + 16));
            const __m512d e0 = widenLow(d0);
            const __m512d e1 = widenHigh(d0);
            const __m512d e2 = widenLow(d1);
            const __m512d e3 = widenHigh(d1);
            acc0 = _mm512_fmadd_pd(e0, e0, acc0);
            acc1 = _mm512_fmadd_pd(e1, e1, acc1);
            acc2 = _mm512_fmadd_pd(e2, e2, acc2);
            acc3 = _mm512_fmadd_pd(e3, e3, acc3);
        }

        alignas(64) double sums[lanes];
        _mm512_store_pd(sums, acc0);
        _mm512_store_pd(sums + 8, acc1);
        _mm512_store_pd(sums + 16, acc2);
        _mm512_store_pd(sums + 24, acc3);
        const int used = std::min(lanes, maxLag - tau0 + 1);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = static_cast<float>(sums[k]);
    }
}

#endif
} // namespace

bool YinPitchDetector::isKernelAvailable(DifferenceKernel kernel) noexcept
{
    switch (kernel)
    {
        case DifferenceKernel::automatic:
        case DifferenceKernel::scalar:
            return true;
#if KESTRUNE_YIN_X86_KERNELS
        // The runtime reads the CPU's feature bits once at start-up; these are plain loads.
        case DifferenceKernel::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case DifferenceKernel::avx512:
            return __builtin_cpu_supports("avx512f");
#else
        case DifferenceKernel::avx2:
        case DifferenceKernel::avx512:
            return false;
#endif
    }
    return false;
}

YinPitchDetector::DifferenceKernel YinPitchDetector::resolveKernel(DifferenceKernel requested) noexcept
{
    if (requested == DifferenceKernel::automatic)
        requested = DifferenceKernel::avx512;
    if (requested == DifferenceKernel::avx512 && !isKernelAvailable(DifferenceKernel::avx512))
        requested = DifferenceKernel::avx2;
    if (requested == DifferenceKernel::avx2 && !isKernelAvailable(DifferenceKernel::avx2))
        requested = DifferenceKernel::scalar;
    return requested;
}

void YinPitchDetector::computeDifference(const float* x, int count, int maxLag, float* out,
                                         DifferenceKernel kernel) noexcept
{
    if (maxLag < 0)
        return;
    out[0] = 0.0f;

    // Lags that leave no pair of samples have an empty sum.
    const int lastLagWithTerms = std::min(maxLag, count - 1);
    for (int tau = std::max(1, lastLagWithTerms + 1); tau <= maxLag; ++tau)
        out[tau] = 0.0f;
    if (lastLagWithTerms < 1)
        return;

#if KESTRUNE_YIN_X86_KERNELS
    const auto chosen = resolveKernel(kernel);
    if (chosen == DifferenceKernel::avx512)
    {
        differenceAvx512(x, count, lastLagWithTerms, out);
        return;
    }
    if (chosen == DifferenceKernel::avx2)
    {
        differenceAvx2(x, count, lastLagWithTerms, out);
        return;
    }
#else
    static_cast<void>(kernel);
#endif
    differenceScalar(x, count, lastLagWithTerms, out);
}

int YinPitchDetector::minimumLag(double rateHz) noexcept
{
    return static_cast<int>(std::floor(rateHz / highestPitchHz));
}

int YinPitchDetector::maximumLag(double rateHz, int count) noexcept
{
    return std::min(static_cast<int>(std::floor(rateHz / lowestPitchHz)), count / 2);
}

void YinPitchDetector::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;

    // Halves round away from zero (44.1 kHz gives 1103, not 1102); the cap bounds the cost of the
    // difference function at high rates, the floor keeps low rates able to see 50 Hz.
    double length = std::min(std::round(windowSeconds * sampleRate), (double)maximumWindowSamples);
    if (!(length >= minimumWindowSamples))
        length = minimumWindowSamples;
    windowSize = static_cast<int32_t>(length);

    const auto w = static_cast<size_t>(windowSize);
    difference.assign(w + 1, 0.0f);
    normalisedDifference.assign(w + 1, 0.0f);
    ring.assign(w, 0.0f);
    frame.assign(w, 0.0f);
    work.assign(w, 0.0f);

    // Symmetric Hann, in float to match the rest of the frame arithmetic.
    window.resize(w);
    const auto denominator = static_cast<float>(windowSize - 1);
    for (size_t i = 0; i < w; ++i)
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 6.2831855f / denominator);

    ringWrite = 0;
    ringFill = 0;
    lastPitch = 0.0f;
}

void YinPitchDetector::track(const float* samples, int numSamples) noexcept
{
    const auto w = static_cast<int32_t>(ring.size());
    if (w == 0 || w != windowSize)
        return; // not prepared

    for (int i = 0; i < numSamples; ++i)
    {
        ring[(size_t)ringWrite] = samples[i];
        if (ringFill < w)
            ++ringFill;
        ringWrite = (ringWrite + 1) % w;
    }

    if (ringFill < w)
        return;

    // Oldest sample first: the ring's write position holds the oldest one.
    const auto split = static_cast<size_t>(w - ringWrite);
    std::copy(ring.begin() + ringWrite, ring.end(), frame.begin());
    std::copy(ring.begin(), ring.begin() + ringWrite, frame.begin() + (std::ptrdiff_t)split);

    const float hz = computeYin(frame.data(), w);
    if (isReportable(hz))
        lastPitch = hz;
}

float YinPitchDetector::computeYin(const float* frameToAnalyse, int count) noexcept
{
    return computeYin(frameToAnalyse, count, DifferenceKernel::automatic);
}

float YinPitchDetector::computeYin(const float* frameToAnalyse, int count, DifferenceKernel kernel) noexcept
{
    // The buffers hold W samples; a longer frame is cut to its first W.
    const int n = std::min(count, static_cast<int>(std::min(work.size(), window.size())));
    if (n <= 0)
        return 0.0f;

    // Mean removal. Sums run in double so that long frames lose nothing to rounding.
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(frameToAnalyse[i]);
    const auto mean = static_cast<float>(sum / n);

    // The silence gate judges the windowed frame, so a voice that only starts or ends at the
    // frame's edges does not open it. The difference function compares the frame with itself
    // unwindowed: a window would make every lagged copy a differently scaled signal, which
    // reads pitches sharp (1.6 % at 215 Hz) and, for lags above about 5 ms, keeps the
    // normalised difference above the acceptance limit, so voices below about 200 Hz would
    // never be followed.
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float centred = frameToAnalyse[i] - mean;
        const float windowed = centred * window[(size_t)i];
        work[(size_t)i] = centred;
        energy += static_cast<double>(windowed) * static_cast<double>(windowed);
    }

    if (std::sqrt(energy / n) < silenceRms)
        return 0.0f;

    const int minLag = minimumLag(sampleRate);
    const int maxLag = maximumLag(sampleRate, n);
    if (maxLag <= minLag)
        return 0.0f;

    // Difference function, summed directly: the vector kernels make it cheap enough at these
    // sizes and keep its rounding independent of any FFT size.
    float* d = difference.data();
    computeDifference(work.data(), n, maxLag, d, kernel);

    // Cumulative mean normalised difference: divides out the energy trend so that one threshold
    // works at every lag.
    float* dn = normalisedDifference.data();
    dn[0] = 1.0f;
    double running = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        running += static_cast<double>(d[tau]);
        dn[tau] = running > 0.0
                      ? static_cast<float>(static_cast<double>(d[tau] * static_cast<float>(tau)) / running)
                      : 1.0f;
    }

    // Absolute threshold: the first dip below it, followed down to its bottom. That prefers the
    // true period over its multiples, whose dips are often a little deeper.
    int estimate = -1;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (static_cast<double>(dn[tau]) < absoluteThreshold)
        {
            estimate = tau;
            while (estimate < maxLag && dn[estimate + 1] < dn[estimate])
                ++estimate;
            break;
        }
    }

    // No clear dip: accept the deepest one only if it is still fairly periodic.
    if (estimate < 0)
    {
        float best = 1.0f;
        for (int tau = minLag; tau <= maxLag; ++tau)
        {
            if (dn[tau] < best)
            {
                best = dn[tau];
                estimate = tau;
            }
        }
        if (estimate < 0 || !(static_cast<double>(best) < fallbackThreshold))
            return 0.0f;
    }

    // Parabolic refinement between lags.
    auto refinedLag = static_cast<float>(estimate);
    if (estimate >= 2 && estimate < maxLag)
    {
        const float a = dn[estimate - 1];
        const float b = dn[estimate];
        const float c = dn[estimate + 1];
        const float den = 2.0f * (a - 2.0f * b + c);
        if (std::abs(static_cast<double>(den)) > refinementGuard)
            refinedLag = static_cast<float>(estimate) + (a - c) / den;
    }

    const auto hz = static_cast<float>(sampleRate / static_cast<double>(refinedLag));
    return isReportable(hz) ? hz : 0.0f;
}
