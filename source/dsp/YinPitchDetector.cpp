#include "YinPitchDetector.h"

#include "dsp/YinKernels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double windowSeconds = 25.0 * 0.001;
constexpr int minimumWindowSamples = 512;
constexpr int maximumWindowSamples = 4096;
constexpr double silenceRms = 0.001;
constexpr double lowestPitchHz = 50.0;
constexpr double highestPitchHz = 2000.0;
constexpr double absoluteThreshold = 0.1;
constexpr double fallbackThreshold = 0.2;
constexpr double refinementGuard = 1.0e-9;

// Samples beyond this magnitude (and non-finite ones) are not fed to the running sums: the
// difference of two of them could overflow single precision, and an infinity or NaN, once added,
// could never be subtracted again. While one is in the window every block is summed afresh.
constexpr float largestUsableSample = 1.0e18f;

// The running sums carry rounding errors of up to about 2 W x 2^-53 of the largest sums they
// have held since they were last summed afresh, at most 4 W peak^2 for the loudest sample peak.
// Once the window's mean square has fallen more than this factor (36 dB) below peak^2, they are
// summed afresh, which keeps that error below 2^-26 of a typical lag's sum (2 W x mean square),
// a quarter of a float step.
constexpr double rangeGuard = 4096.0;

bool isReportable(float hz) noexcept
{
    return hz >= (float)lowestPitchHz && hz <= (float)highestPitchHz;
}
} // namespace

bool YinPitchDetector::isKernelAvailable(DifferenceKernel kernel) noexcept
{
    return yinkernels::levels.isAvailable(kernel);
}

YinPitchDetector::DifferenceKernel YinPitchDetector::resolveKernel(DifferenceKernel requested) noexcept
{
    return yinkernels::levels.resolve(requested);
}

namespace
{
// The difference function through one of the kernels, which need a term for every lag: lags that
// leave no pair of samples have an empty sum.
template <typename Out>
void differenceThrough(void (*kernel)(const float*, int, int, Out*) noexcept, const float* x, int count,
                       int maxLag, Out* out) noexcept
{
    if (maxLag < 0)
        return;
    out[0] = Out(0);
    const int lastLagWithTerms = std::min(maxLag, count - 1);
    std::fill(out + std::max(1, lastLagWithTerms + 1), out + maxLag + 1, Out(0));
    if (lastLagWithTerms >= 1)
        kernel(x, count, lastLagWithTerms, out);
}
} // namespace

void YinPitchDetector::computeDifference(const float* x, int count, int maxLag, float* out,
                                         DifferenceKernel kernel) noexcept
{
    differenceThrough(yinkernels::levels.pick(kernel).difference, x, count, maxLag, out);
}

void YinPitchDetector::computeDifferenceSums(const float* x, int count, int maxLag, double* out,
                                             DifferenceKernel kernel) noexcept
{
    differenceThrough(yinkernels::levels.pick(kernel).differenceSums, x, count, maxLag, out);
}

void YinPitchDetector::computeLeadingPairs(const float* x, int count, int maxLag, double* out,
                                           DifferenceKernel kernel) noexcept
{
    if (maxLag < 0)
        return;
    out[0] = 0.0;
    if (count <= 0)
        std::fill(out + 1, out + maxLag + 1, 0.0);
    else
        yinkernels::levels.pick(kernel).leadingPairs(x, count, maxLag, out);
}

int YinPitchDetector::minimumLag(double rateHz) noexcept
{
    return static_cast<int>(std::floor(rateHz / highestPitchHz));
}

int YinPitchDetector::maximumLag(double rateHz, int count) noexcept
{
    return std::min(static_cast<int>(std::floor(rateHz / lowestPitchHz)), count / 2);
}

void YinPitchDetector::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;

    // Halves round away from zero (44.1 kHz gives 1103, not 1102); the cap bounds the cost of the
    // difference function at high rates, the floor keeps low rates able to see 50 Hz.
    double length = std::min(std::round(windowSeconds * sampleRate), (double)maximumWindowSamples);
    if (!(length >= minimumWindowSamples))
        length = minimumWindowSamples;
    windowSize = static_cast<int32_t>(length);

    const auto w = static_cast<size_t>(windowSize);
    difference.assign(w + 1, 0.0f);
    normalisedDifference.assign(w + 1, 0.0f);
    runningSums.assign(w + 1, 0.0);
    ring.assign(w, 0.0f);
    frame.assign(w, 0.0f);
    work.assign(w, 0.0f);

    // Symmetric Hann, in float to match the rest of the frame arithmetic.
    window.resize(w);
    const auto denominator = static_cast<float>(windowSize - 1);
    for (size_t i = 0; i < w; ++i)
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 6.2831855f / denominator);

    ringWrite = 0;
    ringFill = 0;
    lastPitch = 0.0f;

    // A fresh sum costs about W - maxLag / 2 pairs per lag, an update 2 B: updates pay off for
    // blocks up to a little under half that (measured break-even with the same kernels: about
    // 0.45 of it), and they need B + maxLag <= W so that every pair they touch lies in the frame.
    maxLagInUse = std::max(0, maximumLag(sampleRate, windowSize));
    const int freshPairsPerLag = windowSize - maxLagInUse / 2;
    incrementalBlockLimit = std::min(freshPairsPerLag * 2 / 5, windowSize - maxLagInUse);
    const auto lags = static_cast<size_t>(maxLagInUse) + 1;
    lagSums.assign(lags, 0.0);
    leavingSums.assign(lags, 0.0);
    enteringSums.assign(lags, 0.0);
    reversedTail.assign(w, 0.0f);
    lagSumsValid = false;
    samplesSinceRecompute = 0;
    samplesUntilUsable = 0;
    peakSinceRecompute = 0.0f;
}

namespace
{
// measureFrame's sums run in double so that long frames lose nothing to rounding, each in eight
// interleaved parts: one chain of W dependent additions would take longer than everything else
// there. The parts are lanes of the vector units, so every build sums alike.
constexpr int frameSumParts = 8;

double frameSum(const float* x, int n) noexcept
{
    const int whole = n / frameSumParts * frameSumParts;
    double partialSum[frameSumParts] = {};
    for (int i = 0; i < whole; i += frameSumParts)
        for (int k = 0; k < frameSumParts; ++k)
            partialSum[k] += static_cast<double>(x[i + k]);
    double sum = 0.0;
    for (const double part : partialSum)
        sum += part;
    for (int i = whole; i < n; ++i)
        sum += static_cast<double>(x[i]);
    return sum;
}

struct FrameSums
{
    double energy = 0.0; // of the windowed, mean-removed frame
    double power = 0.0;  // of the mean-removed frame
    float peak = 0.0f;   // largest magnitude as it came
};

FrameSums centreAndMeasure(const float* x, const float* window, float mean, float* centredOut, int n) noexcept
{
    const int whole = n / frameSumParts * frameSumParts;
    double partialEnergy[frameSumParts] = {};
    double partialPower[frameSumParts] = {};
    float partialPeak[frameSumParts] = {};
    auto accumulate = [&](int i, int k) noexcept
    {
        const float centred = x[i] - mean;
        const float windowed = centred * window[i];
        centredOut[i] = centred;
        partialEnergy[k] += static_cast<double>(windowed) * static_cast<double>(windowed);
        partialPower[k] += static_cast<double>(centred) * static_cast<double>(centred);
        partialPeak[k] = std::max(partialPeak[k], std::abs(x[i]));
    };
    for (int i = 0; i < whole; i += frameSumParts)
        for (int k = 0; k < frameSumParts; ++k)
            accumulate(i + k, k);
    for (int i = whole; i < n; ++i)
        accumulate(i, i - whole);

    FrameSums sums;
    for (int k = 0; k < frameSumParts; ++k)
    {
        sums.energy += partialEnergy[k];
        sums.power += partialPower[k];
        sums.peak = std::max(sums.peak, partialPeak[k]);
    }
    return sums;
}

// The largest magnitude of a block (NaN left out) and the position of its last sample the
// running sums cannot take (non-finite or beyond largestUsableSample), or -1.
struct BlockScan
{
    float peak = 0.0f;
    int lastUnusable = -1;
};

BlockScan scanBlock(const float* x, int n) noexcept
{
    const int whole = n / frameSumParts * frameSumParts;
    float partialPeak[frameSumParts] = {};
    int unusable = 0;
    auto look = [&](int i, int k) noexcept
    {
        const float magnitude = std::abs(x[i]);
        partialPeak[k] = std::max(partialPeak[k], magnitude);
        unusable += magnitude <= largestUsableSample ? 0 : 1;
    };
    for (int i = 0; i < whole; i += frameSumParts)
        for (int k = 0; k < frameSumParts; ++k)
            look(i + k, k);
    for (int i = whole; i < n; ++i)
        look(i, i - whole);

    BlockScan scan;
    for (const float peak : partialPeak)
        scan.peak = std::max(scan.peak, peak);
    if (unusable > 0)
        for (int i = n - 1; i >= 0 && scan.lastUnusable < 0; --i)
            if (!(std::abs(x[i]) <= largestUsableSample))
                scan.lastUnusable = i;
    return scan;
}
} // namespace

YinPitchDetector::Sums YinPitchDetector::track(const float* samples, int numSamples) noexcept
{
    const auto w = static_cast<int32_t>(ring.size());
    if (w == 0 || w != windowSize)
        return Sums::none; // not prepared
    numSamples = std::max(0, numSamples);

    // Into the ring in runs up to its end.
    for (int pushed = 0; pushed < numSamples;)
    {
        const int run = std::min(numSamples - pushed, w - ringWrite);
        std::copy(samples + pushed, samples + pushed + run, ring.begin() + ringWrite);
        pushed += run;
        ringWrite += run;
        if (ringWrite == w)
            ringWrite = 0;
    }
    ringFill = static_cast<int32_t>(std::min<int64_t>(w, static_cast<int64_t>(ringFill) + numSamples));

    // A non-finite or huge sample leaves the window w samples after it arrived.
    const auto scan = scanBlock(samples, numSamples);
    if (scan.lastUnusable >= 0)
        samplesUntilUsable = std::max(0, w - (numSamples - 1 - scan.lastUnusable));
    else
        samplesUntilUsable = std::max(0, samplesUntilUsable - numSamples);
    const float blockPeak = scan.peak;

    if (ringFill < w)
        return Sums::none;

    // The running sums serve the lag range prepare() sized them for; a sample rate changed
    // since then (tests do this) is analysed directly.
    const int maxLag = maxLagInUse;
    const bool keepSums = maximumLag(sampleRate, w) == maxLag;

    // The pairs that leave are read from the previous frame before it is replaced.
    const bool mayUpdate = keepSums && lagSumsValid && samplesUntilUsable == 0 &&
                           numSamples <= incrementalBlockLimit && samplesSinceRecompute + numSamples < w;
    if (mayUpdate)
        computeLeadingPairs(frame.data(), numSamples, maxLag, leavingSums.data());

    // Oldest sample first: the ring's write position holds the oldest one.
    const auto split = static_cast<size_t>(w - ringWrite);
    std::copy(ring.begin() + ringWrite, ring.end(), frame.begin());
    std::copy(ring.begin(), ring.begin() + ringWrite, frame.begin() + (std::ptrdiff_t)split);

    float hz = 0.0f;
    auto sums = Sums::none;
    if (!keepSums)
    {
        lagSumsValid = false;
        hz = computeYin(frame.data(), w);
        sums = Sums::fresh;
    }
    else
    {
        const auto level = measureFrame(frame.data(), w);
        if (!level.audible)
        {
            // Nothing is analysed, so nothing needs the sums: summing afresh once the voice is
            // back costs no more than keeping them up to date through the quiet.
            lagSumsValid = false;
        }
        else
        {
            const double peak = std::max(peakSinceRecompute, blockPeak);
            if (mayUpdate && peak * peak <= rangeGuard * level.meanSquare)
            {
                // The pairs that enter end at the newest samples. Reversed, they become the
                // leading pairs of the reversed frame: (x[k - tau] - x[k])^2 with k from the newest
                // back is (y[j] - y[j + tau])^2 with y the frame newest first.
                const int tail = numSamples + maxLag;
                std::reverse_copy(frame.end() - tail, frame.end(), reversedTail.begin());
                computeLeadingPairs(reversedTail.data(), numSamples, maxLag, enteringSums.data());
                for (int tau = 1; tau <= maxLag; ++tau)
                    lagSums[(size_t)tau] += enteringSums[(size_t)tau] - leavingSums[(size_t)tau];
                samplesSinceRecompute += numSamples;
                peakSinceRecompute = static_cast<float>(peak);
                sums = Sums::updated;
            }
            else
            {
                computeDifferenceSums(frame.data(), w, maxLag, lagSums.data());
                samplesSinceRecompute = 0;
                peakSinceRecompute = level.peak;
                lagSumsValid = samplesUntilUsable == 0;
                sums = Sums::fresh;
            }

            // Rounding can leave a sum whose true value is (nearly) zero a hair below it.
            float* d = difference.data();
            d[0] = 0.0f;
            for (int tau = 1; tau <= maxLag; ++tau)
                d[tau] = static_cast<float>(std::max(0.0, lagSums[(size_t)tau]));
            hz = estimateFromDifference(maxLag);
        }
    }

    if (isReportable(hz))
        lastPitch = hz;
    return sums;
}

YinPitchDetector::FrameLevel YinPitchDetector::measureFrame(const float* x, int n) noexcept
{
    const auto mean = static_cast<float>(frameSum(x, n) / n);

    // The silence gate judges the windowed frame, so a voice that only starts or ends at the
    // frame's edges does not open it. The unwindowed power and the peak serve the range guard.
    const auto sums = centreAndMeasure(x, window.data(), mean, work.data(), n);

    // Written so that a NaN energy passes the gate, as it always has: the analysis then finds no
    // estimate.
    FrameLevel level;
    level.audible = !(std::sqrt(sums.energy / n) < silenceRms);
    level.meanSquare = sums.power / n;
    level.peak = sums.peak;
    return level;
}

float YinPitchDetector::computeYin(const float* frameToAnalyse, int count) noexcept
{
    return computeYin(frameToAnalyse, count, DifferenceKernel::automatic);
}

float YinPitchDetector::computeYin(const float* frameToAnalyse, int count, DifferenceKernel kernel) noexcept
{
    // The buffers hold W samples; a longer frame is cut to its first W.
    const int n = std::min(count, static_cast<int>(std::min(work.size(), window.size())));
    if (n <= 0)
        return 0.0f;

    if (!measureFrame(frameToAnalyse, n).audible)
        return 0.0f;

    const int minLag = minimumLag(sampleRate);
    const int maxLag = maximumLag(sampleRate, n);
    if (maxLag <= minLag)
        return 0.0f;

    // Difference function, summed directly: the vector kernels make it cheap enough at these
    // sizes and keep its rounding independent of any FFT size. It compares the frame with itself
    // as it came: the mean cancels in every difference, and a window would make every lagged
    // copy a differently scaled signal, which reads pitches sharp (1.6 % at 215 Hz) and, for lags
    // above about 5 ms, keeps the normalised difference above the acceptance limit, so voices
    // below about 200 Hz would never be followed.
    computeDifference(frameToAnalyse, n, maxLag, difference.data(), kernel);
    return estimateFromDifference(maxLag);
}

float YinPitchDetector::estimateFromDifference(int maxLag) noexcept
{
    const int minLag = minimumLag(sampleRate);
    if (maxLag <= minLag)
        return 0.0f;

    // Cumulative mean normalised difference: divides out the energy trend so that one threshold
    // works at every lag.
    // The running sums first, in lag order; the divisions then in a pass the compiler vectorises.
    const float* d = difference.data();
    float* dn = normalisedDifference.data();
    double* running = runningSums.data();
    dn[0] = 1.0f;
    double sum = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        sum += static_cast<double>(d[tau]);
        running[tau] = sum;
    }
    for (int tau = 1; tau <= maxLag; ++tau)
        dn[tau] =
            running[tau] > 0.0
                ? static_cast<float>(static_cast<double>(d[tau] * static_cast<float>(tau)) / running[tau])
                : 1.0f;

    // Absolute threshold: the first dip below it, followed down to its bottom. That prefers the
    // true period over its multiples, whose dips are often a little deeper.
    int estimate = -1;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (static_cast<double>(dn[tau]) < absoluteThreshold)
        {
            estimate = tau;
            while (estimate < maxLag && dn[estimate + 1] < dn[estimate])
                ++estimate;
            break;
        }
    }

    // No clear dip: accept the deepest one only if it is still fairly periodic.
    if (estimate < 0)
    {
        float best = 1.0f;
        for (int tau = minLag; tau <= maxLag; ++tau)
        {
            if (dn[tau] < best)
            {
                best = dn[tau];
                estimate = tau;
            }
        }
        if (estimate < 0 || !(static_cast<double>(best) < fallbackThreshold))
            return 0.0f;
    }

    // Parabolic refinement between lags.
    auto refinedLag = static_cast<float>(estimate);
    if (estimate >= 2 && estimate < maxLag)
    {
        const float a = dn[estimate - 1];
        const float b = dn[estimate];
        const float c = dn[estimate + 1];
        const float den = 2.0f * (a - 2.0f * b + c);
        if (std::abs(static_cast<double>(den)) > refinementGuard)
            refinedLag = static_cast<float>(estimate) + (a - c) / den;
    }

    const auto hz = static_cast<float>(sampleRate / static_cast<double>(refinedLag));
    return isReportable(hz) ? hz : 0.0f;
}
