/*
 * Each step depends on the one before it through the engine's buffers. findPeaksAndRegions fills
 * peaks and regionPeak. remapSpectrum uses regionPeak to turn each bin's phase into an offset from
 * its peak, and scatters magnitude, shifted frequency and that offset into the accumulators and
 * targetPeakOf. lockPhases reads those sums to advance and lock the voice's synthesis phases.
 * detectOnset sets transientHold from this frame against the last, and lockPhases reads it to
 * decide whether target peaks restart from their source phase.
 */
#include "PlainVoiceFrame.h"

#include "dsp/PvSharedKernels.h"

#include <algorithm>
#include <cmath>

// The engine's steps as they were first written, bin by bin with branches and scattered adds,
// kept here as the reference for the engine's faster passes.
namespace plainvoice
{
namespace
{
constexpr int halfSize = PvSharedProcessor::fftSize / 2;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

void zeroAll(std::vector<float>& v)
{
    std::fill(v.begin(), v.end(), 0.0f);
}
} // namespace

void findPeaksAndRegions(PvSharedProcessor& e)
{
    e.peaks.clear();
    if (e.peaks.capacity() < 64)
        e.peaks.reserve(64); // only before prepare(); prepare reserves room for every possible peak

    const float* m = e.magnitude.data();
    // Starting at 2 and stopping at halfSize - 2 keeps k - 1 and k + 1 inside the spectrum. Strict
    // on the left and non-strict on the right, so a flat top counts once, at its left edge.
    for (int k = 2; k <= halfSize - 2; ++k)
        if (m[k] > m[k - 1] && m[k] > 1.0e-6f && m[k] >= m[k + 1])
            e.peaks.push_back(k);

    const int numPeaks = (int)e.peaks.size();
    // With no peaks each bin is its own region, so remapSpectrum's offsets all come out zero.
    if (numPeaks == 0)
    {
        for (int o = 0; o <= halfSize; ++o)
            e.regionPeak[(size_t)o] = o;
        return;
    }

    int j = 0;
    // A region ends midway to the next peak, and the last one runs to halfSize. For peaks 10 and
    // 20 the boundary is 15: bins 0..15 go to 10 (bins below the first peak included) and 16
    // onward to 20.
    int boundary = numPeaks > 1 ? (e.peaks[0] + e.peaks[1]) / 2 : (e.peaks[0] + halfSize) / 2;
    for (int o = 0; o <= halfSize; ++o)
    {
        while (o > boundary && j < numPeaks - 1)
        {
            ++j;
            const int next = j + 1 < numPeaks ? e.peaks[(size_t)j + 1] : halfSize;
            boundary = (e.peaks[(size_t)j] + next) / 2;
        }
        e.regionPeak[(size_t)o] = e.peaks[(size_t)j];
    }
}

void detectOnset(PvSharedProcessor& e)
{
    double rise = 0.0;
    double previousTotal = 0.0;
    for (int k = 1; k < halfSize; ++k)
    {
        const double now = e.magnitude[(size_t)k];
        const double before = e.prevMagnitude[(size_t)k];
        rise += std::max(0.0, now - before);
        previousTotal += before;
    }

    // Rise is taken relative to the previous frame's total; the small constant keeps a silent
    // previous frame from dividing by zero.
    const double flux = rise / (previousTotal + 1.0e-9);
    if (flux > 0.85 / PvSharedProcessor::transientSensitivity)
        e.transientHold = std::max(e.transientHold, (std::int32_t)2);
    else if (e.transientHold > 0)
        --e.transientHold;

    // Copied only after the comparison, so the next frame measures against this one.
    std::copy(e.magnitude.begin(), e.magnitude.end(), e.prevMagnitude.begin());
}

void remapSpectrum(PvSharedProcessor& e, float ratio)
{
    // add only accumulates, so every sum and the per-peak winners start from zero each frame.
    zeroAll(e.accMagnitude);
    zeroAll(e.accFrequency);
    zeroAll(e.accCos);
    zeroAll(e.accSin);
    std::fill(e.targetPeakOf.begin(), e.targetPeakOf.end(), 0);
    zeroAll(e.peakPhase);
    zeroAll(e.peakWeight);

    float* accMag = e.accMagnitude.data();
    float* accFreq = e.accFrequency.data();
    float* accC = e.accCos.data();
    float* accS = e.accSin.data();
    float* weightOfPeak = e.peakWeight.data();
    float* phaseOfPeak = e.peakPhase.data();
    int* peakOfTarget = e.targetPeakOf.data();

    // A bin's sums weight each contribution by its share of magnitude. The target's phase comes
    // from its heaviest contributor, and peakOfTarget keeps the last writer.
    auto add = [&](int bin, float w, float shiftedHz, float c, float s, int target, float sourcePeakPhase)
    {
        accMag[bin] += w;
        accFreq[bin] += shiftedHz * w;
        accC[bin] += c * w;
        accS[bin] += s * w;
        if (w > weightOfPeak[target])
        {
            weightOfPeak[target] = w;
            phaseOfPeak[target] = sourcePeakPhase;
        }
        peakOfTarget[bin] = target;
    };

    float* offsets = e.kernelScratchA.data();
    for (int k = 1; k < halfSize; ++k)
        offsets[k] = e.phase[(size_t)k] - e.phase[(size_t)e.regionPeak[(size_t)k]];
    // The sines go to scratch B and the cosines overwrite the offsets in place, over bins
    // 1..halfSize-1 only.
    e.kernels->sinCos(offsets + 1, e.kernelScratchB.data() + 1, offsets + 1, halfSize - 1);
    const float* offsetSin = e.kernelScratchB.data();
    const float* offsetCos = offsets;

    int peakOfLastTarget = -1;
    int targetOfPeak = 1;
    for (int k = 1; k < halfSize; ++k)
    {
        const float m = e.magnitude[(size_t)k];
        if (!(m > 0.0f))
            continue;

        // Each bin splits linearly between two neighbours. For k = 10 and ratio 1.25, x = 12.5, so
        // half of m goes to bin 12 and half to bin 13.
        const float x = static_cast<float>(k) * ratio;
        const float flooredX = std::floor(x);
        if (flooredX >= static_cast<float>(halfSize))
            break;
        const int b = static_cast<int>(flooredX);
        const float f = x - flooredX;

        const float shiftedHz = e.trueFrequency[(size_t)k] * ratio;
        const int p = e.regionPeak[(size_t)k];
        const float s = offsetSin[k];
        const float c = offsetCos[k];

        // Regions are contiguous runs, so the target is recomputed only when the peak changes. For
        // p = 40 and ratio 0.5 the target is bin 20, clamped to 1..halfSize-1.
        if (p != peakOfLastTarget)
        {
            const auto nearest = std::round(static_cast<double>(p) * static_cast<double>(ratio));
            targetOfPeak = juce::jlimit(1, halfSize - 1, static_cast<int>(nearest));
            peakOfLastTarget = p;
        }
        const int t = targetOfPeak;

        const float sourcePeakPhase = e.phase[(size_t)p];
        // Bin 0 and bins from halfSize on never receive a share.
        if (b > 0 && b < halfSize)
            add(b, (1.0f - f) * m, shiftedHz, c, s, t, sourcePeakPhase);
        if (b >= 0 && b + 1 < halfSize)
            add(b + 1, f * m, shiftedHz, c, s, t, sourcePeakPhase);
    }
}

void lockPhases(PvSharedProcessor& e, PvSharedProcessor::VoiceState& state)
{
    const bool transient = e.transientHold > 0;
    float* synthPhase = state.synthPhase.data();
    float* locked = e.lockedPhase.data();
    const float* accMag = e.accMagnitude.data();
    const int* peakOfTarget = e.targetPeakOf.data();

    for (int k = 1; k < halfSize; ++k)
    {
        // Only bins that are their own target peak advance here. They advance by hopSize · 2π ·
        // weighted mean frequency / sampleRate and are wrapped into [0, 2π) in double.
        if (!(accMag[k] > 1.0e-12f) || peakOfTarget[k] != k)
            continue;
        if (transient)
            synthPhase[k] = e.peakPhase[(size_t)k];
        const float hz = e.accFrequency[(size_t)k] / accMag[k];
        const float advance = static_cast<float>(PvSharedProcessor::hopSize * (twoPi * hz) / e.sampleRate);
        const double next = static_cast<double>(synthPhase[k]) + static_cast<double>(advance);
        synthPhase[k] = static_cast<float>(next - twoPi * std::floor(next / twoPi));
    }

    {
        float* rhoOf = e.kernelScratchA.data();
        e.kernels->atan2(e.accSin.data() + 1, e.accCos.data() + 1, rhoOf + 1, halfSize - 1);
        for (int k = 1; k < halfSize; ++k)
        {
            if (!(accMag[k] > 1.0e-12f))
            {
                locked[k] = 0.0f;
                continue;
            }
            const float c = e.accCos[(size_t)k];
            const float s = e.accSin[(size_t)k];
            // rho is the weighted mean angle of the offsets. When both sums vanish it falls back
            // to 0, whatever atan2 gave.
            const float rho = std::abs(c) + std::abs(s) > 1.0e-12f ? rhoOf[k] : 0.0f;
            locked[k] = (1.0f - PvSharedProcessor::phaseLockAmount) * synthPhase[k] +
                        PvSharedProcessor::phaseLockAmount * (rho + synthPhase[peakOfTarget[k]]);
        }
    }

    {
        float* wrapped = e.kernelScratchA.data();
        // Peak bins are skipped, so they keep the phase the first pass gave them.
        e.kernels->wrapTurn(locked + 1, wrapped + 1, halfSize - 1);
        for (int k = 1; k < halfSize; ++k)
            if (accMag[k] > 1.0e-12f && peakOfTarget[k] != k)
                synthPhase[k] = wrapped[k];
    }
}
} // namespace plainvoice
