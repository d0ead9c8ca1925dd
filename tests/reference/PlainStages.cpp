#include "PlainStages.h"

#include "dsp/Levels.h"
#include "dsp/PeakingFilter.h"

#include <cmath>

namespace plainstages
{
namespace
{
// The de-esser's two lanes: detection at 9.3 kHz (a fifth of an octave wide) and 12 kHz (three
// tenths), cut at the same frequencies, both a fifth of an octave wide.
constexpr double laneHz[2] = {9300.0, 12000.0};
constexpr double detectionWidth[2] = {peaking::fifthOctave, peaking::threeTenthsOctave};
constexpr double cutWidth[2] = {peaking::fifthOctave, peaking::fifthOctave};

// Hard knee at 0 dB with a 2 dB soft region and ratio 100.
double deEsserGainDb(double levelDb) noexcept
{
    if (levelDb <= -1.0)
        return levelDb;
    if (levelDb > 1.0)
        return levelDb / 100.0;
    return levelDb - 0.99 * (levelDb + 1.0) * (levelDb + 1.0) / 4.0;
}
} // namespace

void deEss(DeEsser& stage, juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount,
           DeEsser::ReductionSums& reductionSumsDb) noexcept
{
    // The detection boost moves with the control (0..60 dB); the cuts follow the envelopes.
    const float boostDb = 60.0f * amount;
    const double detectionA = std::pow(10.0, static_cast<double>(boostDb) / 40.0);
    double cosW0[2], cutAlpha[2];
    peaking::Coefficients detection[2];
    bool active[2];
    for (int lane = 0; lane < 2; ++lane)
    {
        const double w0 = 2.0 * juce::MathConstants<double>::pi * laneHz[lane] / stage.sampleRate;
        cosW0[lane] = std::cos(w0);
        cutAlpha[lane] = peaking::alpha(w0, cutWidth[lane]);
        detection[lane] = peaking::design(cosW0[lane], peaking::alpha(w0, detectionWidth[lane]), detectionA);
        active[lane] = peaking::isBelowFoldingLimit(laneHz[lane], stage.sampleRate);
    }
    const double attack = levels::envelopeCoefficient(0.01, stage.sampleRate);
    const double release = levels::envelopeCoefficient(30.0, stage.sampleRate);

    const int channelsToProcess = std::min(numOutputChannels, DeEsser::maxChannels);
    for (int c = 0; c < channelsToProcess; ++c)
    {
        auto& state = stage.channels[static_cast<size_t>(c)];
        float* samples = buffer.getWritePointer(std::min(c, buffer.getNumChannels() - 1));
        double& sum = reductionSumsDb[static_cast<size_t>(c)];

        for (int i = 0; i < n; ++i)
        {
            const double x = peaking::flushInput(samples[i]);

            for (size_t lane = 0; lane < 2; ++lane)
            {
                if (!active[lane])
                    continue; // its envelope stays at 0 dB: no cut, nothing on the meter
                const double level =
                    levels::levelDb(std::abs(state.sidechain[lane].process(detection[lane], x)));
                const double reduction = deEsserGainDb(level) - level;
                double& e = state.envelopeDb[lane];
                e = reduction + (e - reduction) * (reduction < e ? attack : release);
            }

            // The upper lane cuts three times as deep.
            const double cutA0 = levels::gainFromDb(state.envelopeDb[0] * 0.5);
            const double cutA1 = levels::gainFromDb(3.0 * state.envelopeDb[1] * 0.5);
            const auto cut0 = peaking::design(cosW0[0], cutAlpha[0], cutA0);
            const auto cut1 = peaking::design(cosW0[1], cutAlpha[1], cutA1);

            const double y0 = active[0] ? state.dynamic[0].process(cut0, x) : x;
            const double y = active[1] ? state.dynamic[1].process(cut1, y0) : y0;
            samples[i] = static_cast<float>(y);

            sum += (-state.envelopeDb[0] - state.envelopeDb[1]) * 0.5;
        }
    }
}

double compress(MultibandCompressor& stage, juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                float amount)
{
    // Up to +20 dB of drive into the bands and 14 dB less on the sum, in single precision like
    // every parameter law of the chain.
    const float driveDb = 20.0f * amount;
    const float makeupDb = -14.0f * amount;
    const double drive = std::pow(10.0, static_cast<double>(driveDb) / 20.0);
    const double makeup = std::pow(10.0, static_cast<double>(makeupDb) / 20.0);
    constexpr auto numBands = static_cast<size_t>(MultibandCompressor::numBands);
    std::array<double, numBands> attack{}, release{};
    for (size_t k = 0; k < numBands; ++k)
    {
        attack[k] = levels::envelopeCoefficient(MultibandCompressor::bands[k].attackMs, stage.sampleRate);
        release[k] = levels::envelopeCoefficient(MultibandCompressor::bands[k].releaseMs, stage.sampleRate);
    }

    stage.splitIntoBands(buffer);

    double meter = 0.0;
    const int channelsToProcess = std::min(numOutputChannels, MultibandCompressor::maxChannels);
    for (int c = 0; c < channelsToProcess; ++c)
    {
        const int ch = std::min(c, buffer.getNumChannels() - 1);
        std::array<const float*, numBands> band{};
        for (size_t k = 0; k < numBands; ++k)
            band[k] = stage.bandBuffers[k].getReadPointer(ch);
        float* out = buffer.getWritePointer(ch);
        auto envelopes = stage.envelopeDb[static_cast<size_t>(c)];

        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            double reduction = 0.0;
            for (size_t k = 0; k < numBands; ++k)
            {
                // Peak detection on the instantaneous driven band sample; smoothing is on the
                // reduction in dB.
                const auto& settings = MultibandCompressor::bands[k];
                double v = static_cast<double>(band[k][i]) * drive * settings.factor;
                if (!std::isfinite(v)) // a band that overflowed single precision carries nothing
                    v = 0.0;
                const double level = levels::levelDb(std::abs(v));
                const double target = MultibandCompressor::gainComputerDb(settings, level) - level;
                double& e = envelopes[k];
                e = target + (e - target) * (target < e ? attack[k] : release[k]);
                sum += v * levels::gainFromDb(e);
                reduction -= e;
            }
            out[i] = static_cast<float>(sum * makeup);

            const double q = reduction * 0.2;
            if (q > meter)
                meter = q;
        }
        stage.envelopeDb[static_cast<size_t>(c)] = envelopes;
    }
    return meter;
}
} // namespace plainstages
