#include "dsp/VectorMath.h"
#include "support/ExactCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Kernel = vectormath::Kernel;

std::vector<Kernel> vectorKernels()
{
    std::vector<Kernel> kernels;
    for (Kernel k : {Kernel::sse2, Kernel::avx2, Kernel::avx512})
        if (vectormath::levels.isAvailable(k))
            kernels.push_back(k);
    return kernels;
}

// Distance in double steps between two finite values of the same sign.
int64_t doubleStepsApart(double a, double b)
{
    int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return std::abs(ia - ib);
}

// The arguments the chain hands over: the logarithm of sample magnitudes from the silence
// threshold (1e-8) up past full scale after 20 dB of drive, and the exponential of envelopes in
// nepers (0 down to the deepest cut, -160 dB x 3 / 2 x ln 10 / 20), both dense near the ends and
// across the range, plus random values. Every length from 1 to 19 exercises the vector tails.
struct Range
{
    const char* name;
    bool logarithm;
    double low, high; // log-uniform for the logarithm, uniform for the exponential
};

std::vector<double> arguments(const Range& range, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i)
    {
        const double u = unit(rng);
        x.push_back(range.logarithm ? range.low * std::pow(range.high / range.low, u)
                                    : range.low + (range.high - range.low) * u);
    }
    for (double v : {range.low, range.high, 1.0, 0.5, 2.0})
        x.push_back(v);
    return x;
}

// SLEEF's kernels are within 1.0 ulp of the exact result and the C library's within 1 ulp, so
// they lie within 2 ulp of each other. Measured here: at most 1.
TEST(VectorMath, KernelsAgreeWithTheCLibraryWithinTwoUlp)
{
    const auto kernels = vectorKernels();
    if (kernels.empty())
        GTEST_SKIP() << "no vector kernel on this CPU";

    const Range ranges[] = {
        {"ln of magnitudes", true, 1e-8, 1e3},
        {"ln of tiny and huge magnitudes", true, 1e-300, 1e300},
        {"exp of gains", false, -60.0, 3.0},
        {"exp across the range", false, -700.0, 700.0},
    };
    const unsigned seed = 99;
    for (const auto& range : ranges)
    {
        const auto x = arguments(range, seed);
        std::vector<double> reference(x.size());
        if (range.logarithm)
            vectormath::naturalLog(x.data(), reference.data(), (int)x.size(), Kernel::scalar);
        else
            vectormath::exponential(x.data(), reference.data(), (int)x.size(), Kernel::scalar);

        for (Kernel k : kernels)
        {
            std::vector<double> got(x.size());
            if (range.logarithm)
                vectormath::naturalLog(x.data(), got.data(), (int)x.size(), k);
            else
                vectormath::exponential(x.data(), got.data(), (int)x.size(), k);

            int64_t largest = 0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                const auto steps = doubleStepsApart(got[i], reference[i]);
                ASSERT_LE(steps, 2) << range.name << ", " << simd::name(k) << ", x = " << x[i] << ", seed "
                                    << seed;
                largest = std::max(largest, steps);
            }
            std::cout << "  " << range.name << ", " << simd::name(k) << ": at most " << largest << " ulp\n";
        }
    }
}

// Values the chain's own checks handle around the calls: zero, negative, infinite and NaN
// arguments give what the C library gives, and every array length ends correctly (the vector
// kernels pad their last partial vector and must not write past n).
TEST(VectorMath, SpecialValuesAndTailsMatchTheCLibrary)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> special = {0.0, -0.0, -1.0, inf, -inf, nan, 4.9e-324, 1e-310};

    for (Kernel k : vectorKernels())
    {
        for (bool logarithm : {true, false})
        {
            for (const double v : special)
            {
                const double expected = logarithm ? std::log(v) : std::exp(v);
                double got = 0.0;
                if (logarithm)
                    vectormath::naturalLog(&v, &got, 1, k);
                else
                    vectormath::exponential(&v, &got, 1, k);
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(got)) << simd::name(k) << " of " << v;
                else if (std::isinf(expected) || testsupport::exactlyEqual(expected, 0.0))
                    EXPECT_EQ(got, expected) << simd::name(k) << " of " << v;
                else
                    EXPECT_LE(doubleStepsApart(got, expected), 2) << simd::name(k) << " of " << v;
            }

            for (int n = 1; n < 20; ++n)
            {
                std::vector<double> x((size_t)n + 8, 2.0), out((size_t)n + 8, -7.0);
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.25 * (i + 1);
                if (logarithm)
                    vectormath::naturalLog(x.data(), out.data(), n, k);
                else
                    vectormath::exponential(x.data(), out.data(), n, k);
                for (int i = 0; i < n; ++i)
                {
                    const double expected = logarithm ? std::log(x[(size_t)i]) : std::exp(x[(size_t)i]);
                    ASSERT_LE(doubleStepsApart(out[(size_t)i], expected), 2) << simd::name(k) << ", n " << n;
                }
                for (int i = n; i < n + 8; ++i)
                    ASSERT_EQ(out[(size_t)i], -7.0) << simd::name(k) << " wrote past " << n;
            }
        }
    }
}

// In place, as the chain calls them.
TEST(VectorMath, InPlaceGivesTheSameValues)
{
    std::vector<double> x(37);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.1 + 0.3 * (double)i;
    std::vector<double> separate(x.size());
    vectormath::naturalLog(x.data(), separate.data(), (int)x.size());
    auto inPlace = x;
    vectormath::naturalLog(inPlace.data(), inPlace.data(), (int)inPlace.size());
    EXPECT_EQ(inPlace, separate);
}
// The fallback rule every component's kernel choice goes through: the widest level that the
// component has code for, no wider than asked, that this CPU runs; else scalar. The expected
// level is spelled out per case from the CPU's own answers.
TEST(SimdLevel, ResolveTakesTheWidestImplementedLevelTheRequestAndCpuAllow)
{
    using simd::Level;
    const bool sse2 = simd::cpuRuns(Level::sse2), avx2 = simd::cpuRuns(Level::avx2),
               avx512 = simd::cpuRuns(Level::avx512);
    const simd::LevelSet none = 0, onlyAvx2 = simd::levelBit(Level::avx2),
                         sse2AndAvx512 = simd::levelBit(Level::sse2) | simd::levelBit(Level::avx512),
                         all = simd::levelBit(Level::sse2) | simd::levelBit(Level::avx2) |
                               simd::levelBit(Level::avx512);
    struct Case
    {
        Level requested;
        simd::LevelSet implemented;
        Level expected;
    };
    const Case cases[] = {
        {Level::automatic, none, Level::scalar},
        {Level::avx512, none, Level::scalar},
        {Level::scalar, all, Level::scalar},
        {Level::sse2, onlyAvx2, Level::scalar}, // never wider than asked
        {Level::avx512, onlyAvx2, avx2 ? Level::avx2 : Level::scalar},
        {Level::automatic, onlyAvx2, avx2 ? Level::avx2 : Level::scalar},
        {Level::avx2, sse2AndAvx512, sse2 ? Level::sse2 : Level::scalar}, // skips what is not built
        {Level::automatic, sse2AndAvx512, avx512 ? Level::avx512 : (sse2 ? Level::sse2 : Level::scalar)},
        {Level::automatic, all,
         avx512 ? Level::avx512 : (avx2 ? Level::avx2 : (sse2 ? Level::sse2 : Level::scalar))},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(simd::resolve(c.requested, c.implemented), c.expected)
            << simd::name(c.requested) << " with levels " << c.implemented;
        EXPECT_EQ(simd::isAvailable(c.requested, c.implemented),
                  c.requested == Level::automatic || c.requested == c.expected)
            << simd::name(c.requested) << " with levels " << c.implemented;
    }
}

} // namespace
