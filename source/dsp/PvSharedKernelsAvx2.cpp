// The voice engine's 8-lane kernels. Compiled for AVX2 and FMA (cmake/Plugin.cmake): like every
// level file it calls no inline function or template that other files share (no standard library
// containers or algorithms, no framework headers), so that no AVX2 copy of one can stand in for
// the baseline's elsewhere. Floating-point contraction is off for the level files, so every
// product and sum rounds as written, as in the portable kernels.

#include "dsp/PvSharedKernels.h"

#if KESTRUNE_SIMD_X86

#include <sleef.h>

namespace pvkernels
{
namespace
{
void atan2Avx2(const float* y, const float* x, float* out, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, Sleef_atan2f8_u10avx2(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i)));
    if (i < count)
    {
        // The last few elements through a zero-padded copy.
        alignas(32) float ty[8] = {}, tx[8] = {}, to[8];
        for (int j = 0; i + j < count; ++j)
        {
            ty[j] = y[i + j];
            tx[j] = x[i + j];
        }
        _mm256_store_ps(to, Sleef_atan2f8_u10avx2(_mm256_load_ps(ty), _mm256_load_ps(tx)));
        for (int j = 0; i + j < count; ++j)
            out[i + j] = to[j];
    }
}

void sinCosAvx2(const float* x, float* sinOut, float* cosOut, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const Sleef___m256_2 sc = Sleef_sincosf8_u10avx2(_mm256_loadu_ps(x + i));
        _mm256_storeu_ps(sinOut + i, sc.x);
        _mm256_storeu_ps(cosOut + i, sc.y);
    }
    if (i < count)
    {
        alignas(32) float tx[8] = {}, ts[8], tc[8];
        for (int j = 0; i + j < count; ++j)
            tx[j] = x[i + j];
        const Sleef___m256_2 sc = Sleef_sincosf8_u10avx2(_mm256_load_ps(tx));
        _mm256_store_ps(ts, sc.x);
        _mm256_store_ps(tc, sc.y);
        for (int j = 0; i + j < count; ++j)
        {
            sinOut[i + j] = ts[j];
            cosOut[i + j] = tc[j];
        }
    }
}

// The portable wraps, four lanes of double at a time; the rounding instructions give exactly the
// portable code's rounding and floor. The tails go to the portable code itself.
void wrapHalfTurnAvx2(float* d, int count) noexcept
{
    const __m256d turn = _mm256_set1_pd(6.2831855f);
    const __m256d halfTurn = _mm256_set1_pd(3.1415927f);
    const __m256d minusHalfTurn = _mm256_set1_pd(-3.1415927f);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(d + i));
        const __m256d n =
            _mm256_round_pd(_mm256_div_pd(x, turn), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(n, turn));
        r = _mm256_blendv_pd(r, _mm256_sub_pd(r, turn), _mm256_cmp_pd(r, halfTurn, _CMP_GT_OQ));
        r = _mm256_blendv_pd(r, _mm256_add_pd(r, turn), _mm256_cmp_pd(r, minusHalfTurn, _CMP_LT_OQ));
        _mm_storeu_ps(d + i, _mm256_cvtpd_ps(r));
    }
    wrapHalfTurnPortable(d + i, count - i);
}

void wrapTurnAvx2(const float* in, float* out, int count) noexcept
{
    const __m256d twoPi = _mm256_set1_pd(6.283185307179586476925);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
        const __m256d whole = _mm256_floor_pd(_mm256_div_pd(x, twoPi));
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_mul_pd(twoPi, whole))));
    }
    wrapTurnPortable(in + i, out + i, count - i);
}
} // namespace

const Kernels avx2Kernels = {atan2Avx2, sinCosAvx2, wrapHalfTurnAvx2, wrapTurnAvx2};
} // namespace pvkernels

#endif
