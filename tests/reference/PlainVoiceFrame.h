#pragma once

#include "dsp/PvSharedProcessor.h"

// The voice engine's per-frame steps after the analysis, done the plain way on an engine's own
// fields: the reference its passes are held to, bit for bit. Each reads and writes what the
// engine's step of the same name does (the phases and magnitudes of the frame's analysis, the
// previous frame's magnitudes and the onset hold, the voice's synthesis phases). For the tests
// only.
namespace plainvoice
{
void findPeaksAndRegions(PvSharedProcessor& e);
void detectOnset(PvSharedProcessor& e);
void remapSpectrum(PvSharedProcessor& e, float ratio);

// buildSynthesisSpectrum without the spectrum: the locked phases (lockedPhase) and the voice's
// synthesis phases it leaves, from which the spectrum follows bin by bin.
void lockPhases(PvSharedProcessor& e, PvSharedProcessor::VoiceState& state);
} // namespace plainvoice
