#pragma once

#include "RenderResult.h"

// The --report summary of one render, several lines, for stdout.
namespace RenderReport
{
juce::String format(const RenderResult& result);
}
