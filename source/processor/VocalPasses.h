#pragma once

#include "dsp/SimdLevel.h"

// The de-esser's and the compressor's per-sample steps as passes over a chunk, in a table per
// instruction-set level (the loops themselves: VocalPassLoops.h). Every level gives the same bits.
// Nothing here allocates; all of it is for the audio thread.
namespace vocalpasses
{
struct Kernels
{
    // De-esser. The gain computer, a hard knee at 0 dB with a 2 dB soft region and ratio 100: the
    // target reduction for each detection magnitude, given its natural logarithm, in place over
    // magnitude.
    void (*hardKneeReduction)(double* magnitude, const double* logarithm, int n) noexcept;
    // The cut gains' exponents in nepers, from the lanes' envelopes in dB, in place.
    void (*cutExponents)(double* lower, double* upper, int n) noexcept;
    // The peaking cut's design for every gain A (a1 equals b1).
    void (*cutDesigns)(const double* gain, double alpha, double minusTwoCos, double* b0, double* b1,
                       double* b2, double* a2, int n) noexcept;

    // Compressor. The driven band samples (non-finite ones carry nothing) and their magnitudes.
    void (*driveBand)(const float* in, double drive, double factor, double* driven, double* magnitude,
                      int n) noexcept;
    // The reduction a band's soft-knee curve asks for, from the natural logarithm of each driven
    // magnitude, in place over logarithm.
    void (*bandReduction)(const double* driven, double* logarithm, double t, double w, double ratio,
                          int n) noexcept;
    // reduction -= envelope; envelope becomes the gain's exponent in nepers.
    void (*takeReduction)(double* envelope, double* reduction, int n) noexcept;
    // sum += driven, and sum += driven x gain.
    void (*addDriven)(const double* driven, double* sum, int n) noexcept;
    void (*addBand)(const double* driven, const double* gain, double* sum, int n) noexcept;

    // Both. How many of x[0 .. n - 1] are at least threshold (NaN is not): none means the chunk
    // stays below a knee.
    int (*countAtLeast)(const double* x, double threshold, int n) noexcept;
};

// The passes of each level: scalar (the loops built for the baseline), avx2 and avx512.
extern const simd::LevelTables<Kernels> levels;

#if KESTRUNE_SIMD_X86
extern const Kernels avx2Kernels;   // VocalPassesAvx2.cpp
extern const Kernels avx512Kernels; // VocalPassesAvx512.cpp
#endif
} // namespace vocalpasses
