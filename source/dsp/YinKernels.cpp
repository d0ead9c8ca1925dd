#include "dsp/YinKernels.h"

#include <algorithm>

namespace yinkernels
{
namespace
{
// The exact square of a float difference: a 24-bit significand squared fits the 53 bits of a
// double, so mul + add and a fused multiply-add give the same sum in every kernel below.
inline double squaredDifference(float a, float b) noexcept
{
    const auto d = static_cast<double>(a - b);
    return d * d;
}

// Four lags at a time, each summed in ascending j like the textbook loop: the four independent
// chains keep the adder busy without changing any lag's result.
template <typename Out>
void differenceScalar(const float* x, int count, int maxLag, Out* out) noexcept
{
    int tau = 1;
    for (; tau + 3 <= maxLag; tau += 4)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        const int allLanes = std::max(0, count - (tau + 3));
        for (int j = 0; j < allLanes; ++j)
        {
            const float a = x[j];
            s0 += squaredDifference(a, x[j + tau]);
            s1 += squaredDifference(a, x[j + tau + 1]);
            s2 += squaredDifference(a, x[j + tau + 2]);
            s3 += squaredDifference(a, x[j + tau + 3]);
        }
        for (int j = allLanes; j < count - tau; ++j)
            s0 += squaredDifference(x[j], x[j + tau]);
        for (int j = allLanes; j < count - tau - 1; ++j)
            s1 += squaredDifference(x[j], x[j + tau + 1]);
        for (int j = allLanes; j < count - tau - 2; ++j)
            s2 += squaredDifference(x[j], x[j + tau + 2]);
        out[tau] = static_cast<Out>(s0);
        out[tau + 1] = static_cast<Out>(s1);
        out[tau + 2] = static_cast<Out>(s2);
        out[tau + 3] = static_cast<Out>(s3);
    }

    for (; tau <= maxLag; ++tau)
    {
        double s = 0.0;
        for (int j = 0; j < count - tau; ++j)
            s += squaredDifference(x[j], x[j + tau]);
        out[tau] = static_cast<Out>(s);
    }
}

// The leading pairs of every lag (the same j range for all lags), four lags at a time.
void leadingPairsScalar(const float* x, int count, int maxLag, double* out) noexcept
{
    int tau = 1;
    for (; tau + 3 <= maxLag; tau += 4)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int j = 0; j < count; ++j)
        {
            const float a = x[j];
            s0 += squaredDifference(a, x[j + tau]);
            s1 += squaredDifference(a, x[j + tau + 1]);
            s2 += squaredDifference(a, x[j + tau + 2]);
            s3 += squaredDifference(a, x[j + tau + 3]);
        }
        out[tau] = s0;
        out[tau + 1] = s1;
        out[tau + 2] = s2;
        out[tau + 3] = s3;
    }

    for (; tau <= maxLag; ++tau)
    {
        double s = 0.0;
        for (int j = 0; j < count; ++j)
            s += squaredDifference(x[j], x[j + tau]);
        out[tau] = s;
    }
}

void differenceFloat(const float* x, int count, int maxLag, float* out) noexcept
{
    differenceScalar(x, count, maxLag, out);
}

void differenceDouble(const float* x, int count, int maxLag, double* out) noexcept
{
    differenceScalar(x, count, maxLag, out);
}

const Kernels scalarKernels{differenceFloat, differenceDouble, leadingPairsScalar};
} // namespace

#if KESTRUNE_SIMD_X86
const simd::LevelTables<Kernels> levels{&scalarKernels, nullptr, &avx2Kernels, &avx512Kernels};
#else
const simd::LevelTables<Kernels> levels{&scalarKernels, nullptr, nullptr, nullptr};
#endif
} // namespace yinkernels
