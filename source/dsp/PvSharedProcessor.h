#pragma once

#include "dsp/HarmonyVoice.h"
#include "dsp/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pvkernels
{
struct Kernels;
}

// Pitch-shifted copies of a mono voice, one per active harmony voice: a phase vocoder with peak
// locking. The analysis (STFT, true frequencies, spectral peaks and their regions, onsets) runs
// once per frame for all voices; each voice then remaps the spectrum by its own ratio, propagates
// its own synthesis phases, resynthesises and overlap-adds into its own output ring.
//
// A plain record with public fields. prepare() allocates and plans the FFT (which takes FFTW's
// planner lock); processRegion() and resetVoiceState() run on the audio thread and do not
// allocate for blocks up to the prepared size (blockBuffer of a voice that has never seen a block
// this long is the one exception, see HarmonyVoice::mixBlock).
struct PvSharedProcessor
{
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // N, frame length
    static constexpr int hopSize = 256;           // 8 frames overlap
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int outputRingSize = 8192;
    static constexpr float phaseLockAmount = 1.0f;
    static constexpr float transientSensitivity = 1.0f;
    static constexpr float energyMatchAmount = 0.6f;

    // Synthesis state owned by one voice; cleared only by prepare() and resetVoiceState().
    struct VoiceState
    {
        std::vector<float> synthPhase;     // radians per bin, accumulated and never wrapped
        std::vector<float> olaAccumulator; // overlap-add accumulator, N samples
        std::vector<float> outputRing;     // resynthesised samples waiting to be read
        std::int32_t outWrite = 0;
        std::int32_t outRead = 0;
        std::int32_t outCount = 0; // samples waiting, at most outputRingSize
    };

    int maxVoices = 1; // voices served; prepare() sets two

    // The per-bin maths (atan2, sine and cosine, phase wraps) this CPU runs fastest, chosen by
    // prepare() (PvSharedKernels.h).
    const pvkernels::Kernels* kernels = nullptr;

    double sampleRate = 44100.0;
    std::int32_t transientHold = 0;    // frames left in the current onset; > 0 means transient frame
    std::unique_ptr<RealFft> fft;      // real FFT of N points with its own time and spectrum buffers
    std::vector<float> analysisWindow; // symmetric Hann; squared for synthesis
    std::vector<float> olaNorm;        // overlap-add normaliser, entries 0 .. hop - 1 used
    std::vector<float> inputFifo;      // last N input samples, oldest first
    std::int32_t inputFifoPos = 0;
    std::vector<float> prevPhase;
    std::vector<float> phase;
    std::vector<float> magnitude;
    std::vector<float> trueFrequency; // Hz
    std::vector<float> prevMagnitude;
    std::vector<double> onsetRise;       // per bin, this frame's rise in magnitude (scratch)
    std::vector<int> regionPeak;         // per bin, the peak whose region contains it
    std::vector<int> peaks;              // peak bins of this frame, ascending
    std::vector<std::uint8_t> peakFlags; // per bin, 1 for a peak (scratch)
    std::vector<VoiceState> voiceStates;
    std::vector<float> accMagnitude, accFrequency, accCos, accSin; // per-voice scratch
    std::vector<int> targetPeakOf;
    std::vector<float> peakPhase;
    std::vector<float> peakWeight;
    std::vector<float> lockedPhase; // per-voice scratch: each bin's phase in this frame's synthesis
    std::vector<float> binAdvance;  // per bin, the phase a bin-centred tone advances by in one hop
    std::vector<float> kernelScratchA, kernelScratchB; // per-bin scratch of the vector kernels
    std::vector<std::vector<float>> voiceOutput;       // raw engine output per voice for this block
    std::vector<int> activeVoices;
    std::vector<float> voiceRatios;

    // Sizes everything for the rate and longest block and resets all state. Allocates; call while
    // processing is stopped.
    void prepare(double newSampleRate, int maximumBlockSize);

    // Clears a voice's synthesis state, for a voice that is being (re)started. Audio thread.
    void resetVoiceState(int voiceIndex) noexcept;

    // Reads channel 0 of input and adds every active voice (index below maxVoices) to channel 0
    // and, if present, channel 1 of output. Audio thread. With no active voice nothing is read.
    void processRegion(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                       std::vector<HarmonyVoice>& voices, int numSamples);

private:
    void processPiece(const float* in, juce::AudioBuffer<float>& output, std::vector<HarmonyVoice>& voices,
                      int numSamples);
    void runFrame() noexcept;
    void analyseFrame() noexcept;
    void findPeaksAndRegions() noexcept;
    void detectOnset() noexcept;
    void remapSpectrum(float ratio) noexcept;
    void buildSynthesisSpectrum(VoiceState& state) noexcept;
    void resynthesise(VoiceState& state, double inputEnergy) noexcept;
};
