#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace testsignals
{
// A sine of the given frequency and peak amplitude, starting at phase 0.
std::vector<float> sine(double frequencyHz, double sampleRate, int numSamples, float amplitude = 0.5f);

// White noise, uniform in [-amplitude, amplitude], the same for the same seed.
std::vector<float> noise(int numSamples, float amplitude, unsigned seed);

// A sung-like phrase: notes of a voice with harmonics and vibrato that move between and glide
// into one another, short breaths of silence and noise bursts like sibilants between them. The
// pitch tracker, the double's note changes and every stage have something to do.
std::vector<float> sungPhrase(double sampleRate, int numSamples);

// Steady-state RMS of a signal from `start` to its end.
double rms(const float* samples, int start, int end);

// Level in dB of a steady sine of frequency f measured on samples[start, end) by projecting
// onto sine and cosine (single-bin DFT): independent of the filter under test.
double toneLevelDb(const float* samples, int start, int end, double frequencyHz, double sampleRate);

// Fills a buffer's channels with copies of a mono signal.
void fill(juce::AudioBuffer<float>& buffer, const std::vector<float>& mono, int offset = 0);
} // namespace testsignals
