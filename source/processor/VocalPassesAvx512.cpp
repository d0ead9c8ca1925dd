// The vocal passes built for AVX-512. Compiled for AVX-512F (cmake/Plugin.cmake): like every level file
// it calls no inline function or template that other files share, so that no AVX-512 copy of one
// can stand in for the baseline's elsewhere.

#include "processor/VocalPasses.h"

#if KESTRUNE_SIMD_X86

namespace vocalpasses
{
namespace
{
#define KESTRUNE_VOCAL_PASS_LOOPS
#include "processor/VocalPassLoops.h"
} // namespace

const Kernels avx512Kernels{hardKneeReduction, cutExponents, cutDesigns, driveBand,   bandReduction,
                            takeReduction,     addDriven,    addBand,    countAtLeast};
} // namespace vocalpasses

#endif
