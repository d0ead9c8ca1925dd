#pragma once

#include "RenderFailure.h"
#include "RenderResult.h"

// What the renderer says about a rendered file: the --report texts and the clipping warning.
namespace RenderReport
{
// The --report summary of one render, several lines for people.
juce::String format(const RenderResult& result);

// The --report=json summary of one render: one JSON object on one line, with its newline.
std::string formatJson(const RenderResult& result);

// The --report=json line of an input that was not rendered: its paths (output when known), the
// error line's text and the exit code it maps to.
std::string formatJsonFailure(const std::filesystem::path& input, const std::filesystem::path& output,
                              const RenderFailure& failure);

// "kestrune-render: <output>: N samples clipped (peak +X.X dBFS); " and advice that fits the
// output's format, or empty when nothing was clipped.
juce::String clippingWarning(const RenderResult& result);

// The double is listed note by note in the text report only for notes held at least this long.
inline constexpr double shortestListedNoteSeconds = 0.1;
} // namespace RenderReport
