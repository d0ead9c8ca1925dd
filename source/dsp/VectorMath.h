#pragma once

// Natural logarithm and exponential of whole arrays of doubles, for the level detectors and
// gain stages that need one of each per sample and lane. The vector kernels are SLEEF's
// functions with a maximum error of 1.0 ulp (the C library's are within 1 ulp too, so the two
// agree to 2 ulp); the widest one this CPU runs is chosen at run time. Nothing here allocates.

// Marks a function whose loops the compiler vectorises: it is built once for the baseline,
// once for AVX2 and once for AVX-512, and the program picks the widest one the CPU runs when it
// loads. Vector arithmetic rounds each lane as the scalar one does, so every build gives the same
// results (as long as the file keeps products and sums apart: -ffp-contract=off).
// ThreadSanitizer's runtime is not up yet when the loader runs the clones' resolvers, and
// instrumented resolvers crash there, so its builds keep the baseline alone.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRUNE_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KESTRUNE_THREAD_SANITIZER 1
#endif

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(KESTRUNE_THREAD_SANITIZER)
#define KESTRUNE_VECTOR_CLONES __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define KESTRUNE_VECTOR_CLONES
#endif

#include "dsp/SimdLevel.h"

namespace vectormath
{
// scalar is the C library, one value at a time; sse2, avx2 and avx512 take two, four and eight
// lanes.
using Kernel = simd::Level;

// Whether this CPU runs the kernel (automatic and scalar always do).
bool isAvailable(Kernel kernel) noexcept;

// The kernel a request runs on this CPU: automatic becomes the widest available one, an
// unavailable one falls back to the next narrower.
Kernel resolve(Kernel requested) noexcept;

// out[i] = ln(in[i]) for i < n. in and out may be the same array.
void naturalLog(const double* in, double* out, int n, Kernel kernel = Kernel::automatic) noexcept;

// out[i] = e^in[i] for i < n. in and out may be the same array.
void exponential(const double* in, double* out, int n, Kernel kernel = Kernel::automatic) noexcept;

// How many of x[0 .. n - 1] are at least threshold (NaN is not).
int countAtLeast(const double* x, double threshold, int n) noexcept;
} // namespace vectormath
