#pragma once

#include "RenderJob.h"
#include "RenderOptions.h"

#include <memory>
#include <vector>

// Everything that can be checked before the first sample is processed, so that a mistake in one
// file of a batch stops the command before any output is written.
namespace RenderPlan
{
// Reads a saved processor state and checks it is one. Throws RenderFailure (input).
juce::MemoryBlock loadState(const juce::File& file);

// One task per input, with its output and picture paths resolved and checked: inputs readable,
// output folders present and writable, formats known, and no output that would replace an input
// (unless forced) or that two inputs would share. Throws RenderFailure; with --keep-going a
// problem of one input is kept in its task instead (RenderTask::refused), and only problems of
// the whole command throw.
std::vector<std::unique_ptr<RenderTask>> makeTasks(const RenderOptions& options);
} // namespace RenderPlan
