// The pitch detector's AVX-512 kernels. Compiled for AVX-512F (cmake/Plugin.cmake): like
// every level file it calls no inline function or template that other files share (only its own,
// in an anonymous namespace, and the intrinsics), so that no AVX-512 copy of one can stand in for
// the baseline's elsewhere.

#include "dsp/YinKernels.h"

#if KESTRUNE_SIMD_X86

#include <immintrin.h>

namespace yinkernels
{
namespace
{
inline int greater(int a, int b) noexcept
{
    return a > b ? a : b;
}

inline int lesser(int a, int b) noexcept
{
    return a < b ? a : b;
}

// The vector kernels put consecutive lags in the lanes rather than consecutive j: every lane then
// still adds its terms in ascending j, which keeps them identical to the scalar kernel, and no
// horizontal sums are needed. The last few j of a block of lags reach past the end of the frame
// for the higher lanes; masked loads keep those reads inside the frame and the masked-off
// differences are zero, which leaves the sums untouched.

inline __m512d widenLow(__m512 v) noexcept
{
    return _mm512_cvtps_pd(_mm512_castps512_ps256(v));
}

inline __m512d widenHigh(__m512 v) noexcept
{
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Masks of the first n of 32 lanes (n below 32), for lanes 0..15 and 16..31.
inline __mmask16 lowMask(int n) noexcept
{
    return static_cast<__mmask16>(n >= 16 ? 0xffffu : (1u << n) - 1u);
}

inline __mmask16 highMask(int n) noexcept
{
    return static_cast<__mmask16>(n >= 16 ? (1u << (n - 16)) - 1u : 0u);
}

// Squared differences of 32 lags summed in double: four accumulators of eight lanes each. Every
// kernel below adds through here, so they all round alike.
struct SquaresAvx512
{
    __m512d acc[4] = {};

    void add(__m512d e0, __m512d e1, __m512d e2, __m512d e3) noexcept
    {
        acc[0] = _mm512_fmadd_pd(e0, e0, acc[0]);
        acc[1] = _mm512_fmadd_pd(e1, e1, acc[1]);
        acc[2] = _mm512_fmadd_pd(e2, e2, acc[2]);
        acc[3] = _mm512_fmadd_pd(e3, e3, acc[3]);
    }

    // Differences held as 16 floats each, widened half by half.
    void addWidened(__m512 d0, __m512 d1) noexcept
    {
        add(widenLow(d0), widenHigh(d0), widenLow(d1), widenHigh(d1));
    }

    // The pairs of sample j with its 32 lags from tau0, every lane in the frame. The differences
    // sit in 8-float registers that widen straight into 8 doubles: the widening is the
    // bottleneck, and this way it needs no extra shuffle to reach the upper half.
    void addRow(const float* x, int j, int tau0) noexcept
    {
        const __m256 a = _mm256_broadcast_ss(x + j);
        const float* b = x + j + tau0;
        add(_mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b))),
            _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 8))),
            _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 16))),
            _mm512_cvtps_pd(_mm256_sub_ps(a, _mm256_loadu_ps(b + 24))));
    }

    // The same for the lanes the masks keep (lanes 0..15 and 16..31): the others load nothing
    // and add a difference of zero.
    void addMaskedRow(const float* x, int j, int tau0, __mmask16 mask0, __mmask16 mask1) noexcept
    {
        const __m512 a = _mm512_set1_ps(x[j]);
        const float* b = x + j + tau0;
        addWidened(_mm512_maskz_sub_ps(mask0, a, _mm512_maskz_loadu_ps(mask0, b)),
                   _mm512_maskz_sub_ps(mask1, a, _mm512_maskz_loadu_ps(mask1, b + 16)));
    }

    void store(double* sums) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            _mm512_store_pd(sums + 8 * k, acc[k]);
    }
};

template <typename Out>
void differenceAvx512(const float* x, int count, int maxLag, Out* out) noexcept
{
    constexpr int lanes = 32;

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        SquaresAvx512 sums;

        const int end = count - tau0;
        const int allLanes = greater(0, end - (lanes - 1));

        int j = 0;
        for (; j < allLanes; ++j)
            sums.addRow(x, j, tau0);

        for (; j < end; ++j)
        {
            const int remaining = end - j; // below 32 here
            sums.addMaskedRow(x, j, tau0, lowMask(remaining), highMask(remaining));
        }

        alignas(64) double lagSums[lanes];
        sums.store(lagSums);
        const int used = lesser(lanes, maxLag - tau0 + 1);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = static_cast<Out>(lagSums[k]);
    }
}

// The leading pairs with lags in the lanes. Every lane runs the same j range, so only the last
// block of lags needs masks: its lanes past maxLag load nothing and are not stored.
void leadingPairsAvx512(const float* x, int count, int maxLag, double* out) noexcept
{
    constexpr int lanes = 32;

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        const int used = lesser(lanes, maxLag - tau0 + 1);
        SquaresAvx512 sums;

        if (used == lanes)
        {
            for (int j = 0; j < count; ++j)
                sums.addRow(x, j, tau0);
        }
        else
        {
            const auto mask0 = lowMask(used);
            const auto mask1 = highMask(used);
            for (int j = 0; j < count; ++j)
                sums.addMaskedRow(x, j, tau0, mask0, mask1);
        }

        alignas(64) double lagSums[lanes];
        sums.store(lagSums);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = lagSums[k];
    }
}

} // namespace

const Kernels avx512Kernels{differenceAvx512<float>, differenceAvx512<double>, leadingPairsAvx512};
} // namespace yinkernels

#endif
