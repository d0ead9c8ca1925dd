#pragma once

#include "dsp/PvSharedKernels.h"

// The voice engine's per-bin maths done the plain way: the C library's atan2, sine and cosine,
// the deviation wrap taking whole turns off one at a time in float, and the wrap into one turn
// as x - 2 pi floor(x / 2 pi) in double. The documented arithmetic the engine's kernels are held
// to; put in PvSharedProcessor::kernels after prepare(). For the tests and benchmarks only.
namespace plainvoice
{
extern const pvkernels::Kernels kernels;

// One deviation wrapped one turn at a time.
float wrapOneTurnAtATime(float d) noexcept;
} // namespace plainvoice
