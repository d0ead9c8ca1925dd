#pragma once

#include "dsp/SimdLevel.h"

// Array kernels for the voice engine's per-bin maths, one table per level. Every function works
// on count elements of contiguous arrays; none allocates, locks or throws, and all are for the
// audio thread.
//
// scalar is the C library's atan2, sine and cosine; sse2 (4 lanes) and avx2 (8) take them from
// SLEEF, within 1 ulp like the C library's, so the levels agree to 2 ulp. (SLEEF's 16-lane
// AVX-512 forms measured no faster here than its 8-lane ones, so there is no avx512 level.) The
// phase wraps are exact closed forms, the same in every level to the bit.
namespace pvkernels
{
// out[i] = atan2(y[i], x[i]), radians in [-pi, pi]; out may be y or x.
using Atan2Function = void (*)(const float* y, const float* x, float* out, int count) noexcept;

// sinOut[i] = sin(x[i]), cosOut[i] = cos(x[i]); either output may be x.
using SinCosFunction = void (*)(const float* x, float* sinOut, float* cosOut, int count) noexcept;

// Each d[i] less the whole number of turns (6.2831855f) that brings it into [-3.1415927f,
// 3.1415927f], computed exactly in double and rounded once to float. The plain way, one turn at a
// time in float, rounds at every step and may end up to a few 1e-3 rad away for values of
// several hundred radians. NaN stays NaN.
using WrapFunction = void (*)(float* d, int count) noexcept;

// out[i] = x - 2 pi floor(x / 2 pi) for x = in[i], in double, rounded to float: a phase brought
// into one turn [0, 2 pi]. out may be in.
using TurnFunction = void (*)(const float* in, float* out, int count) noexcept;

struct Kernels
{
    Atan2Function atan2;
    SinCosFunction sinCos;
    WrapFunction wrapHalfTurn;
    TurnFunction wrapTurn;
};

// The kernels of each level: scalar, sse2 and avx2.
extern const simd::LevelTables<Kernels> levels;

// The portable closed forms, which the vector levels use for their last few elements.
void wrapHalfTurnPortable(float* d, int count) noexcept;
void wrapTurnPortable(const float* in, float* out, int count) noexcept;

#if KESTRUNE_SIMD_X86
extern const Kernels avx2Kernels; // PvSharedKernelsAvx2.cpp
#endif
} // namespace pvkernels
