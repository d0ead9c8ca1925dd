#include "processor/DeEsser.h"

namespace
{
constexpr double laneFrequencyHz[2] = {9300.0, 12000.0};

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

void DeEsser::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    channels = {};
}

double DeEsser::process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept
{
    // Per block: the detection boost, both filter designs' fixed parts and the envelope constants.
    const float boostDb = 60.0f * amount;
    const double detectionA = std::pow(10.0, static_cast<double>(boostDb) / 40.0);

    double cosW0[2], detectionAlpha[2];
    for (int lane = 0; lane < 2; ++lane)
    {
        const double w0 = 2.0 * juce::MathConstants<double>::pi * laneFrequencyHz[lane] / sampleRate;
        cosW0[lane] = std::cos(w0);
        detectionAlpha[lane] =
            peaking::alpha(w0, lane == 0 ? peaking::fifthOctave : peaking::threeTenthsOctave);
    }
    // The cut is narrower than the detection on the upper lane.
    const double cutAlpha[2] = {detectionAlpha[0], peaking::alpha(2.0 * juce::MathConstants<double>::pi *
                                                                      laneFrequencyHz[1] / sampleRate,
                                                                  peaking::fifthOctave)};
    const peaking::Coefficients detection[2] = {peaking::design(cosW0[0], detectionAlpha[0], detectionA),
                                                peaking::design(cosW0[1], detectionAlpha[1], detectionA)};
    // A lane whose centre lies near or beyond half the sample rate would fold onto frequencies
    // far below it (at 16 kHz the 12 kHz lane cut a 4 kHz tone by 160 dB): it is left out.
    const bool active[2] = {peaking::isBelowFoldingLimit(laneFrequencyHz[0], sampleRate),
                            peaking::isBelowFoldingLimit(laneFrequencyHz[1], sampleRate)};
    const double attack = peaking::envelopeCoefficient(0.01, sampleRate);
    const double release = peaking::envelopeCoefficient(30.0, sampleRate);

    double meter = 0.0;
    const int channelsToProcess = std::min(numOutputChannels, maxChannels);
    for (int c = 0; c < channelsToProcess; ++c)
    {
        auto& state = channels[static_cast<size_t>(c)];
        float* samples = buffer.getWritePointer(std::min(c, buffer.getNumChannels() - 1));
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double x = peaking::flushInput(samples[i]);

            for (size_t lane = 0; lane < 2; ++lane)
            {
                if (!active[lane])
                    continue; // its envelope stays at 0 dB: no cut, nothing on the meter
                const double level =
                    peaking::levelDb(std::abs(state.sidechain[lane].process(detection[lane], x)));
                const double reduction = deEsserGainDb(level) - level;
                double& e = state.envelopeDb[lane];
                e = reduction + (e - reduction) * (reduction < e ? attack : release);
            }

            // The cut follows the envelopes sample by sample; the upper lane cuts three times
            // as deep.
            const double cutA0 = peaking::gainFromDb(state.envelopeDb[0] * 0.5);
            const double cutA1 = peaking::gainFromDb(3.0 * state.envelopeDb[1] * 0.5);
            const auto cut0 = peaking::design(cosW0[0], cutAlpha[0], cutA0);
            const auto cut1 = peaking::design(cosW0[1], cutAlpha[1], cutA1);

            const double y0 = active[0] ? state.dynamic[0].process(cut0, x) : x;
            const double y = active[1] ? state.dynamic[1].process(cut1, y0) : y0;
            samples[i] = static_cast<float>(y);

            sum += (-state.envelopeDb[0] - state.envelopeDb[1]) * 0.5;
        }

        // The mean over the block; a 0-sample block gives NaN, which never wins the comparison.
        const double mean = sum * (1.0 / n);
        if (mean > meter)
            meter = mean;
    }
    return meter;
}
