#pragma once

// The instruction-set levels that vector code is built for, and the one rule every component
// uses to pick its code at run time: the widest level it has code for that the request allows
// and this CPU runs, else the portable scalar code. Plain loads and compares: safe on the audio
// thread.
//
// Every component with vector code keeps it the same way: a table of functions per level (a
// struct of function pointers), the portable one and SSE2's (the x86-64 baseline, so no flags)
// in the component's own kernel file, each wider x86 level's in a file of its own named for the
// level (...Avx2.cpp, ...Avx512.cpp) that the build compiles for that level alone
// (cmake/Plugin.cmake), and one LevelTables that picks a table by the rule below. The tables are
// plain data, chosen by the program rather than by the loader, so every build (the
// ThreadSanitizer one too) runs the same code. Code that has only an SSE2 form (the band
// splitter's channel pair) needs no table: every x86-64 processor runs it.

// x86-64 builds with GCC or Clang compile the level files; elsewhere the portable code runs (the
// compiler vectorises it for the baseline, NEON on 64-bit Arm).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_SIMD_X86 1
#else
#define KESTRUNE_SIMD_X86 0
#endif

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

// A component's table of functions for each level it has code for; nullptr where it has none.
// The scalar table is always there.
template <typename Table>
struct LevelTables
{
    const Table* scalar = nullptr;
    const Table* sse2 = nullptr;
    const Table* avx2 = nullptr;
    const Table* avx512 = nullptr;

    constexpr LevelSet implemented() const noexcept
    {
        return (sse2 != nullptr ? levelBit(Level::sse2) : 0u) |
               (avx2 != nullptr ? levelBit(Level::avx2) : 0u) |
               (avx512 != nullptr ? levelBit(Level::avx512) : 0u);
    }

    // Whether this CPU runs the level with these tables (automatic and scalar always).
    bool isAvailable(Level level) const noexcept { return simd::isAvailable(level, implemented()); }

    // The level a request runs with these tables.
    Level resolve(Level requested) const noexcept { return simd::resolve(requested, implemented()); }

    // The table of the level a request runs.
    const Table& pick(Level requested) const noexcept
    {
        switch (resolve(requested))
        {
            case Level::avx512:
                return *avx512;
            case Level::avx2:
                return *avx2;
            case Level::sse2:
                return *sse2;
            case Level::automatic:
            case Level::scalar:
                break;
        }
        return *scalar;
    }
};
} // namespace simd
