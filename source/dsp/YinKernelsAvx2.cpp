// The pitch detector's AVX2 kernels. Compiled for AVX2 and FMA (cmake/Plugin.cmake): like
// every level file it calls no inline function or template that other files share (only its own,
// in an anonymous namespace, and the intrinsics), so that no AVX2 copy of one can stand in for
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

// Squared differences of 16 lags summed in double: four accumulators of four lanes each. Every
// kernel below adds through here, so they all round alike.
struct SquaresAvx2
{
    __m256d acc[4] = {};

    void add(__m256 d0, __m256 d1) noexcept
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

    void store(double* sums) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            _mm256_store_pd(sums + 4 * k, acc[k]);
    }
};

template <typename Out>
void differenceAvx2(const float* x, int count, int maxLag, Out* out) noexcept
{
    constexpr int lanes = 16;
    const __m256i laneIndexLow = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndexHigh = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        SquaresAvx2 sums;

        const int end = count - tau0;                       // lane 0 runs j < end
        const int allLanes = greater(0, end - (lanes - 1)); // every lane runs j < allLanes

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
        const int used = lesser(lanes, maxLag - tau0 + 1);
        for (int k = 0; k < used; ++k)
            out[tau0 + k] = static_cast<Out>(lagSums[k]);
    }
}

// The leading pairs with lags in the lanes, as above. Every lane runs the same j range, so only
// the last block of lags needs masks: its lanes past maxLag load nothing (their reads could
// reach past the samples) and are not stored.
void leadingPairsAvx2(const float* x, int count, int maxLag, double* out) noexcept
{
    constexpr int lanes = 16;
    const __m256i laneIndexLow = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndexHigh = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);

    for (int tau0 = 1; tau0 <= maxLag; tau0 += lanes)
    {
        const int used = lesser(lanes, maxLag - tau0 + 1);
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
} // namespace

const Kernels avx2Kernels{differenceAvx2<float>, differenceAvx2<double>, leadingPairsAvx2};
} // namespace yinkernels

#endif
