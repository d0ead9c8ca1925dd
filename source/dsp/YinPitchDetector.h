#pragma once

#include "dsp/SimdLevel.h"

#include <cstdint>
#include <vector>

// Fundamental-frequency estimate of the sung voice with the YIN method (difference function,
// cumulative mean normalised difference, absolute threshold, parabolic refinement), run once per
// call of track() over the newest ~25 ms. Lags run from 2000 Hz down to half the analysed window:
// at 22.05 to 96 kHz the window is 25 ms and the longest lag 12.5 ms, so the lowest pitch found
// is 80 Hz (about 94 Hz at 192 kHz, where the window is capped at 4096 samples; at 16 kHz the
// 512-sample floor gives 62.5 Hz and at 8 kHz 50 Hz, the lowest any rate reaches). The last
// estimate is kept, so the pitch holds through unvoiced passages and silence.
//
// track() keeps the difference function from block to block instead of summing it anew: when
// the window moves by B samples, only the B pairs per lag whose older sample leaves and the B
// whose newer sample enters change (the frame's mean cancels in every difference), so a small
// block costs 2 B terms per lag instead of about W. The per-lag sums are kept in double and are
// summed afresh at least once per window length, for blocks too long to pay off, after
// prepare(), after a non-finite or huge sample has passed through, and when the level has fallen
// so far below the loudest sample since the last fresh sum that the rounding left by the louder
// terms could show.
//
// Only prepare() allocates. track() and computeYin() are for the audio thread.
struct YinPitchDetector
{
    // Implementations of the difference function (YinKernels.h). They agree to the bit: each
    // keeps the lag's own summation order and squares an exact float difference in double.
    // There are avx2 and avx512 kernels; a request for sse2 runs the scalar one.
    using DifferenceKernel = simd::Level;

    double sampleRate = 44100.0;             // Hz
    int32_t windowSize = 1024;               // W, samples analysed per estimate
    std::vector<float> difference;           // d(tau), W + 1 entries
    std::vector<float> normalisedDifference; // d'(tau), W + 1 entries
    std::vector<double> runningSums;         // d(1) + .. + d(tau), W + 1 entries (scratch)
    std::vector<float> ring;                 // the last W samples pushed, circular
    std::vector<float> frame;                // the ring unrolled, oldest first, W entries
    std::vector<float> work;                 // mean-removed frame, W entries
    std::vector<float> window;               // Hann window of the silence gate, W entries
    int32_t ringWrite = 0;                   // next write position in ring
    int32_t ringFill = 0;                    // valid samples in ring, at most W
    float lastPitch = 0.0f;                  // Hz of the last accepted estimate; 0 = none yet

    // Block-to-block difference function (see above).
    int32_t maxLagInUse = 0;           // longest lag of a full window, set by prepare()
    int32_t incrementalBlockLimit = 0; // longest block updated rather than summed afresh
    std::vector<double> lagSums;       // d(tau) of the current frame in double, 0 .. maxLagInUse
    std::vector<double> leavingSums;   // this block's terms that leave, per lag
    std::vector<double> enteringSums;  // this block's terms that enter, per lag
    std::vector<float> reversedTail;   // newest samples, newest first, for the entering terms
    bool lagSumsValid = false;         // lagSums belong to the frame held in frame
    int32_t samplesSinceRecompute = 0;
    int32_t samplesUntilUsable = 0;  // > 0 while a non-finite or huge sample is in the window
    float peakSinceRecompute = 0.0f; // largest magnitude that has entered lagSums since then

    // Sizes the buffers for a sample rate (Hz) and forgets everything heard. Allocates.
    void prepare(double newSampleRate);

    // How track() came by the newest frame's difference function: not at all (the ring is not
    // full yet, or the frame is below the silence gate), summed afresh, or updated from the last.
    enum class Sums
    {
        none,
        fresh,
        updated
    };

    // Pushes samples into the ring; once it holds W samples, analyses the newest W and updates
    // lastPitch when the estimate lies within 50..2000 Hz. Audio thread.
    Sums track(const float* samples, int numSamples) noexcept;

    // YIN estimate in Hz of count samples (W in use, oldest first), or 0 when there is none.
    // Overwrites work, difference and normalisedDifference. Audio thread.
    float computeYin(const float* frameToAnalyse, int count) noexcept;

    // The same with a chosen implementation of the difference function, for tests and benchmarks.
    float computeYin(const float* frameToAnalyse, int count, DifferenceKernel kernel) noexcept;

    // Shortest and longest lag searched, in samples: 2000 Hz and 50 Hz, the latter limited to
    // half the analysed frame so that every lag still compares count / 2 samples or more (which
    // is what sets the lowest pitch at most rates, see above).
    static int minimumLag(double rateHz) noexcept;
    static int maximumLag(double rateHz, int count) noexcept;

    // Difference function d(tau) = sum over j of (x[j] - x[j + tau])^2 for tau = 0 .. maxLag, into
    // out[0 .. maxLag]: each difference in float, squared and summed in double, stored as float.
    static void computeDifference(const float* x, int count, int maxLag, float* out,
                                  DifferenceKernel kernel = DifferenceKernel::automatic) noexcept;

    // The same sums kept in double.
    static void computeDifferenceSums(const float* x, int count, int maxLag, double* out,
                                      DifferenceKernel kernel = DifferenceKernel::automatic) noexcept;

    // The first count pairs of every lag: out[tau] = sum over j < count of (x[j] - x[j + tau])^2
    // for tau = 1 .. maxLag (out[0] = 0); x must hold count + maxLag samples. Summed in double.
    static void computeLeadingPairs(const float* x, int count, int maxLag, double* out,
                                    DifferenceKernel kernel = DifferenceKernel::automatic) noexcept;

    // Levels of a frame that the silence gate and the range guard judge; measureFrame() also
    // writes the mean-removed frame into work.
    struct FrameLevel
    {
        bool audible = false;    // windowed RMS at or above the silence gate
        double meanSquare = 0.0; // of the mean-removed frame
        float peak = 0.0f;       // largest magnitude as it came
    };
    FrameLevel measureFrame(const float* x, int n) noexcept;

    // Steps after the difference function: normalisation, threshold, refinement, range check.
    // Reads difference[0 .. maxLag]. Audio thread.
    float estimateFromDifference(int maxLag) noexcept;

    // Whether this CPU runs the kernel (automatic and scalar always do).
    static bool isKernelAvailable(DifferenceKernel kernel) noexcept;

    // The kernel that a request actually runs on this CPU: automatic becomes the fastest
    // available one, an unavailable one falls back to the next slower.
    static DifferenceKernel resolveKernel(DifferenceKernel requested) noexcept;
};
