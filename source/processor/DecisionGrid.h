#pragma once

// The chain takes its block-rate decisions (parameter reads and the gains' glides, the pitch
// estimate and its Follow smoothing, the double's note, the meters, the footswitch's target) once
// per step of this many samples, counted from preparation, and never at a host block's edge: what
// comes out then does not depend on how a host cuts the stream into blocks.
//
// 256 samples is the voice engine's hop. Its first frame closes at sample 2047 after preparation
// and every later one 256 samples on, so each frame is the last sample of a step and is made with
// that step's decision. It is also short enough for a gain glide (5.3 ms at 48 kHz) and for the
// pitch to be read about 190 times a second, and long enough for the detector's running sums to
// pay off against summing afresh at 44.1 to 96 kHz.
constexpr int decisionStepSamples = 256;
