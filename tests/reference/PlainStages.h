#pragma once

#include "processor/DeEsser.h"
#include "processor/MultibandCompressor.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The de-esser and the compressor one sample (and band) at a time, with the C library's
// logarithm and exponential: the plain paths the stages' chunked vector paths are held to. They
// work on a stage's own state (histories, envelopes, band splitter), so a stage prepared as usual
// can be run this way instead of through process(). For the tests and benchmarks only.
namespace plainstages
{
void deEss(DeEsser& stage, juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount,
           DeEsser::ReductionSums& reductionSumsDb) noexcept;

// Returns the meter, as MultibandCompressor::process does.
double compress(MultibandCompressor& stage, juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                float amount);
} // namespace plainstages
