#include "processor/VocalPasses.h"

namespace vocalpasses
{
namespace
{
#define KESTRUNE_VOCAL_PASS_LOOPS
#include "processor/VocalPassLoops.h"

// The baseline's build of the loops (SSE2 on x86-64, NEON on 64-bit Arm).
const Kernels portableKernels{hardKneeReduction, cutExponents, cutDesigns, driveBand,   bandReduction,
                              takeReduction,     addDriven,    addBand,    countAtLeast};

} // namespace

#if KESTRUNE_SIMD_X86
const simd::LevelTables<Kernels> levels{&portableKernels, nullptr, &avx2Kernels, &avx512Kernels};
#else
const simd::LevelTables<Kernels> levels{&portableKernels, nullptr, nullptr, nullptr};
#endif

} // namespace vocalpasses
