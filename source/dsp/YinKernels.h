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

// The kernels of each level: scalar, avx2 and avx512 (a request for sse2 runs the scalar ones).
extern const simd::LevelTables<Kernels> levels;

#if KESTRUNE_SIMD_X86
extern const Kernels avx2Kernels;   // YinKernelsAvx2.cpp
extern const Kernels avx512Kernels; // YinKernelsAvx512.cpp
#endif
} // namespace yinkernels
