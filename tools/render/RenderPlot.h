#pragma once

#include "RenderResult.h"

#include <juce_graphics/juce_graphics.h>

// The picture of one render: input and output waveforms, the gain reduction of the de-esser and
// the compressor, the followed pitch with the double's note, and both long-term spectra.
class RenderPlot
{
public:
    static constexpr int width = 1600;
    static constexpr int height = 1510;
    static constexpr int plotLeft = 110;
    static constexpr int plotRight = 40;

    // One waveform column per pixel of the plot area.
    static constexpr int waveformColumns = width - plotLeft - plotRight;

    // Draws the picture. Needs the result's analyses and meters. Any thread.
    static juce::Image draw(const RenderResult& result);

    // Draws and writes the picture as PNG, complete or not at all (and with noClobber never over
    // an existing file). Throws RenderFailure (output, exists).
    static void write(const RenderResult& result, const std::filesystem::path& target, bool noClobber);
};
