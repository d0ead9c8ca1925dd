// The 4-lane logarithm and exponential. Compiled for AVX2 and FMA (cmake/Plugin.cmake): like every
// level file it calls no inline function or template that other files share, so that no AVX2
// copy of one can stand in for the baseline's elsewhere.

#include "dsp/VectorMath.h"

#if KESTRUNE_SIMD_X86

#include <sleef.h>

namespace vectormath
{
namespace
{
// The last few values go through a full vector padded with ones, so every value takes the same
// road and the tail costs one more call rather than a slower scalar loop.
template <typename Function>
void avx2Kernel(const double* in, double* out, int n, Function function) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, function(_mm256_loadu_pd(in + i)));
    if (i < n)
    {
        alignas(32) double tail[4] = {1.0, 1.0, 1.0, 1.0};
        for (int k = 0; i + k < n; ++k)
            tail[k] = in[i + k];
        _mm256_store_pd(tail, function(_mm256_load_pd(tail)));
        for (int k = 0; i + k < n; ++k)
            out[i + k] = tail[k];
    }
}

void logAvx2(const double* in, double* out, int n) noexcept
{
    avx2Kernel(in, out, n, [](__m256d v) noexcept { return Sleef_logd4_u10avx2(v); });
}

void expAvx2(const double* in, double* out, int n) noexcept
{
    avx2Kernel(in, out, n, [](__m256d v) noexcept { return Sleef_expd4_u10avx2(v); });
}
} // namespace

const Kernels avx2Kernels{logAvx2, expAvx2};
} // namespace vectormath

#endif
