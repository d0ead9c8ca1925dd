#include "dsp/PvSharedKernels.h"

#include <cmath>

#if KESTRUNE_SIMD_X86
#include <sleef.h>
#endif

namespace pvkernels
{
namespace
{
constexpr double turn = 6.2831855f;                  // 2 pi in float, as the plain wrap subtracts it
constexpr double halfTurn = 3.1415927f;              // half of it, exactly
constexpr double twoPi = 6.283185307179586476925;    // for phases kept within one turn
constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52
constexpr double integralFrom = 2251799813685248.0;  // 2^51: from here on every double is whole

// Round to nearest (halves to even), as the processor's default rounding mode does it: adding and
// taking away 1.5 * 2^52 leaves no fraction bits. Written out because without SSE4.1 the
// library's rint is a call per element; the vector kernels use the rounding instruction, which
// gives the same.
inline double roundToNearest(double q) noexcept
{
    return std::abs(q) < integralFrom ? (q + roundingShift) - roundingShift : q;
}
} // namespace

void wrapHalfTurnPortable(float* d, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // A float times a whole number below 2^29 and the difference of the two are exact in
        // double, so r is exactly d - n turns; the quotient's rounding can only miss by one turn
        // right at +-half a turn, which the two tests put right.
        const double x = d[i];
        const double n = roundToNearest(x / turn);
        double r = x - n * turn;
        if (r > halfTurn)
            r -= turn;
        else if (r < -halfTurn)
            r += turn;
        d[i] = static_cast<float>(r);
    }
}

void wrapTurnPortable(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double x = in[i];
        const double q = x / twoPi;
        double whole = roundToNearest(q);
        if (whole > q)
            whole -= 1.0; // floor
        out[i] = static_cast<float>(x - twoPi * whole);
    }
}

namespace
{
void atan2Scalar(const float* y, const float* x, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::atan2(y[i], x[i]);
}

void sinCosScalar(const float* x, float* sinOut, float* cosOut, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float v = x[i];
        sinOut[i] = std::sin(v);
        cosOut[i] = std::cos(v);
    }
}

const Kernels scalarKernels = {atan2Scalar, sinCosScalar, wrapHalfTurnPortable, wrapTurnPortable};

#if KESTRUNE_SIMD_X86
// SSE2, which every x86-64 processor has. Whole vectors straight from the arrays; the last few elements
// through a zero-padded copy.
void atan2Sse2(const float* y, const float* x, float* out, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, Sleef_atan2f4_u10sse2(_mm_loadu_ps(y + i), _mm_loadu_ps(x + i)));
    if (i < count)
    {
        alignas(16) float ty[4] = {}, tx[4] = {}, to[4];
        for (int j = 0; i + j < count; ++j)
        {
            ty[j] = y[i + j];
            tx[j] = x[i + j];
        }
        _mm_store_ps(to, Sleef_atan2f4_u10sse2(_mm_load_ps(ty), _mm_load_ps(tx)));
        for (int j = 0; i + j < count; ++j)
            out[i + j] = to[j];
    }
}

void sinCosSse2(const float* x, float* sinOut, float* cosOut, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const Sleef___m128_2 sc = Sleef_sincosf4_u10sse2(_mm_loadu_ps(x + i));
        _mm_storeu_ps(sinOut + i, sc.x);
        _mm_storeu_ps(cosOut + i, sc.y);
    }
    if (i < count)
    {
        alignas(16) float tx[4] = {}, ts[4], tc[4];
        for (int j = 0; i + j < count; ++j)
            tx[j] = x[i + j];
        const Sleef___m128_2 sc = Sleef_sincosf4_u10sse2(_mm_load_ps(tx));
        _mm_store_ps(ts, sc.x);
        _mm_store_ps(tc, sc.y);
        for (int j = 0; i + j < count; ++j)
        {
            sinOut[i + j] = ts[j];
            cosOut[i + j] = tc[j];
        }
    }
}
const Kernels sse2Kernels = {atan2Sse2, sinCosSse2, wrapHalfTurnPortable, wrapTurnPortable};

#endif
} // namespace

#if KESTRUNE_SIMD_X86
const simd::LevelTables<Kernels> levels{&scalarKernels, &sse2Kernels, &avx2Kernels, nullptr};
#else
const simd::LevelTables<Kernels> levels{&scalarKernels, nullptr, nullptr, nullptr};
#endif

} // namespace pvkernels
