#pragma once

#include "RenderFailure.h"
#include "RenderResult.h"

// What the renderer says about a rendered file: the --report texts for stdout and the clipping
// warning for stderr.
namespace RenderReport
{
// The --report summary of one render, several lines for people.
juce::String format(const RenderResult& result);

// The --report=json summary of one render: one JSON object on one line, with its newline.
juce::String formatJson(const RenderResult& result);

// The --report=json line of an input that was not rendered: its paths, the error line's text
// and the exit code it maps to.
juce::String formatJsonFailure(const juce::File& input, const juce::File& output,
                               const RenderFailure& failure);

// "kestrune-render: <output>: N samples clipped (peak +X.X dBFS); use --float or lower --main",
// or empty when nothing was clipped.
juce::String clippingWarning(const RenderResult& result);

// The double is listed note by note in the text report only for notes held at least this long.
inline constexpr double shortestListedNoteSeconds = 0.1;
} // namespace RenderReport
