#pragma once

// Array kernels for the voice engine's per-bin maths, in the implementations that
// PvSharedProcessor::MathKernel names. Every function works on count elements of contiguous
// arrays; none allocates, locks or throws, and all are for the audio thread.
//
// atan2 and sincos come from SLEEF (within 1 ulp, the same bound the C library keeps for these
// functions), in 4- and 8-lane forms. The phase wraps are exact closed forms, the same in every
// implementation to the bit.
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

// Portable closed forms (SSE2 on x86-64 through the compiler), used by the 4-lane set.
void wrapHalfTurnPortable(float* d, int count) noexcept;
void wrapTurnPortable(const float* in, float* out, int count) noexcept;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_PV_X86_KERNELS 1

// SSE2, which every x86-64 processor has.
extern const Kernels sse2Kernels;

// AVX2 with FMA; only for processors that have both (PvSharedProcessor::isKernelAvailable).
extern const Kernels avx2Kernels;
#else
#define KESTRUNE_PV_X86_KERNELS 0
#endif
} // namespace pvkernels
