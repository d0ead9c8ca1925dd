#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace testsignals
{
// A sine of the given frequency and peak amplitude, starting at phase 0.
std::vector<float> sine(double frequencyHz, double sampleRate, int numSamples, float amplitude = 0.5f);

// Steady-state RMS of a signal from `start` to its end.
double rms(const float* samples, int start, int end);

// Level in dB of a steady sine of frequency f measured on samples[start, end) by projecting
// onto sine and cosine (single-bin DFT): independent of the filter under test.
double toneLevelDb(const float* samples, int start, int end, double frequencyHz, double sampleRate);

// Fills a buffer's channels with copies of a mono signal.
void fill(juce::AudioBuffer<float>& buffer, const std::vector<float>& mono, int offset = 0);
} // namespace testsignals
