#include "VectorMath.h"

#include <cmath>

#if KESTRUNE_SIMD_X86
#include <sleef.h>
#endif

namespace vectormath
{
namespace
{
void logScalar(const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::log(in[i]);
}

void expScalar(const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::exp(in[i]);
}

const Kernels scalarKernels{logScalar, expScalar};

#if KESTRUNE_SIMD_X86
// The last value of an odd count goes through a full vector padded with a one, so every value
// takes the same road and the tail costs one more call rather than a slower scalar loop.
template <typename Function>
void sse2Kernel(const double* in, double* out, int n, Function function) noexcept
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(out + i, function(_mm_loadu_pd(in + i)));
    if (i < n)
    {
        alignas(16) double tail[2] = {in[i], 1.0};
        _mm_store_pd(tail, function(_mm_load_pd(tail)));
        out[i] = tail[0];
    }
}

void logSse2(const double* in, double* out, int n) noexcept
{
    sse2Kernel(in, out, n, [](__m128d v) noexcept { return Sleef_logd2_u10sse2(v); });
}

void expSse2(const double* in, double* out, int n) noexcept
{
    sse2Kernel(in, out, n, [](__m128d v) noexcept { return Sleef_expd2_u10sse2(v); });
}

const Kernels sse2Kernels{logSse2, expSse2};

#endif
} // namespace

#if KESTRUNE_SIMD_X86
const simd::LevelTables<Kernels> levels{&scalarKernels, &sse2Kernels, &avx2Kernels, &avx512Kernels};
#else
const simd::LevelTables<Kernels> levels{&scalarKernels, nullptr, nullptr, nullptr};
#endif

void naturalLog(const double* in, double* out, int n, Kernel kernel) noexcept
{
    if (n > 0)
        levels.pick(kernel).naturalLog(in, out, n);
}

void exponential(const double* in, double* out, int n, Kernel kernel) noexcept
{
    if (n > 0)
        levels.pick(kernel).exponential(in, out, n);
}
} // namespace vectormath
