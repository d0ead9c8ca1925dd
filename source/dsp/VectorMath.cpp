#include "VectorMath.h"

#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_VECTOR_MATH_X86 1
#include <immintrin.h>

// SLEEF's header declares its AVX and AVX-512 functions only to code compiled for those units
// throughout; this file is compiled for the baseline and calls them from functions built for
// the unit in question, so it declares the ones it uses itself.
extern "C"
{
    __m128d Sleef_logd2_u10sse2(__m128d);
    __m128d Sleef_expd2_u10sse2(__m128d);
    __m256d Sleef_logd4_u10avx2(__m256d);
    __m256d Sleef_expd4_u10avx2(__m256d);
    __m512d Sleef_logd8_u10avx512f(__m512d);
    __m512d Sleef_expd8_u10avx512f(__m512d);
}
#else
#define KESTRUNE_VECTOR_MATH_X86 0
#endif

namespace vectormath
{
namespace
{
enum class Function
{
    log,
    exp
};

void scalarKernel(Function f, const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = f == Function::log ? std::log(in[i]) : std::exp(in[i]);
}

#if KESTRUNE_VECTOR_MATH_X86

// The last few values go through a full vector padded with ones, so every value takes the same
// road and the tail costs one more call rather than a slower scalar loop.

void sse2Kernel(Function f, const double* in, double* out, int n) noexcept
{
    const auto call = f == Function::log ? Sleef_logd2_u10sse2 : Sleef_expd2_u10sse2;
    int i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(out + i, call(_mm_loadu_pd(in + i)));
    if (i < n)
    {
        alignas(16) double tail[2] = {in[i], 1.0};
        _mm_store_pd(tail, call(_mm_load_pd(tail)));
        out[i] = tail[0];
    }
}

__attribute__((target("avx2,fma"))) void avx2Kernel(Function f, const double* in, double* out, int n) noexcept
{
    const auto call = f == Function::log ? Sleef_logd4_u10avx2 : Sleef_expd4_u10avx2;
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, call(_mm256_loadu_pd(in + i)));
    if (i < n)
    {
        alignas(32) double tail[4] = {1.0, 1.0, 1.0, 1.0};
        for (int k = 0; i + k < n; ++k)
            tail[k] = in[i + k];
        _mm256_store_pd(tail, call(_mm256_load_pd(tail)));
        for (int k = 0; i + k < n; ++k)
            out[i + k] = tail[k];
    }
}

__attribute__((target("avx512f"))) void avx512Kernel(Function f, const double* in, double* out,
                                                     int n) noexcept
{
    const auto call = f == Function::log ? Sleef_logd8_u10avx512f : Sleef_expd8_u10avx512f;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm512_storeu_pd(out + i, call(_mm512_loadu_pd(in + i)));
    if (i < n)
    {
        const auto mask = static_cast<__mmask8>((1u << (n - i)) - 1u);
        const __m512d values = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), mask, in + i);
        _mm512_mask_storeu_pd(out + i, mask, call(values));
    }
}

#endif

void run(Function f, const double* in, double* out, int n, Kernel kernel) noexcept
{
    if (n <= 0)
        return;
#if KESTRUNE_VECTOR_MATH_X86
    switch (resolve(kernel))
    {
        case Kernel::avx512:
            avx512Kernel(f, in, out, n);
            return;
        case Kernel::avx2:
            avx2Kernel(f, in, out, n);
            return;
        case Kernel::sse2:
            sse2Kernel(f, in, out, n);
            return;
        case Kernel::automatic:
        case Kernel::scalar:
            break;
    }
#else
    static_cast<void>(kernel);
#endif
    scalarKernel(f, in, out, n);
}
} // namespace

#if KESTRUNE_VECTOR_MATH_X86
constexpr simd::LevelSet implementedKernels =
    simd::levelBit(Kernel::sse2) | simd::levelBit(Kernel::avx2) | simd::levelBit(Kernel::avx512);
#else
constexpr simd::LevelSet implementedKernels = 0;
#endif

bool isAvailable(Kernel kernel) noexcept
{
    return simd::isAvailable(kernel, implementedKernels);
}

Kernel resolve(Kernel requested) noexcept
{
    return simd::resolve(requested, implementedKernels);
}

void naturalLog(const double* in, double* out, int n, Kernel kernel) noexcept
{
    run(Function::log, in, out, n, kernel);
}

void exponential(const double* in, double* out, int n, Kernel kernel) noexcept
{
    run(Function::exp, in, out, n, kernel);
}

KESTRUNE_VECTOR_CLONES
int countAtLeast(const double* x, double threshold, int n) noexcept
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += x[i] >= threshold ? 1 : 0;
    return count;
}
} // namespace vectormath
