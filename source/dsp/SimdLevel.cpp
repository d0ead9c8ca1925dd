#include "dsp/SimdLevel.h"

namespace simd
{
bool cpuRuns(Level level) noexcept
{
    switch (level)
    {
        case Level::automatic:
        case Level::scalar:
            return true;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
        // The runtime reads the CPU's feature bits once at start-up; these are plain loads.
        case Level::sse2:
            return __builtin_cpu_supports("sse2");
        case Level::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case Level::avx512:
            return __builtin_cpu_supports("avx512f");
#else
        case Level::sse2:
        case Level::avx2:
        case Level::avx512:
            return false;
#endif
    }
    return false;
}

bool isAvailable(Level level, LevelSet implemented) noexcept
{
    if (level == Level::automatic || level == Level::scalar)
        return true;
    return (implemented & levelBit(level)) != 0 && cpuRuns(level);
}

Level resolve(Level requested, LevelSet implemented) noexcept
{
    // The enumeration lists the levels from scalar up, so one step down is the next narrower.
    auto level = requested == Level::automatic ? Level::avx512 : requested;
    while (!isAvailable(level, implemented))
        level = static_cast<Level>(static_cast<int>(level) - 1);
    return level;
}

const char* name(Level level) noexcept
{
    switch (level)
    {
        case Level::automatic:
            return "automatic";
        case Level::scalar:
            return "scalar";
        case Level::sse2:
            return "sse2";
        case Level::avx2:
            return "avx2";
        case Level::avx512:
            return "avx512";
    }
    return "?";
}
} // namespace simd
