#include "processor/DeEsser.h"

namespace
{
constexpr double laneFrequencyHz[2] = {9300.0, 12000.0};
constexpr double dbPerNeper = 8.685889638065036;    // 20 / ln 10, as peaking::levelDb
constexpr double nepersPerDb = 0.11512925464970229; // ln 10 / 20, as peaking::gainFromDb

// What the control and the sample rate fix for a whole block.
struct BlockSettings
{
    double cosW0[2];
    double cutAlpha[2];
    peaking::Coefficients detection[2];
    bool active[2]; // lanes below the folding limit; the others pass the signal unchanged
    double attack, release;
};

BlockSettings blockSettings(float amount, double sampleRate) noexcept
{
    // Per block: the detection boost, both filter designs' fixed parts and the envelope constants.
    const float boostDb = 60.0f * amount;
    const double detectionA = std::pow(10.0, static_cast<double>(boostDb) / 40.0);

    BlockSettings settings{};
    double detectionAlpha[2];
    for (int lane = 0; lane < 2; ++lane)
    {
        const double w0 = 2.0 * juce::MathConstants<double>::pi * laneFrequencyHz[lane] / sampleRate;
        settings.cosW0[lane] = std::cos(w0);
        detectionAlpha[lane] =
            peaking::alpha(w0, lane == 0 ? peaking::fifthOctave : peaking::threeTenthsOctave);
    }
    // The cut is narrower than the detection on the upper lane.
    settings.cutAlpha[0] = detectionAlpha[0];
    settings.cutAlpha[1] = peaking::alpha(
        2.0 * juce::MathConstants<double>::pi * laneFrequencyHz[1] / sampleRate, peaking::fifthOctave);
    for (int lane = 0; lane < 2; ++lane)
        settings.detection[lane] = peaking::design(settings.cosW0[lane], detectionAlpha[lane], detectionA);
    // A lane whose centre lies near or beyond half the sample rate would fold onto frequencies
    // far below it (at 16 kHz the 12 kHz lane cut a 4 kHz tone by 160 dB): it is left out.
    for (int lane = 0; lane < 2; ++lane)
        settings.active[lane] = peaking::isBelowFoldingLimit(laneFrequencyHz[lane], sampleRate);
    settings.attack = peaking::envelopeCoefficient(0.01, sampleRate);
    settings.release = peaking::envelopeCoefficient(30.0, sampleRate);
    return settings;
}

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

void DeEsser::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    channels = {};

    const auto size = static_cast<size_t>(chunkSamples);
    scratch.input.assign(size, 0.0);
    for (size_t lane = 0; lane < 2; ++lane)
        for (auto* v : {&scratch.level[lane], &scratch.b0[lane], &scratch.b1[lane], &scratch.b2[lane],
                        &scratch.a2[lane]})
            v->assign(size, 0.0);
}

double DeEsser::process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount) noexcept
{
    const auto settings = blockSettings(amount, sampleRate);

    // The steps of the per-sample path, each as a pass over a chunk: every filter runs the same
    // arithmetic in the same order, and so does every level, envelope and design, except that
    // the logarithms and exponentials come from the vector kernels (within 2 ulp of the C
    // library's).
    double meter = 0.0;
    const int channelsToProcess = std::min(numOutputChannels, maxChannels);
    for (int c = 0; c < channelsToProcess; ++c)
    {
        auto& state = channels[static_cast<size_t>(c)];
        float* samples = buffer.getWritePointer(std::min(c, buffer.getNumChannels() - 1));
        double sum = 0.0;

        for (int start = 0; start < n; start += chunkSamples)
        {
            const int length = std::min(chunkSamples, n - start);
            double* input = scratch.input.data();

            // Detection: both lanes' filters on the same input, side by side.
            for (int i = 0; i < length; ++i)
                input[i] = peaking::flushInput(samples[start + i]);
            if (settings.active[0] && settings.active[1])
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto k = static_cast<size_t>(i);
                    scratch.level[0][k] = std::abs(state.sidechain[0].process(settings.detection[0], input[i]));
                    scratch.level[1][k] = std::abs(state.sidechain[1].process(settings.detection[1], input[i]));
                }
            }
            else
            {
                for (size_t lane = 0; lane < 2; ++lane)
                    if (settings.active[lane])
                        for (int i = 0; i < length; ++i)
                            scratch.level[lane][(size_t)i] =
                                std::abs(state.sidechain[lane].process(settings.detection[lane], input[i]));
            }

            // Levels and the reduction the curve asks for (deEsserGainDb, written branch-free so
            // that the compiler can vectorise it). The logarithms go through b0 as scratch. A
            // lane that is left out asks for none: its envelope stays where it is (at 0 dB), so
            // it neither cuts nor shows on the meter.
            for (size_t lane = 0; lane < 2; ++lane)
            {
                if (!settings.active[lane])
                    continue;
                double* magnitude = scratch.level[lane].data();
                double* logarithm = scratch.b0[lane].data();
                vectormath::naturalLog(magnitude, logarithm, length, mathKernel);
                for (int i = 0; i < length; ++i)
                {
                    const double scaled = dbPerNeper * logarithm[i];
                    const double level = magnitude[i] < 1e-8 ? -160.0 : scaled;
                    const double knee = level - 0.99 * (level + 1.0) * (level + 1.0) / 4.0;
                    const double above = level / 100.0;
                    const double curve = level <= -1.0 ? level : (level > 1.0 ? above : knee);
                    magnitude[i] = curve - level; // the target reduction from here on
                }
            }

            // Envelopes, both lanes side by side, and the meter's sum in sample order.
            double* target[2] = {scratch.level[0].data(), scratch.level[1].data()};
            double e0 = state.envelopeDb[0];
            double e1 = state.envelopeDb[1];
            for (int i = 0; i < length; ++i)
            {
                const double r0 = target[0][i];
                const double r1 = target[1][i];
                if (settings.active[0])
                    e0 = r0 + (e0 - r0) * (r0 < e0 ? settings.attack : settings.release);
                if (settings.active[1])
                    e1 = r1 + (e1 - r1) * (r1 < e1 ? settings.attack : settings.release);
                target[0][i] = e0;
                target[1][i] = e1;
                sum += (-e0 - e1) * 0.5;
            }
            state.envelopeDb[0] = e0;
            state.envelopeDb[1] = e1;

            // Cut gains: the upper lane cuts three times as deep. Then both cut filters'
            // designs for every sample (peaking::design, spelled out over the arrays).
            for (int i = 0; i < length; ++i)
            {
                target[0][i] = (target[0][i] * 0.5) * nepersPerDb;
                target[1][i] = (3.0 * target[1][i] * 0.5) * nepersPerDb;
            }
            for (size_t lane = 0; lane < 2; ++lane)
            {
                double* gain = scratch.level[lane].data();
                vectormath::exponential(gain, gain, length, mathKernel);

                // peaking::design with numerator and denominator multiplied by A, so that one
                // division per sample serves all five coefficients (a division costs more than
                // the rest of the design; the results differ by a few ulp).
                const double alpha = settings.cutAlpha[lane];
                const double minusTwoCos = -2.0 * settings.cosW0[lane];
                double* b0 = scratch.b0[lane].data();
                double* b1 = scratch.b1[lane].data();
                double* b2 = scratch.b2[lane].data();
                double* a2 = scratch.a2[lane].data();
                for (int i = 0; i < length; ++i)
                {
                    const double A = gain[i];
                    const double inverse = 1.0 / (A + alpha); // 1 / (A a0)
                    const double scale = A * inverse;
                    const double alphaA = alpha * A;
                    b0[i] = (1.0 + alphaA) * scale;
                    b1[i] = minusTwoCos * scale;
                    b2[i] = (1.0 - alphaA) * scale;
                    a2[i] = (A - alpha) * inverse;
                }
            }

            // The cut filters in series, with this sample's coefficients.
            for (int i = 0; i < length; ++i)
            {
                const auto k = static_cast<size_t>(i);
                const peaking::Coefficients cut0{scratch.b0[0][k], scratch.b1[0][k], scratch.b2[0][k],
                                                 scratch.b1[0][k], scratch.a2[0][k]};
                const peaking::Coefficients cut1{scratch.b0[1][k], scratch.b1[1][k], scratch.b2[1][k],
                                                 scratch.b1[1][k], scratch.a2[1][k]};
                const double y0 = settings.active[0] ? state.dynamic[0].process(cut0, input[i]) : input[i];
                const double y = settings.active[1] ? state.dynamic[1].process(cut1, y0) : y0;
                samples[start + i] = static_cast<float>(y);
            }
        }

        // The mean over the block; a 0-sample block gives NaN, which never wins the comparison.
        const double mean = sum * (1.0 / n);
        if (mean > meter)
            meter = mean;
    }
    return meter;
}

double DeEsser::processPerSample(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                                 float amount) noexcept
{
    const auto settings = blockSettings(amount, sampleRate);
    const auto& cosW0 = settings.cosW0;
    const auto& cutAlpha = settings.cutAlpha;
    const auto& detection = settings.detection;
    const auto& active = settings.active;
    const double attack = settings.attack;
    const double release = settings.release;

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
