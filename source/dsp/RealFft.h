#pragma once

#include <fftw3.h>

// A real FFT of one power-of-two size on single-precision FFTW, with the buffers it runs on.
//
// The plans are out-of-place and made once, here, for exactly these buffers: FFTW then executes
// them without touching the heap (its in-place real transforms allocate scratch on every call).
// The constructor and destructor allocate, free and plan, so they belong to preparation;
// forward() and inverse() are for the audio thread.
class RealFft
{
public:
    // Plans a transform of 2^order points and zeroes both buffers. Throws std::bad_alloc when
    // FFTW can get no memory for the buffers or the plans.
    explicit RealFft(int order);
    ~RealFft();

    // FFTW's planner keeps process-wide tables and is not safe from two threads at once, while
    // hosts prepare plug-in instances on several threads and other code in the process (the
    // framework's own FFT, another plug-in) may plan with the same library. This switches the
    // library's planner to its own lock, once per process. Every RealFft calls it before
    // planning; a program that plans FFTW on several threads by other means calls it first.
    static void makePlannerThreadSafe();

    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // N, the number of real samples.
    int getSize() const noexcept { return size; }

    // N real samples: the forward transform's input, the inverse transform's output.
    float* timeData() noexcept { return time; }
    const float* timeData() const noexcept { return time; }

    // Bins 0 .. N/2 as N + 2 floats, re and im interleaved: the forward transform's output,
    // the inverse transform's input.
    float* spectrumData() noexcept { return reinterpret_cast<float*>(spectrum); }
    const float* spectrumData() const noexcept { return reinterpret_cast<const float*>(spectrum); }

    // X[k] = sum of x[n] e^(-2 pi i k n / N), unscaled. Leaves timeData() as it was.
    void forward() noexcept;

    // x[n] = sum over all N bins of X[k] e^(2 pi i k n / N), the upper half taken as the
    // conjugate of the lower; unscaled, so forward then inverse gives N times the input. The
    // imaginary parts of bins 0 and N/2 are ignored, and the spectrum is overwritten.
    void inverse() noexcept;

private:
    void release() noexcept;

    int size = 0;
    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;
};
