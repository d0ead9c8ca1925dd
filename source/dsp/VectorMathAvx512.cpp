// The 8-lane logarithm and exponential. Compiled for AVX-512F (cmake/Plugin.cmake): like every
// level file it calls no inline function or template that other files share, so that no AVX-512
// copy of one can stand in for the baseline's elsewhere.

#include "dsp/VectorMath.h"

#if KESTRUNE_SIMD_X86

#include <sleef.h>

namespace vectormath
{
namespace
{
// The last few values go through a masked vector whose other lanes hold ones.
template <typename Function>
void avx512Kernel(const double* in, double* out, int n, Function function) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm512_storeu_pd(out + i, function(_mm512_loadu_pd(in + i)));
    if (i < n)
    {
        const auto mask = static_cast<__mmask8>((1u << (n - i)) - 1u);
        const __m512d values = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), mask, in + i);
        _mm512_mask_storeu_pd(out + i, mask, function(values));
    }
}

void logAvx512(const double* in, double* out, int n) noexcept
{
    avx512Kernel(in, out, n, [](__m512d v) noexcept { return Sleef_logd8_u10avx512f(v); });
}

void expAvx512(const double* in, double* out, int n) noexcept
{
    avx512Kernel(in, out, n, [](__m512d v) noexcept { return Sleef_expd8_u10avx512f(v); });
}
} // namespace

const Kernels avx512Kernels{logAvx512, expAvx512};
} // namespace vectormath

#endif
