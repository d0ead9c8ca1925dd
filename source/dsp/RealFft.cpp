#include "dsp/RealFft.h"

#include <algorithm>
#include <mutex>
#include <new>

void RealFft::makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

RealFft::RealFft(int order)
    : size(1 << order)
{
    time = fftwf_alloc_real((size_t)size);
    spectrum = fftwf_alloc_complex((size_t)size / 2 + 1);
    if (time == nullptr || spectrum == nullptr)
    {
        fftwf_free(time);
        fftwf_free(spectrum);
        throw std::bad_alloc();
    }

    // Estimated rather than measured: measuring takes time and may choose a different
    // algorithm in each process, and with it different rounding, where the output should be the
    // same on every run. For these sizes it was not faster either (bench/FftBench.cpp).
    makePlannerThreadSafe();
    forwardPlan = fftwf_plan_dft_r2c_1d(size, time, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(size, spectrum, time, FFTW_ESTIMATE);

    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        throw std::bad_alloc();
    }

    // Planning with ESTIMATE leaves the buffers alone, but they start out as whatever the
    // allocator had.
    std::fill(time, time + size, 0.0f);
    std::fill(spectrumData(), spectrumData() + size + 2, 0.0f);
}

RealFft::~RealFft()
{
    release();
}

void RealFft::release() noexcept
{
    if (forwardPlan != nullptr)
        fftwf_destroy_plan(forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan(inversePlan);
    forwardPlan = inversePlan = nullptr;
    fftwf_free(time);
    fftwf_free(spectrum);
    time = nullptr;
    spectrum = nullptr;
}

void RealFft::forward() noexcept
{
    fftwf_execute(forwardPlan);
}

void RealFft::inverse() noexcept
{
    fftwf_execute(inversePlan);
}
