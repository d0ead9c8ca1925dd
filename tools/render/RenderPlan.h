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
juce::MemoryBlock loadState(const std::filesystem::path& file);

// One task per input, with its output and picture paths resolved and checked: inputs readable,
// output folders present and writable, names that the folder takes (tried by creating and
// removing each output's temporary file), formats known, and no output that would replace an
// input (unless forced), a read-only file or, with --no-clobber, any file, or that two inputs
// would share. A problem of one input is kept in its task (RenderTask::refused); without
// --keep-going planning stops at the first such task, which is then the last one returned.
// Problems of the whole command (several inputs into a missing folder, say) throw RenderFailure.
std::vector<std::unique_ptr<RenderTask>> makeTasks(const RenderOptions& options);
} // namespace RenderPlan
