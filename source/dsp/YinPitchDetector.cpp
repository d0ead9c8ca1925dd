#include "YinPitchDetector.h"

#include "dsp/VectorMath.h"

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
#if KESTRUNE_YIN_X86_KERNELS
constexpr simd::LevelSet implementedKernels =
    simd::levelBit(simd::Level::avx2) | simd::levelBit(simd::Level::avx512);
#else
constexpr simd::LevelSet implementedKernels = 0;
#endif
} // namespace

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

// Samples beyond this magnitude (and non-finite ones) are not fed to the running sums: the
// difference of two of them could overflow single precision, and an infinity or NaN, once added,
// could never be subtracted again. While one is in the window every block is summed afresh.
constexpr float largestUsableSample = 1.0e18f;

// The running sums carry rounding errors of up to about 2 W x 2^-53 of the largest sums they
// have held since they were last summed afresh, at most 4 W peak^2 for the loudest sample peak.
// Once the window's mean square has fallen more than this factor (36 dB) below peak^2, they are
// summed afresh, which keeps that error below 2^-26 of a typical lag's sum (2 W x mean square),
// a quarter of a float step.
constexpr double rangeGuard = 4096.0;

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
template <typename Out>
void differenceScalar(const float* x, int count, int maxLag, Out* out) noexcept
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
        out[tau] = static_cast<Out>(s0);
        out[tau + 1] = static_cast<Out>(s1);
        out[tau + 2] = static_cast<Out>(s2);
        out[tau + 3] = static_cast<Out>(s3);
    }

    for (; tau <= maxLag; ++tau)
    {
        double s = 0.0;
        for (int j = 0; j < count - tau; ++j)
            s += squaredDifference(x[j], x[j + tau]);
        out[tau] = static_cast<Out>(s);
    }
}

// The leading pairs of every lag (the same j range for all lags), four lags at a time.
void leadingPairsScalar(const float* x, int count, int maxLag, double* out) noexcept
{
    int tau = 1;
    for (; tau + 3 <= maxLag; tau += 4)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int j = 0; j < count; ++j)
        {
            const float a = x[j];
            s0 += squaredDifference(a, x[j + tau]);
            s1 += squaredDifference(a, x[j + tau + 1]);
            s2 += squaredDifference(a, x[j + tau + 2]);
            s3 += squaredDifference(a, x[j + tau + 3]);
        }
        out[tau] = s0;
        out[tau + 1] = s1;
        out[tau + 2] = s2;
        out[tau + 3] = s3;
    }

    for (; tau <= maxLag; ++tau)
    {
        double s = 0.0;
        for (int j = 0; j < count; ++j)
            s += squaredDifference(x[j], x[j + tau]);
        out[tau] = s;
    }
}

#if KESTRUNE_YIN_X86_KERNELS

// The vector kernels put consecutive lags in the lanes rather than consecutive j: every lane then
// still adds its terms in ascending j, which keeps them identical to the scalar kernel, and no
// horizontal sums are needed. The last few j of a block of lags reach past the end of the frame
// for the higher lanes; masked loads keep those reads inside the frame and the masked-off
// differences are zero, which leaves the sums untouched.

// Squared differences of 16 lags summed in double: four accumulators of four lanes each. Every
// kernel below adds through here, so they all round alike.
struct SquaresAvx2
{
    __m256d acc[4] = {};

    __attribute__((target("avx2,fma"))) void add(__m256 d0, __m256 d1) noexcept
    {
        const __m256d e0 = _mm256_cvtps_pd(_mm256_castps256_ps128(d0));
        const __m256d e1 = _mm256_cvtps_pd(_mm256_extractf128_ps(d0, 1));
        const __m256d e2 = _mm256_cvtps_pd(_mm256_castps256_ps128(d1));
        const __m256d e3 = _mm256_cvtps_pd(_mm256_extractf128_ps(d1, 1));
        acc[0] = _mm256_fmadd_pd(e0, e0, acc[0]);
        acc[1] = _mm256_fmadd_pd(e1, e1, acc[1]);
        acc[2] = _mm256_fmadd_pd(e2, e2, acc[2]);
        acc[3] = _mm256_fmadd_pd(e3, e3, acc[3]);
    }

    __attribute__((target("avx2,fma"))) void store(double* sums) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            _mm256_store_pd(sums + 4 * k, acc[k]);
    }
};

template <typename Out>
__attribute__((target("avx2,fma"))) void differenceAvx2(const float* x, int count, int maxLag,
                                                        Out* out) noexcept
{
    constexpr int lanes = 16;
    const __m256i laneIndexLow = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndexHigh = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        SquaresAvx2 sums;

        const int end = count - tau0;                        // lane 0 runs j < end
        const int allLanes = std::max(0, end - (lanes - 1)); // every lane runs j < allLanes

        int j = 0;
        for (; j < allLanes; ++j)
        {
            const __m256 a = _mm256_broadcast_ss(x + j);
            const float* b = x + j + tau0;
            const __m256 d0 = _mm256_sub_ps(a, _mm256_loadu_ps(b));
            const __m256 d1 = _mm256_sub_ps(a, _mm256_loadu_ps(b + 8));
            sums.add(d0, d1);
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
            sums.add(d0, d1);
        }

        alignas(32) double lagSums[lanes];
        sums.store(lagSums);
        const int used = std::min(lanes, maxLag - tau0 + 1);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = static_cast<Out>(lagSums[k]);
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

// The same for 32 lags in four accumulators of eight.
struct SquaresAvx512
{
    __m512d acc[4] = {};

    __attribute__((target("avx512f"))) void add(__m512d e0, __m512d e1, __m512d e2, __m512d e3) noexcept
    {
        acc[0] = _mm512_fmadd_pd(e0, e0, acc[0]);
        acc[1] = _mm512_fmadd_pd(e1, e1, acc[1]);
        acc[2] = _mm512_fmadd_pd(e2, e2, acc[2]);
        acc[3] = _mm512_fmadd_pd(e3, e3, acc[3]);
    }

    // Differences held as 16 floats each, widened half by half.
    __attribute__((target("avx512f"))) void addWidened(__m512 d0, __m512 d1) noexcept
    {
        add(widenLow(d0), widenHigh(d0), widenLow(d1), widenHigh(d1));
    }

    __attribute__((target("avx512f"))) void store(double* sums) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            _mm512_store_pd(sums + 8 * k, acc[k]);
    }
};

template <typename Out>
__attribute__((target("avx512f"))) void differenceAvx512(const float* x, int count, int maxLag,
                                                         Out* out) noexcept
{
    constexpr int lanes = 32;

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        SquaresAvx512 sums;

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
            sums.add(e0, e1, e2, e3);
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
            sums.addWidened(d0, d1);
        }

        alignas(64) double lagSums[lanes];
        sums.store(lagSums);
        const int used = std::min(lanes, maxLag - tau0 + 1);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = static_cast<Out>(lagSums[k]);
    }
}

// The leading pairs with lags in the lanes, as above. Every lane runs the same j range, so only
// the last block of lags needs masks: its lanes past maxLag load nothing (their reads could
// reach past the samples) and are not stored.
__attribute__((target("avx2,fma"))) void leadingPairsAvx2(const float* x, int count, int maxLag,
                                                          double* out) noexcept
{
    constexpr int lanes = 16;
    const __m256i laneIndexLow = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndexHigh = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        const int used = std::min(lanes, maxLag - tau0 + 1);
        const __m256i mask0 = _mm256_cmpgt_epi32(_mm256_set1_epi32(used), laneIndexLow);
        const __m256i mask1 = _mm256_cmpgt_epi32(_mm256_set1_epi32(used), laneIndexHigh);
        SquaresAvx2 sums;

        for (int j = 0; j < count; ++j)
        {
            const __m256 a = _mm256_broadcast_ss(x + j);
            const float* b = x + j + tau0;
            const __m256 b0 = used == lanes ? _mm256_loadu_ps(b) : _mm256_maskload_ps(b, mask0);
            const __m256 b1 = used == lanes ? _mm256_loadu_ps(b + 8) : _mm256_maskload_ps(b + 8, mask1);
            const __m256 d0 = _mm256_sub_ps(a, b0);
            const __m256 d1 = _mm256_sub_ps(a, b1);
            sums.add(d0, d1);
        }

        alignas(32) double lagSums[lanes];
        sums.store(lagSums);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = lagSums[k];
    }
}

__attribute__((target("avx512f"))) void leadingPairsAvx512(const float* x, int count, int maxLag,
                                                           double* out) noexcept
{
    constexpr int lanes = 32;

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        const int used = std::min(lanes, maxLag - tau0 + 1);
        SquaresAvx512 sums;

        if (used == lanes)
        {
            for (int j = 0; j < count; ++j)
            {
                const __m256 a = _mm256_broadcast_ss(x + j);
                const float* b = x + j + tau0;
                const __m512d e0 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b)));
                const __m512d e1 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 8)));
                const __m512d e2 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 16)));
                const __m512d e3 = _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 24)));
                sums.add(e0, e1, e2, e3);
            }
        }
        else
        {
            const auto mask0 = static_cast<__mmask16>(used >= 16 ? 0xffffu : (1u << used) - 1u);
            const auto mask1 = static_cast<__mmask16>(used >= 16 ? (1u << (used - 16)) - 1u : 0u);
            for (int j = 0; j < count; ++j)
            {
                const __m512 a = _mm512_set1_ps(x[j]);
                const float* b = x + j + tau0;
                const __m512 d0 = _mm512_maskz_sub_ps(mask0, a, _mm512_maskz_loadu_ps(mask0, b));
                const __m512 d1 = _mm512_maskz_sub_ps(mask1, a, _mm512_maskz_loadu_ps(mask1, b + 16));
                sums.addWidened(d0, d1);
            }
        }

        alignas(64) double lagSums[lanes];
        sums.store(lagSums);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = lagSums[k];
    }
}

#endif
} // namespace

bool YinPitchDetector::isKernelAvailable(DifferenceKernel kernel) noexcept
{
    return simd::isAvailable(kernel, implementedKernels);
}

YinPitchDetector::DifferenceKernel YinPitchDetector::resolveKernel(DifferenceKernel requested) noexcept
{
    return simd::resolve(requested, implementedKernels);
}

namespace
{
template <typename Out>
void differenceWith(const float* x, int count, int maxLag, Out* out,
                    YinPitchDetector::DifferenceKernel kernel) noexcept
{
    if (maxLag < 0)
        return;
    out[0] = 0;

    // Lags that leave no pair of samples have an empty sum.
    const int lastLagWithTerms = std::min(maxLag, count - 1);
    for (int tau = std::max(1, lastLagWithTerms + 1); tau <= maxLag; ++tau)
        out[tau] = 0;
    if (lastLagWithTerms < 1)
        return;

#if KESTRUNE_YIN_X86_KERNELS
    const auto chosen = YinPitchDetector::resolveKernel(kernel);
    if (chosen == YinPitchDetector::DifferenceKernel::avx512)
    {
        differenceAvx512(x, count, lastLagWithTerms, out);
        return;
    }
    if (chosen == YinPitchDetector::DifferenceKernel::avx2)
    {
        differenceAvx2(x, count, lastLagWithTerms, out);
        return;
    }
#else
    static_cast<void>(kernel);
#endif
    differenceScalar(x, count, lastLagWithTerms, out);
}
} // namespace

void YinPitchDetector::computeDifference(const float* x, int count, int maxLag, float* out,
                                         DifferenceKernel kernel) noexcept
{
    differenceWith(x, count, maxLag, out, kernel);
}

void YinPitchDetector::computeDifferenceSums(const float* x, int count, int maxLag, double* out,
                                             DifferenceKernel kernel) noexcept
{
    differenceWith(x, count, maxLag, out, kernel);
}

void YinPitchDetector::computeLeadingPairs(const float* x, int count, int maxLag, double* out,
                                           DifferenceKernel kernel) noexcept
{
    if (maxLag < 0)
        return;
    out[0] = 0.0;
    if (count <= 0)
    {
        std::fill(out + 1, out + maxLag + 1, 0.0);
        return;
    }

#if KESTRUNE_YIN_X86_KERNELS
    const auto chosen = resolveKernel(kernel);
    if (chosen == DifferenceKernel::avx512)
    {
        leadingPairsAvx512(x, count, maxLag, out);
        return;
    }
    if (chosen == DifferenceKernel::avx2)
    {
        leadingPairsAvx2(x, count, maxLag, out);
        return;
    }
#else
    static_cast<void>(kernel);
#endif
    leadingPairsScalar(x, count, maxLag, out);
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

    // A fresh sum costs about W - maxLag / 2 pairs per lag, an update 2 B: updates pay off for
    // blocks up to a little under half that (measured break-even with the same kernels: about
    // 0.45 of it), and they need B + maxLag <= W so that every pair they touch lies in the frame.
    maxLagInUse = std::max(0, maximumLag(sampleRate, windowSize));
    const int freshPairsPerLag = windowSize - maxLagInUse / 2;
    incrementalBlockLimit = std::min(freshPairsPerLag * 2 / 5, windowSize - maxLagInUse);
    const auto lags = static_cast<size_t>(maxLagInUse) + 1;
    lagSums.assign(lags, 0.0);
    leavingSums.assign(lags, 0.0);
    enteringSums.assign(lags, 0.0);
    reversedTail.assign(w, 0.0f);
    lagSumsValid = false;
    samplesSinceRecompute = 0;
    samplesUntilUsable = 0;
    peakSinceRecompute = 0.0f;
    fullSums = 0;
    updatedSums = 0;
}

namespace
{
// measureFrame's sums run in double so that long frames lose nothing to rounding, each in eight
// interleaved parts: one chain of W dependent additions would take longer than everything else
// there. The parts are lanes of the vector units, so every build sums alike.
constexpr int frameSumParts = 8;

KESTRUNE_VECTOR_CLONES
double frameSum(const float* x, int n) noexcept
{
    const int whole = n / frameSumParts * frameSumParts;
    double partialSum[frameSumParts] = {};
    for (int i = 0; i < whole; i += frameSumParts)
        for (int k = 0; k < frameSumParts; ++k)
            partialSum[k] += static_cast<double>(x[i + k]);
    double sum = 0.0;
    for (const double part : partialSum)
        sum += part;
    for (int i = whole; i < n; ++i)
        sum += static_cast<double>(x[i]);
    return sum;
}

struct FrameSums
{
    double energy = 0.0; // of the windowed, mean-removed frame
    double power = 0.0;  // of the mean-removed frame
    float peak = 0.0f;   // largest magnitude as it came
};

KESTRUNE_VECTOR_CLONES
FrameSums centreAndMeasure(const float* x, const float* window, float mean, float* centredOut, int n) noexcept
{
    const int whole = n / frameSumParts * frameSumParts;
    double partialEnergy[frameSumParts] = {};
    double partialPower[frameSumParts] = {};
    float partialPeak[frameSumParts] = {};
    auto accumulate = [&](int i, int k) noexcept
    {
        const float centred = x[i] - mean;
        const float windowed = centred * window[i];
        centredOut[i] = centred;
        partialEnergy[k] += static_cast<double>(windowed) * static_cast<double>(windowed);
        partialPower[k] += static_cast<double>(centred) * static_cast<double>(centred);
        partialPeak[k] = std::max(partialPeak[k], std::abs(x[i]));
    };
    for (int i = 0; i < whole; i += frameSumParts)
        for (int k = 0; k < frameSumParts; ++k)
            accumulate(i + k, k);
    for (int i = whole; i < n; ++i)
        accumulate(i, i - whole);

    FrameSums sums;
    for (int k = 0; k < frameSumParts; ++k)
    {
        sums.energy += partialEnergy[k];
        sums.power += partialPower[k];
        sums.peak = std::max(sums.peak, partialPeak[k]);
    }
    return sums;
}

// The largest magnitude of a block (NaN left out) and the position of its last sample the
// running sums cannot take (non-finite or beyond largestUsableSample), or -1.
struct BlockScan
{
    float peak = 0.0f;
    int lastUnusable = -1;
};

KESTRUNE_VECTOR_CLONES
BlockScan scanBlock(const float* x, int n) noexcept
{
    const int whole = n / frameSumParts * frameSumParts;
    float partialPeak[frameSumParts] = {};
    int unusable = 0;
    auto look = [&](int i, int k) noexcept
    {
        const float magnitude = std::abs(x[i]);
        partialPeak[k] = std::max(partialPeak[k], magnitude);
        unusable += magnitude <= largestUsableSample ? 0 : 1;
    };
    for (int i = 0; i < whole; i += frameSumParts)
        for (int k = 0; k < frameSumParts; ++k)
            look(i + k, k);
    for (int i = whole; i < n; ++i)
        look(i, i - whole);

    BlockScan scan;
    for (const float peak : partialPeak)
        scan.peak = std::max(scan.peak, peak);
    if (unusable > 0)
        for (int i = n - 1; i >= 0 && scan.lastUnusable < 0; --i)
            if (!(std::abs(x[i]) <= largestUsableSample))
                scan.lastUnusable = i;
    return scan;
}
} // namespace

void YinPitchDetector::track(const float* samples, int numSamples) noexcept
{
    const auto w = static_cast<int32_t>(ring.size());
    if (w == 0 || w != windowSize)
        return; // not prepared
    numSamples = std::max(0, numSamples);

    // Into the ring in runs up to its end.
    for (int pushed = 0; pushed < numSamples;)
    {
        const int run = std::min(numSamples - pushed, w - ringWrite);
        std::copy(samples + pushed, samples + pushed + run, ring.begin() + ringWrite);
        pushed += run;
        ringWrite += run;
        if (ringWrite == w)
            ringWrite = 0;
    }
    ringFill = static_cast<int32_t>(std::min<int64_t>(w, static_cast<int64_t>(ringFill) + numSamples));

    // A non-finite or huge sample leaves the window w samples after it arrived.
    const auto scan = scanBlock(samples, numSamples);
    if (scan.lastUnusable >= 0)
        samplesUntilUsable = std::max(0, w - (numSamples - 1 - scan.lastUnusable));
    else
        samplesUntilUsable = std::max(0, samplesUntilUsable - numSamples);
    const float blockPeak = scan.peak;

    if (ringFill < w)
        return;

    // The running sums serve the lag range prepare() sized them for; a sample rate changed
    // since then (tests do this) is analysed directly.
    const int maxLag = maxLagInUse;
    const bool keepSums = incrementalDifference && maximumLag(sampleRate, w) == maxLag;

    // The pairs that leave are read from the previous frame before it is replaced.
    const bool mayUpdate = keepSums && lagSumsValid && samplesUntilUsable == 0 &&
                           numSamples <= incrementalBlockLimit && samplesSinceRecompute + numSamples < w;
    if (mayUpdate)
        computeLeadingPairs(frame.data(), numSamples, maxLag, leavingSums.data());

    // Oldest sample first: the ring's write position holds the oldest one.
    const auto split = static_cast<size_t>(w - ringWrite);
    std::copy(ring.begin() + ringWrite, ring.end(), frame.begin());
    std::copy(ring.begin(), ring.begin() + ringWrite, frame.begin() + (std::ptrdiff_t)split);

    float hz = 0.0f;
    if (!keepSums)
    {
        lagSumsValid = false;
        hz = computeYin(frame.data(), w);
    }
    else
    {
        const auto level = measureFrame(frame.data(), w);
        if (!level.audible)
        {
            // Nothing is analysed, so nothing needs the sums: summing afresh once the voice is
            // back costs no more than keeping them up to date through the quiet.
            lagSumsValid = false;
        }
        else
        {
            const double peak = std::max(peakSinceRecompute, blockPeak);
            if (mayUpdate && peak * peak <= rangeGuard * level.meanSquare)
            {
                // The pairs that enter end at the newest samples. Reversed, they become the
                // leading pairs of the reversed frame: (x[k - tau] - x[k])^2 with k from the newest
                // back is (y[j] - y[j + tau])^2 with y the frame newest first.
                const int tail = numSamples + maxLag;
                std::reverse_copy(frame.end() - tail, frame.end(), reversedTail.begin());
                computeLeadingPairs(reversedTail.data(), numSamples, maxLag, enteringSums.data());
                for (int tau = 1; tau <= maxLag; ++tau)
                    lagSums[(size_t)tau] += enteringSums[(size_t)tau] - leavingSums[(size_t)tau];
                samplesSinceRecompute += numSamples;
                peakSinceRecompute = static_cast<float>(peak);
                ++updatedSums;
            }
            else
            {
                computeDifferenceSums(frame.data(), w, maxLag, lagSums.data());
                samplesSinceRecompute = 0;
                peakSinceRecompute = level.peak;
                lagSumsValid = samplesUntilUsable == 0;
                ++fullSums;
            }

            // Rounding can leave a sum whose true value is (nearly) zero a hair below it.
            float* d = difference.data();
            d[0] = 0.0f;
            for (int tau = 1; tau <= maxLag; ++tau)
                d[tau] = static_cast<float>(std::max(0.0, lagSums[(size_t)tau]));
            hz = estimateFromDifference(maxLag);
        }
    }

    if (isReportable(hz))
        lastPitch = hz;
}

YinPitchDetector::FrameLevel YinPitchDetector::measureFrame(const float* x, int n) noexcept
{
    const auto mean = static_cast<float>(frameSum(x, n) / n);

    // The silence gate judges the windowed frame, so a voice that only starts or ends at the
    // frame's edges does not open it. The unwindowed power and the peak serve the range guard.
    const auto sums = centreAndMeasure(x, window.data(), mean, work.data(), n);

    // Written so that a NaN energy passes the gate, as it always has: the analysis then finds no
    // estimate.
    FrameLevel level;
    level.audible = !(std::sqrt(sums.energy / n) < silenceRms);
    level.meanSquare = sums.power / n;
    level.peak = sums.peak;
    return level;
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

    if (!measureFrame(frameToAnalyse, n).audible)
        return 0.0f;

    const int minLag = minimumLag(sampleRate);
    const int maxLag = maximumLag(sampleRate, n);
    if (maxLag <= minLag)
        return 0.0f;

    // Difference function, summed directly: the vector kernels make it cheap enough at these
    // sizes and keep its rounding independent of any FFT size. It compares the frame with itself
    // as it came: the mean cancels in every difference, and a window would make every lagged
    // copy a differently scaled signal, which reads pitches sharp (1.6 % at 215 Hz) and, for lags
    // above about 5 ms, keeps the normalised difference above the acceptance limit, so voices
    // below about 200 Hz would never be followed.
    computeDifference(frameToAnalyse, n, maxLag, difference.data(), kernel);
    return estimateFromDifference(maxLag);
}

float YinPitchDetector::estimateFromDifference(int maxLag) noexcept
{
    const int minLag = minimumLag(sampleRate);
    if (maxLag <= minLag)
        return 0.0f;

    // Cumulative mean normalised difference: divides out the energy trend so that one threshold
    // works at every lag.
    const float* d = difference.data();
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
