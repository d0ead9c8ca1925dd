/*
 * Plain per-element loops fill the kernel table, given in the order of pvkernels::Kernels' members
 * as aggregate initialisation requires. Each loop reads count elements from its inputs and writes
 * count outputs.
 */
#include "PlainVoiceKernels.h"

#include <cmath>

namespace plainvoice
{
namespace
{
void plainAtan2(const float* y, const float* x, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::atan2(y[i], x[i]);
}

void plainSinCos(const float* x, float* sinOut, float* cosOut, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float v = x[i];
        sinOut[i] = std::sin(v);
        cosOut[i] = std::cos(v);
    }
}

void plainWrapHalfTurn(float* d, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        d[i] = wrapOneTurnAtATime(d[i]);
}

void plainWrapTurn(const float* in, float* out, int count) noexcept
{
    constexpr double twoPi = 6.283185307179586476925;
    for (int i = 0; i < count; ++i)
    {
        const double phi = in[i];
        out[i] = static_cast<float>(phi - twoPi * std::floor(phi / twoPi));
    }
}
} // namespace

float wrapOneTurnAtATime(float d) noexcept
{
    // Each pass adds or takes off one float turn until the value lies within ±π, so rounding
    // builds up step by step. A value far outside that range takes one pass per turn.
    while (d > 3.1415927f)
        d -= 6.2831855f;
    while (d < -3.1415927f)
        d += 6.2831855f;
    return d;
}

const pvkernels::Kernels kernels{plainAtan2, plainSinCos, plainWrapHalfTurn, plainWrapTurn};
} // namespace plainvoice
