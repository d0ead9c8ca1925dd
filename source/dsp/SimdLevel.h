#pragma once

// The instruction-set levels that vector code is built for, and the one rule every component
// uses to pick its code at run time: the widest level it has code for that the request allows
// and this CPU runs, else the portable scalar code. Plain loads and compares: safe on the audio
// thread.
namespace simd
{
enum class Level
{
    automatic, // the widest one that is available
    scalar,    // portable C++
    sse2,      // x86-64
    avx2,      // x86 with AVX2 and FMA
    avx512     // x86 with AVX-512F
};

// A set of levels that a component has code for, one bit per level.
using LevelSet = unsigned;

constexpr LevelSet levelBit(Level level) noexcept
{
    return 1u << static_cast<unsigned>(level);
}

// Whether this CPU runs code built for the level (automatic and scalar always).
bool cpuRuns(Level level) noexcept;

// Whether a component with code for `implemented` can run the level here (automatic and scalar
// always).
bool isAvailable(Level level, LevelSet implemented) noexcept;

// The level a request runs: automatic asks for the widest; a level that is not available falls
// back to the next narrower one, down to scalar.
Level resolve(Level requested, LevelSet implemented) noexcept;

const char* name(Level level) noexcept;
} // namespace simd
