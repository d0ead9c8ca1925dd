#include "processor/TopStage.h"

namespace
{
TopStage::Settings workOutSettings(float amount, double sampleRate) noexcept
{
    const double gainDb = TopStage::presenceGainDb(amount);
    const double laneGainDb[2] = {gainDb, 0.8 * gainDb};
    const double laneFrequencyHz[2] = {6000.0, 14000.0};

    TopStage::Settings settings{};
    for (int k = 0; k < 2; ++k)
    {
        const double w0 = 2.0 * juce::MathConstants<double>::pi * laneFrequencyHz[k] / sampleRate;
        settings.lane[k] = peaking::design(std::cos(w0), peaking::alpha(w0, peaking::halfOctave),
                                           std::pow(10.0, laneGainDb[k] / 40.0));
        // A lane too close to half the sample rate would fold onto lower frequencies (at
        // 22.05 kHz the 14 kHz lane added 5 dB at 6 kHz): it is left out and passes the signal
        // unchanged.
        settings.active[k] = peaking::isBelowFoldingLimit(laneFrequencyHz[k], sampleRate);
    }
    return settings;
}
} // namespace

void TopStage::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    histories = {};
    settingsCache.valid = false;
}

void TopStage::process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept
{
    const auto& settings =
        settingsCache.forAmount(amount, [this](float a) noexcept { return workOutSettings(a, sampleRate); });
    const auto& lane = settings.lane;
    const auto& active = settings.active;

    const int channelsToProcess = std::min(numOutputChannels, maxChannels);

    // Two channels of their own run side by side: each section waits for its previous output,
    // and the other channel's sections fill that wait. The arithmetic per channel is unchanged.
    if (channelsToProcess == 2 && buffer.getNumChannels() >= 2)
    {
        auto& left = histories[0];
        auto& right = histories[1];
        float* l = buffer.getWritePointer(0);
        float* r = buffer.getWritePointer(1);
        for (int i = 0; i < n; ++i)
        {
            const double xl = peaking::flushInput(l[i]);
            const double xr = peaking::flushInput(r[i]);
            const double yl0 = active[0] ? left[0].process(lane[0], xl) : xl;
            const double yr0 = active[0] ? right[0].process(lane[0], xr) : xr;
            l[i] = static_cast<float>(active[1] ? left[1].process(lane[1], yl0) : yl0);
            r[i] = static_cast<float>(active[1] ? right[1].process(lane[1], yr0) : yr0);
        }
        return;
    }

    for (int c = 0; c < channelsToProcess; ++c)
    {
        auto& history = histories[static_cast<size_t>(c)];
        float* samples = buffer.getWritePointer(std::min(c, buffer.getNumChannels() - 1));
        for (int i = 0; i < n; ++i)
        {
            const double x = peaking::flushInput(samples[i]);
            const double y0 = active[0] ? history[0].process(lane[0], x) : x;
            samples[i] = static_cast<float>(active[1] ? history[1].process(lane[1], y0) : y0);
        }
    }
}
