#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Streaming measurements of one signal for the report and the plot: peak and RMS, a min/max
// envelope per picture column and the long-term spectrum. Fed block by block in signal order, so
// a file of any length needs only a frame of memory.
class SignalAnalysis
{
public:
    // expectedSamples is the signal's full length: it maps samples to envelope columns.
    SignalAnalysis(double sampleRate, int numChannels, juce::int64 expectedSamples, int envelopeColumns);

    // The next count samples of every channel of buffer, from start.
    void add(const juce::AudioBuffer<float>& buffer, int start, int count);

    // Completes the spectrum. A signal shorter than one frame is analysed as one zero-padded frame.
    void finish();

    // dBFS; minus infinity for digital silence.
    double getPeakDb() const;
    double getRmsDb() const;
    float getPeak() const noexcept { return peak; }

    // Lowest and highest sample of all channels within each column; max < min where nothing fell.
    std::vector<float> envelopeMin, envelopeMax;

    // Average power spectrum in dB, scaled so a full-scale sine reads 0 dB at its bin.
    std::vector<float> spectrumDb;
    double spectrumBinHz = 0.0;

private:
    void analyseFrame(const float* frame);

    double sampleRate;
    int numChannels;
    juce::int64 expectedSamples;
    juce::int64 samplesSeen = 0;
    float peak = 0.0f;
    double sumOfSquares = 0.0;

    juce::dsp::FFT fft;
    int frameSize;
    std::vector<float> window;
    std::vector<float> scratch;
    std::vector<std::vector<float>> pending; // per channel, the frame being filled
    int pendingFill = 0;
    std::vector<double> powerSum;
    int framesAnalysed = 0;
};
