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

#if KESTRUNE_SIMD_X86
constexpr simd::LevelTables<Kernels> tables{&portableKernels, nullptr, &avx2Kernels, &avx512Kernels};
#else
constexpr simd::LevelTables<Kernels> tables{&portableKernels, nullptr, nullptr, nullptr};
#endif
} // namespace

const Kernels& forLevel(simd::Level requested) noexcept
{
    return tables.pick(requested);
}

bool isAvailable(simd::Level level) noexcept
{
    return simd::isAvailable(level, tables.implemented());
}
} // namespace vocalpasses
