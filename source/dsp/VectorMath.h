#pragma once

#include "dsp/SimdLevel.h"

// Natural logarithm and exponential of whole arrays of doubles, for the level detectors and
// gain stages that need one of each per sample and lane. The vector kernels are SLEEF's
// functions with a maximum error of 1.0 ulp (the C library's are within 1 ulp too, so the two
// agree to 2 ulp); the widest one this CPU runs is chosen at run time. Nothing here allocates.
namespace vectormath
{
// scalar is the C library, one value at a time; sse2, avx2 and avx512 take two, four and eight
// lanes.
using Kernel = simd::Level;

struct Kernels
{
    // out[i] = ln(in[i]), or e^in[i], for i < n (n > 0). in and out may be the same array.
    void (*naturalLog)(const double* in, double* out, int n) noexcept;
    void (*exponential)(const double* in, double* out, int n) noexcept;
};

// The kernels of each level: scalar, sse2, avx2 and avx512.
extern const simd::LevelTables<Kernels> levels;

// out[i] = ln(in[i]) for i < n. in and out may be the same array.
void naturalLog(const double* in, double* out, int n, Kernel kernel = Kernel::automatic) noexcept;

// out[i] = e^in[i] for i < n. in and out may be the same array.
void exponential(const double* in, double* out, int n, Kernel kernel = Kernel::automatic) noexcept;

#if KESTRUNE_SIMD_X86
extern const Kernels avx2Kernels;   // VectorMathAvx2.cpp
extern const Kernels avx512Kernels; // VectorMathAvx512.cpp
#endif
} // namespace vectormath
