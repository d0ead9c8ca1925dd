#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
double toDb(double magnitude)
{
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}
} // namespace

LoudnessMeter::LoudnessMeter(int channels, double sampleRate)
    : state(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(std::lround(sampleRate)),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK))
    , numChannels(channels)
{
    if (state == nullptr)
        throw std::runtime_error("the loudness meter does not take this rate or channel count");
    if (channels == 1)
        ebur128_set_channel(state.get(), 0, EBUR128_LEFT);
}

void LoudnessMeter::add(const float* interleaved, size_t frames)
{
    if (frames > 0 && ebur128_add_frames_float(state.get(), interleaved, frames) != EBUR128_SUCCESS)
        throw std::runtime_error("the loudness meter ran out of memory");
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures figures;
    auto* s = state.get();
    if (ebur128_loudness_global(s, &figures.integratedLufs) != EBUR128_SUCCESS)
        figures.integratedLufs = -std::numeric_limits<double>::infinity();
    if (ebur128_loudness_range(s, &figures.rangeLu) != EBUR128_SUCCESS || !std::isfinite(figures.rangeLu))
        figures.rangeLu = 0.0;
    double peak = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        double channelPeak = 0.0;
        if (ebur128_true_peak(s, static_cast<unsigned>(ch), &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    figures.truePeakDbtp = toDb(peak);
    return figures;
}
