#pragma once

#include "dsp/SimdLevel.h"

// The pitch detector's difference sums, in the implementations its levels name. Each lag's terms
// are summed in ascending j in double, each term the exact square of a float difference, so every
// level gives the same bits. Nothing here allocates; all of it is for the audio thread.
namespace yinkernels
{
struct Kernels
{
    // out[tau] = sum over j < count - tau of (x[j] - x[j + tau])^2 for tau = 1 .. maxLag, where
    // maxLag < count (every lag has a term); stored as float, or kept in double.
    void (*difference)(const float* x, int count, int maxLag, float* out) noexcept;
    void (*differenceSums)(const float* x, int count, int maxLag, double* out) noexcept;

    // out[tau] = sum over j < count of (x[j] - x[j + tau])^2 for tau = 1 .. maxLag; x holds
    // count + maxLag samples.
    void (*leadingPairs)(const float* x, int count, int maxLag, double* out) noexcept;
};

// The kernels a request runs on this CPU, by the rule of simd::resolve: there are avx2 and avx512
// kernels; sse2 runs the scalar ones.
const Kernels& forLevel(simd::Level requested) noexcept;
bool isAvailable(simd::Level level) noexcept;
simd::Level resolve(simd::Level requested) noexcept;

#if KESTRUNE_SIMD_X86
extern const Kernels avx2Kernels;   // YinKernelsAvx2.cpp
extern const Kernels avx512Kernels; // YinKernelsAvx512.cpp
#endif
} // namespace yinkernels
