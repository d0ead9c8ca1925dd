#include "dsp/PvSharedProcessor.h"

#include "dsp/BlockPieces.h"
#include "dsp/PvSharedKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr int halfSize = PvSharedProcessor::fftSize / 2;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

void zero(std::vector<float>& v) noexcept
{
    std::fill(v.begin(), v.end(), 0.0f);
}

} // namespace

void PvSharedProcessor::prepare(double newSampleRate, int maximumBlockSize)
{
    constexpr int n = fftSize;
    constexpr int h = numBins;

    sampleRate = newSampleRate;
    kernels = &pvkernels::levels.pick(simd::Level::automatic);
    maxVoices = 2;
    fft = std::make_unique<RealFft>(fftOrder);

    analysisWindow.assign(n, 0.0f);
    for (int i = 0; i < n; ++i)
        analysisWindow[(size_t)i] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * i / (n - 1)));

    olaNorm.assign(n, 0.0f);
    for (int u = 0; u < n; ++u)
    {
        double sum = 0.0;
        for (int i = u; i < n; i += hopSize)
            sum += static_cast<double>(analysisWindow[(size_t)i]) * analysisWindow[(size_t)i];
        olaNorm[(size_t)u] = static_cast<float>(sum < 1.0e-12 ? 1.0 : sum);
    }

    inputFifo.assign(n, 0.0f);

    for (auto* v :
         {&prevPhase, &phase, &magnitude, &trueFrequency, &prevMagnitude, &accMagnitude, &accFrequency,
          &accCos, &accSin, &peakPhase, &peakWeight, &lockedPhase, &kernelScratchA, &kernelScratchB})
        v->assign(h, 0.0f);

    onsetRise.assign(h, 0.0);

    // Flags for every bin up to a whole group of eight past Nyquist; only bins 2 .. N / 2 - 2
    // are ever set.
    peakFlags.assign((size_t)(halfSize + 8), 0);

    binAdvance.assign(h, 0.0f);
    for (int k = 0; k < h; ++k)
        binAdvance[(size_t)k] = static_cast<float>(twoPi * hopSize * k / n);

    regionPeak.assign(h, 0);
    targetPeakOf.assign(h, 0);

    // Room for every bin, so that finding the peaks never grows the list.
    peaks.clear();
    peaks.reserve(h);

    voiceStates.resize((size_t)maxVoices);
    for (int v = 0; v < maxVoices; ++v)
    {
        auto& state = voiceStates[(size_t)v];
        state.synthPhase.assign(h, 0.0f);
        state.olaAccumulator.assign(n, 0.0f);
        state.outputRing.assign(outputRingSize, 0.0f);
        state.outWrite = state.outRead = state.outCount = 0;
    }

    voiceOutput.resize((size_t)maxVoices);
    for (auto& out : voiceOutput)
        out.assign((size_t)std::max(0, maximumBlockSize), 0.0f);

    activeVoices.clear();
    activeVoices.reserve((size_t)maxVoices);
    voiceRatios.clear();
    voiceRatios.reserve((size_t)maxVoices);

    inputFifoPos = 0;
    transientHold = 0;
}

void PvSharedProcessor::resetVoiceState(int voiceIndex) noexcept
{
    if (voiceIndex < 0 || voiceIndex >= (int)voiceStates.size())
        return;

    auto& state = voiceStates[(size_t)voiceIndex];
    zero(state.synthPhase);
    zero(state.olaAccumulator);
    zero(state.outputRing);
    state.outWrite = state.outRead = state.outCount = 0;
}

void PvSharedProcessor::processRegion(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                      std::vector<HarmonyVoice>& voices, int numSamples)
{
    // Unprepared: there is nowhere to put a voice's output.
    if (voices.empty() || fft == nullptr || voiceOutput.empty())
        return;

    const float* in = input.getNumChannels() > 0 ? input.getReadPointer(0) : nullptr;

    // Every step runs sample by sample, so a block longer than prepared gives the same result when
    // it is cut into pieces that fit the per-voice output buffers.
    const int maxPiece = (int)voiceOutput.front().size();
    if (maxPiece <= 0)
        return;

    forEachPiece(numSamples, maxPiece,
                 [&](int start, int count)
                 {
                     if (count == numSamples)
                     {
                         processPiece(in, output, voices, numSamples);
                         return;
                     }
                     // Refers to the caller's channels; fewer than 32 channels need no allocation.
                     juce::AudioBuffer<float> outputPiece(output.getArrayOfWritePointers(),
                                                          output.getNumChannels(), start, count);
                     processPiece(in != nullptr ? in + start : nullptr, outputPiece, voices, count);
                 });
}

void PvSharedProcessor::processPiece(const float* in, juce::AudioBuffer<float>& output,
                                     std::vector<HarmonyVoice>& voices, int numSamples)
{
    activeVoices.clear();
    voiceRatios.clear();

    const int served = std::min(maxVoices, (int)std::min(voices.size(), voiceStates.size()));
    for (int v = 0; v < served; ++v)
    {
        if (!voices[(size_t)v].active)
            continue;

        float ratio = std::exp2(voices[(size_t)v].semitones / 12.0f);
        if (std::isnan(ratio))
            ratio = 1.0f; // a NaN shift counts as no shift
        ratio = juce::jlimit(0.125f, 8.0f, ratio);

        activeVoices.push_back(v);
        voiceRatios.push_back(ratio);
        std::fill_n(voiceOutput[(size_t)v].begin(), numSamples, 0.0f);
    }

    if (activeVoices.empty())
        return;

    const size_t numActive = activeVoices.size();
    for (int s = 0; s < numSamples; ++s)
    {
        inputFifo[(size_t)inputFifoPos] = in != nullptr ? in[s] : 0.0f;
        if (++inputFifoPos >= fftSize)
            runFrame();

        for (size_t a = 0; a < numActive; ++a)
        {
            const int v = activeVoices[a];
            auto& state = voiceStates[(size_t)v];
            float y = 0.0f;
            if (state.outCount > 0)
            {
                y = state.outputRing[(size_t)state.outRead];
                state.outRead = (state.outRead + 1) % outputRingSize;
                --state.outCount;
            }
            voiceOutput[(size_t)v][(size_t)s] = y;
        }
    }

    for (size_t a = 0; a < numActive; ++a)
    {
        const int v = activeVoices[a];
        voices[(size_t)v].mixBlock(voiceOutput[(size_t)v].data(), numSamples, output);
    }
}

void PvSharedProcessor::runFrame() noexcept
{
    analyseFrame();
    findPeaksAndRegions();
    detectOnset();

    // The input energy is the same for every voice of this frame.
    double inputEnergy = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        const double a = static_cast<double>(analysisWindow[(size_t)i]) * inputFifo[(size_t)i];
        inputEnergy += a * a;
    }

    for (size_t a = 0; a < activeVoices.size(); ++a)
    {
        auto& state = voiceStates[(size_t)activeVoices[a]];
        remapSpectrum(voiceRatios[a]);
        buildSynthesisSpectrum(state);
        resynthesise(state, inputEnergy);
    }

    std::copy(inputFifo.begin() + hopSize, inputFifo.end(), inputFifo.begin());
    std::fill(inputFifo.end() - hopSize, inputFifo.end(), 0.0f);
    inputFifoPos = fftSize - hopSize;
}

void PvSharedProcessor::analyseFrame() noexcept
{
    juce::FloatVectorOperations::multiply(fft->timeData(), inputFifo.data(), analysisWindow.data(), fftSize);
    fft->forward();
    const float* buf = fft->spectrumData();

    magnitude[0] = phase[0] = 0.0f;
    magnitude[halfSize] = phase[halfSize] = 0.0f;

    // Phases are taken about the frame's centre, not its first sample: bin k times (-1)^k, the
    // same as rotating the windowed frame by half its length. About the centre, the bins of one
    // partial's main lobe share its phase, where about the start neighbours differ by pi. The
    // remapping moves bins by fractions of a bin and keeps each bin's phase relative to its peak,
    // so only centred phases still fit the partial at its new place; start-referenced ones put
    // the resynthesised energy at the frame's edges, where the synthesis window takes it away
    // (tens of dB for some notes and shifts). The sign is exact and cancels in the frame-to-frame
    // phase difference, so the frequency estimate is unchanged. The synthesis undoes it.
    float* re = kernelScratchA.data();
    float* im = kernelScratchB.data();
    for (int k = 1; k < halfSize; ++k)
    {
        const float centre = (k & 1) != 0 ? -1.0f : 1.0f;
        re[k] = centre * buf[2 * k];
        im[k] = centre * buf[2 * k + 1];
        magnitude[(size_t)k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    }
    kernels->atan2(im + 1, re + 1, phase.data() + 1, halfSize - 1);

    // Phase-vocoder frequency estimate: the deviation of each bin's phase advance from the bin's
    // own advance, wrapped to +-pi, refines the bin frequency. The deviations wait in
    // trueFrequency until they are wrapped.
    float* deviation = trueFrequency.data();
    for (int k = 1; k < halfSize; ++k)
    {
        deviation[k] = (phase[(size_t)k] - prevPhase[(size_t)k]) - binAdvance[(size_t)k];
        prevPhase[(size_t)k] = phase[(size_t)k];
    }
    kernels->wrapHalfTurn(deviation + 1, halfSize - 1);

    trueFrequency[0] = 0.0f;
    for (int k = 1; k < halfSize; ++k)
        trueFrequency[(size_t)k] =
            static_cast<float>(k * sampleRate / fftSize + deviation[k] * sampleRate / (twoPi * hopSize));
    trueFrequency[halfSize] = static_cast<float>(0.5 * sampleRate);
}

void PvSharedProcessor::findPeaksAndRegions() noexcept
{
    // Room for every possible peak: a peak needs a lower left neighbour, so fewer than half the
    // bins can be peaks. Within the capacity prepare() reserved this does not allocate.
    if (peaks.capacity() < (size_t)numBins)
        peaks.reserve((size_t)numBins); // only before prepare()
    peaks.resize((size_t)halfSize);

    // Which bins are peaks, in a pass the compiler vectorises; then the peaks' positions, eight
    // flags at a time: a peak needs a lower left neighbour, so most groups of eight hold none or
    // one.
    const float* m = magnitude.data();
    std::uint8_t* isPeak = peakFlags.data();
    for (int k = 2; k <= halfSize - 2; ++k)
        isPeak[k] = static_cast<std::uint8_t>((m[k] > m[k - 1]) & (m[k] > 1.0e-6f) & (m[k] >= m[k + 1]));

    int* found = peaks.data();
    int numPeaks = 0;
    for (int k = 0; k < halfSize; k += 8)
    {
        std::uint64_t group = 0;
        std::memcpy(&group, isPeak + k, sizeof group);
        // Flags are 0 or 1, one per byte: each set bit is a peak, at eight times its byte's place.
        while (group != 0)
        {
            found[numPeaks++] = k + __builtin_ctzll(group) / 8;
            group &= group - 1;
        }
    }
    peaks.resize((size_t)numPeaks);

    int* region = regionPeak.data();
    if (numPeaks == 0)
    {
        for (int o = 0; o <= halfSize; ++o)
            region[o] = o;
        return;
    }

    // Each bin belongs to the nearest peak; a bin half-way between two peaks goes to the lower
    // one. Peak j's region runs up to the midpoint with the next peak (the last one's, with
    // Nyquist), rounded down, so it is filled as one run.
    int start = 0;
    for (int j = 0; j < numPeaks; ++j)
    {
        const int next = j + 1 < numPeaks ? found[j + 1] : halfSize;
        const int end = j + 1 < numPeaks ? (found[j] + next) / 2 + 1 : halfSize + 1;
        std::fill(region + start, region + end, found[j]);
        start = end;
    }
}

void PvSharedProcessor::detectOnset() noexcept
{
    // Each bin's rise (none for a fall) in a pass the compiler vectorises, then the two sums in
    // bin order.
    double* rises = onsetRise.data();
    const float* now = magnitude.data();
    const float* before = prevMagnitude.data();
    for (int k = 1; k < halfSize; ++k)
    {
        const double difference = static_cast<double>(now[k]) - static_cast<double>(before[k]);
        rises[k] = difference > 0.0 ? difference : 0.0;
    }
    double rise = 0.0;
    double previousTotal = 0.0;
    for (int k = 1; k < halfSize; ++k)
    {
        rise += rises[k];
        previousTotal += static_cast<double>(before[k]);
    }

    // Spectral flux relative to the previous frame's level.
    const double flux = rise / (previousTotal + 1.0e-9);
    if (flux > 0.85 / transientSensitivity)
        transientHold = std::max(transientHold, (std::int32_t)2);
    else if (transientHold > 0)
        --transientHold;

    std::copy(magnitude.begin(), magnitude.end(), prevMagnitude.begin());
}

namespace
{
// What the remapping adds into one target bin, kept in registers while the bins that land on it
// are added, in the order they come.
struct BinSums
{
    float magnitude = 0.0f, frequency = 0.0f, cosine = 0.0f, sine = 0.0f;

    void add(float w, float shiftedHz, float c, float s) noexcept
    {
        magnitude += w;
        frequency += shiftedHz * w;
        cosine += c * w;
        sine += s * w;
    }
};
} // namespace

void PvSharedProcessor::remapSpectrum(float ratio) noexcept
{
    zero(accMagnitude);
    zero(accFrequency);
    zero(accCos);
    zero(accSin);
    std::fill(targetPeakOf.begin(), targetPeakOf.end(), 0);
    zero(peakPhase);
    zero(peakWeight);

    float* accMag = accMagnitude.data();
    float* accFreq = accFrequency.data();
    float* accC = accCos.data();
    float* accS = accSin.data();
    float* weightOfPeak = peakWeight.data();
    float* phaseOfPeak = peakPhase.data();
    int* peakOfTarget = targetPeakOf.data();

    // The sine and cosine of every bin's phase offset from its peak, in one pass beforehand.
    float* offsets = kernelScratchA.data();
    for (int k = 1; k < halfSize; ++k)
        offsets[k] = phase[(size_t)k] - phase[(size_t)regionPeak[(size_t)k]];
    kernels->sinCos(offsets + 1, kernelScratchB.data() + 1, offsets + 1, halfSize - 1);
    const float* offsetSin = kernelScratchB.data();
    const float* offsetCos = offsets;

    // Bin k lands between bins b = floor(k ratio) and b + 1, which never fall as k rises, and so
    // does its peak's target. So every target bin is added to by one run of source bins, and
    // every target peak's strongest source by one run too: both are kept in registers for as
    // long as their run lasts and stored when it ends. The adds happen in the order of k, as a
    // bin-by-bin scatter would make them, so the sums come out the same to the bit.
    int lowBin = 0; // the bins held: lowBin and lowBin + 1
    BinSums low, high;
    auto storeBin = [&](int bin, const BinSums& sums) noexcept
    {
        accMag[bin] = sums.magnitude;
        accFreq[bin] = sums.frequency;
        accC[bin] = sums.cosine;
        accS[bin] = sums.sine;
    };

    int peakOfLastTarget = -1;
    int targetOfPeak = 1;
    float strongest = 0.0f;      // the target's strongest contribution so far
    float strongestPhase = 0.0f; // and its source peak's phase

    for (int k = 1; k < halfSize; ++k)
    {
        const float m = magnitude[(size_t)k];
        if (!(m > 0.0f))
            continue;

        // k ratio is positive, so truncation is the floor.
        const float x = static_cast<float>(k) * ratio;
        const int b = static_cast<int>(x);
        // Target positions rise with k: once a bin lands at Nyquist or above, every later one does.
        if (b >= halfSize)
            break;
        const float f = x - static_cast<float>(b);

        const float shiftedHz = trueFrequency[(size_t)k] * ratio;
        const int p = regionPeak[(size_t)k];
        const float s = offsetSin[k];
        const float c = offsetCos[k];

        // Neighbouring bins share their peak, and with it the target peak.
        if (p != peakOfLastTarget)
        {
            const auto nearest = std::round(static_cast<double>(p) * static_cast<double>(ratio));
            const int target = juce::jlimit(1, halfSize - 1, static_cast<int>(nearest));
            if (target != targetOfPeak)
            {
                weightOfPeak[targetOfPeak] = strongest;
                phaseOfPeak[targetOfPeak] = strongestPhase;
                strongest = weightOfPeak[target];
                strongestPhase = phaseOfPeak[target];
                targetOfPeak = target;
            }
            peakOfLastTarget = p;
        }
        const int t = targetOfPeak;
        const float sourcePeakPhase = phase[(size_t)p];

        if (b != lowBin)
        {
            // The held bins' runs are over, or (b = lowBin + 1) the low one's.
            storeBin(lowBin, low);
            if (b == lowBin + 1)
            {
                low = high;
            }
            else
            {
                storeBin(lowBin + 1, high);
                low = {};
            }
            high = {};
            lowBin = b;
        }

        if (b > 0)
        {
            const float w = (1.0f - f) * m;
            low.add(w, shiftedHz, c, s);
            if (w > strongest)
            {
                strongest = w;
                strongestPhase = sourcePeakPhase;
            }
            peakOfTarget[b] = t;
        }
        if (b + 1 < halfSize)
        {
            const float w = f * m;
            high.add(w, shiftedHz, c, s);
            if (w > strongest)
            {
                strongest = w;
                strongestPhase = sourcePeakPhase;
            }
            peakOfTarget[b + 1] = t;
        }
    }

    storeBin(lowBin, low);
    storeBin(lowBin + 1, high);
    weightOfPeak[targetOfPeak] = strongest;
    phaseOfPeak[targetOfPeak] = strongestPhase;
}

void PvSharedProcessor::buildSynthesisSpectrum(VoiceState& state) noexcept
{
    const bool transient = transientHold > 0;
    float* synth = fft->spectrumData();
    float* synthPhase = state.synthPhase.data();
    float* locked = lockedPhase.data();
    const float* accMag = accMagnitude.data();
    const int* peakOfTarget = targetPeakOf.data();

    // Bin 0 and Nyquist stay empty. Both are written every frame because the inverse transform
    // overwrites its input.
    synth[0] = synth[1] = 0.0f;
    synth[fftSize] = synth[fftSize + 1] = 0.0f;

    // Only bins that are their own target peak advance; on an onset they restart from the analysis
    // phase of their strongest source peak.
    for (int k = 1; k < halfSize; ++k)
    {
        if (!(accMag[k] > 1.0e-12f) || peakOfTarget[k] != k)
            continue;
        if (transient)
            synthPhase[k] = peakPhase[(size_t)k];
        const float hz = accFrequency[(size_t)k] / accMag[k];
        const float advance = static_cast<float>(hopSize * (twoPi * hz) / sampleRate);
        // Kept within one turn: an ever-growing float phase loses its fraction, and with it the
        // pitch, after minutes of singing (a 1 kHz double drifted by 10 Hz in half an hour).
        const double next = static_cast<double>(synthPhase[k]) + static_cast<double>(advance);
        synthPhase[k] = static_cast<float>(next - twoPi * std::floor(next / twoPi));
    }

    // Peak locking, in every frame: every other bin keeps its analysed phase offset from its peak.
    // On an onset frame the peaks have just restarted from their analysis phases, so the locked
    // bins come back to theirs as well; leaving them out there would let them sound with whatever
    // phase they last had, spread over the whole frame before the onset (pre-echo).
    // The multiplication by (-1)^k takes the phases back from the frame's centre to its start, as
    // the inverse transform expects.
    //
    // In passes without branches: atan2 of every bin's offset, the locked phases, their sines and
    // cosines, then the spectrum. Empty bins get phase 0 so that every lane computes something
    // defined.
    float* rhoOf = kernelScratchA.data();
    kernels->atan2(accSin.data() + 1, accCos.data() + 1, rhoOf + 1, halfSize - 1);
    const float* accC = accCos.data();
    const float* accS = accSin.data();
    for (int k = 1; k < halfSize; ++k)
    {
        const float rho = std::abs(accC[k]) + std::abs(accS[k]) > 1.0e-12f ? rhoOf[k] : 0.0f;
        const float phi =
            (1.0f - phaseLockAmount) * synthPhase[k] + phaseLockAmount * (rho + synthPhase[peakOfTarget[k]]);
        locked[k] = accMag[k] > 1.0e-12f ? phi : 0.0f;
    }

    float* sinPhi = kernelScratchB.data();
    float* cosPhi = kernelScratchA.data();
    kernels->sinCos(locked + 1, sinPhi + 1, cosPhi + 1, halfSize - 1);
    for (int k = 1; k < halfSize; ++k)
    {
        const float mag = accMag[k] > 1.0e-12f ? accMag[k] : 0.0f;
        const float centre = (k & 1) != 0 ? -1.0f : 1.0f;
        synth[2 * k] = centre * (mag * cosPhi[k]);
        synth[2 * k + 1] = centre * (mag * sinPhi[k]);
    }

    // A bin that is not its own peak keeps the phase it just sounded with. When vibrato moves a
    // partial's peak to a neighbouring bin, that bin then carries on from a phase that fits the
    // partial, instead of from the one it had when it was last a peak (a jump heard as flutter).
    // Stored only after every bin is locked, so that a bin whose target peak is itself not a peak
    // reads that bin's phase from before this frame whatever the bin order; wrapped to one turn
    // like the peaks' phases, since a chain of such bins could otherwise add a turn per frame.
    float* wrapped = kernelScratchA.data();
    kernels->wrapTurn(locked + 1, wrapped + 1, halfSize - 1);
    for (int k = 1; k < halfSize; ++k)
        synthPhase[k] = accMag[k] > 1.0e-12f && peakOfTarget[k] != k ? wrapped[k] : synthPhase[k];
}

void PvSharedProcessor::resynthesise(VoiceState& state, double inputEnergy) noexcept
{
    // The inverse transform is unscaled; 1/N is a power of two, so scaling here is exact.
    fft->inverse();
    float* y = fft->timeData();
    juce::FloatVectorOperations::multiply(y, 1.0f / static_cast<float>(fftSize), fftSize);

    const float* w = analysisWindow.data();
    double outputEnergy = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        const double a = static_cast<double>(w[i]) * w[i] * y[i];
        outputEnergy += a * a;
    }

    // Energy match, softened by the exponent so a remapped frame keeps some of its own level.
    auto g = static_cast<float>(std::sqrt((inputEnergy + 1.0e-12) / (outputEnergy + 1.0e-12)));
    g = juce::jlimit(0.5f, 2.0f, g);
    g = std::pow(g, energyMatchAmount);

    float* ola = state.olaAccumulator.data();
    for (int i = 0; i < fftSize; ++i)
        ola[i] += y[i] * g * w[i] * w[i];

    float* ring = state.outputRing.data();
    for (int j = 0; j < hopSize; ++j)
    {
        ring[state.outWrite] = ola[j] / olaNorm[(size_t)j];
        state.outWrite = (state.outWrite + 1) % outputRingSize;
        if (state.outCount == outputRingSize)
            state.outRead = (state.outRead + 1) % outputRingSize; // full: the oldest sample goes
        else
            ++state.outCount;
    }

    std::copy(ola + hopSize, ola + fftSize, ola);
    std::fill(ola + fftSize - hopSize, ola + fftSize, 0.0f);
}
