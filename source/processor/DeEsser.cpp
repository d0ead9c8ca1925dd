#include "processor/DeEsser.h"

#include "dsp/Levels.h"
#include "dsp/VectorMath.h"
#include "processor/VocalPasses.h"

namespace
{
constexpr double laneFrequencyHz[2] = {9300.0, 12000.0};

DeEsser::Settings workOutSettings(float amount, double sampleRate) noexcept
{
    // For one control value: the detection boost, both filter designs' fixed parts and the envelope
    // constants.
    const float boostDb = 60.0f * amount;
    const double detectionA = std::pow(10.0, static_cast<double>(boostDb) / 40.0);

    DeEsser::Settings settings{};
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
    settings.attack = levels::envelopeCoefficient(0.01, sampleRate);
    settings.release = levels::envelopeCoefficient(30.0, sampleRate);
    return settings;
}
} // namespace

void DeEsser::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    channels = {};
    settingsCache.valid = false;

    const auto size = static_cast<size_t>(chunkSamples);
    for (auto& channel : scratch)
    {
        channel.input.assign(size, 0.0);
        for (size_t lane = 0; lane < 2; ++lane)
            for (auto* v : {&channel.level[lane], &channel.b0[lane], &channel.b1[lane], &channel.b2[lane],
                            &channel.a2[lane]})
                v->assign(size, 0.0);
    }
}

namespace
{
// The vector path for Channels channels side by side (channels firstChannel onwards, whose
// samples are given): their filters and envelopes run in the same loops, so that one
// channel's sections compute while the other's wait for their previous output. Adds each
// channel's per-sample meter terms to sums.
template <size_t Channels>
void processSideBySide(DeEsser& stage, const vocalpasses::Kernels& passes, const DeEsser::Settings& settings,
                       int firstChannel, float* const* samples, double* sums, int n) noexcept
{
    DeEsser::ChannelState* state[Channels];
    DeEsser::Scratch* scratch[Channels];
    for (size_t k = 0; k < Channels; ++k)
    {
        state[k] = &stage.channels[static_cast<size_t>(firstChannel) + k];
        scratch[k] = &stage.scratch[static_cast<size_t>(firstChannel) + k];
    }
    const bool* active = settings.active;

    for (int start = 0; start < n; start += DeEsser::chunkSamples)
    {
        const int length = std::min(DeEsser::chunkSamples, n - start);

        // Detection: both lanes' filters on the same input. The histories are worked on as
        // local copies, so that the compiler can keep them in registers across the scratch
        // writes.
        {
            peaking::History history[Channels][2];
            double* input[Channels];
            double* level[Channels][2];
            for (size_t k = 0; k < Channels; ++k)
            {
                input[k] = scratch[k]->input.data();
                for (size_t lane = 0; lane < 2; ++lane)
                {
                    history[k][lane] = state[k]->sidechain[lane];
                    level[k][lane] = scratch[k]->level[lane].data();
                }
            }
            for (int i = 0; i < length; ++i)
            {
                for (size_t k = 0; k < Channels; ++k)
                {
                    const double x = peaking::flushInput(samples[k][start + i]);
                    input[k][i] = x;
                    for (size_t lane = 0; lane < 2; ++lane)
                        if (active[lane])
                            level[k][lane][i] =
                                std::abs(history[k][lane].process(settings.detection[lane], x));
                }
            }
            for (size_t k = 0; k < Channels; ++k)
                for (size_t lane = 0; lane < 2; ++lane)
                    state[k]->sidechain[lane] = history[k][lane];
        }

        // Levels and the reduction the curve asks for. The logarithms go through b0 as scratch. A lane
        // that is left out asks for none: its envelope stays where it is (at 0 dB), so it
        // neither cuts nor shows on the meter.
        // Lanes whose envelope stays at 0 dB through the chunk (and lanes left out), whose cut
        // gain is exactly 1 throughout.
        bool unity[Channels][2] = {};
        for (size_t k = 0; k < Channels; ++k)
        {
            for (size_t lane = 0; lane < 2; ++lane)
            {
                unity[k][lane] = !active[lane];
                if (!active[lane])
                    continue;
                // Below -1 dB the curve asks for no reduction whatever the exact level, so a chunk
                // whose detection stays there needs no logarithm (most of a voice's chunks).
                double* magnitude = scratch[k]->level[lane].data();
                if (passes.countAtLeast(magnitude, DeEsser::kneeStartMagnitude, length) == 0)
                {
                    std::fill(magnitude, magnitude + length, 0.0);
                    // With no reduction asked for, an envelope at 0 dB stays there exactly.
                    unity[k][lane] = std::fpclassify(state[k]->envelopeDb[lane]) == FP_ZERO;
                    continue;
                }
                vectormath::naturalLog(magnitude, scratch[k]->b0[lane].data(), length);
                passes.hardKneeReduction(magnitude, scratch[k]->b0[lane].data(), length);
            }
        }

        // Envelopes, and the meter's sum in sample order.
        {
            double envelope[Channels][2];
            double* target[Channels][2];
            double sum[Channels];
            for (size_t k = 0; k < Channels; ++k)
            {
                sum[k] = sums[k];
                for (size_t lane = 0; lane < 2; ++lane)
                {
                    envelope[k][lane] = state[k]->envelopeDb[lane];
                    target[k][lane] = scratch[k]->level[lane].data();
                }
            }
            for (int i = 0; i < length; ++i)
            {
                for (size_t k = 0; k < Channels; ++k)
                {
                    for (size_t lane = 0; lane < 2; ++lane)
                    {
                        double& e = envelope[k][lane];
                        const double r = target[k][lane][i];
                        if (active[lane])
                            e = r + (e - r) * (r < e ? settings.attack : settings.release);
                        target[k][lane][i] = e;
                    }
                    sum[k] += (-envelope[k][0] - envelope[k][1]) * 0.5;
                }
            }
            for (size_t k = 0; k < Channels; ++k)
            {
                sums[k] = sum[k];
                for (size_t lane = 0; lane < 2; ++lane)
                    state[k]->envelopeDb[lane] = envelope[k][lane];
            }
        }

        for (size_t k = 0; k < Channels; ++k)
        {
            double* gain[2] = {scratch[k]->level[0].data(), scratch[k]->level[1].data()};
            passes.cutExponents(gain[0], gain[1], length);
            for (size_t lane = 0; lane < 2; ++lane)
            {
                auto& c = *scratch[k];
                if (unity[k][lane])
                {
                    // A gain of e^0 = 1 all through: one design serves the whole chunk.
                    const double one = 1.0;
                    double b0, b1, b2, a2;
                    passes.cutDesigns(&one, settings.cutAlpha[lane], -2.0 * settings.cosW0[lane], &b0, &b1,
                                      &b2, &a2, 1);
                    std::fill(c.b0[lane].begin(), c.b0[lane].begin() + length, b0);
                    std::fill(c.b1[lane].begin(), c.b1[lane].begin() + length, b1);
                    std::fill(c.b2[lane].begin(), c.b2[lane].begin() + length, b2);
                    std::fill(c.a2[lane].begin(), c.a2[lane].begin() + length, a2);
                    continue;
                }
                vectormath::exponential(gain[lane], gain[lane], length);
                passes.cutDesigns(gain[lane], settings.cutAlpha[lane], -2.0 * settings.cosW0[lane],
                                  c.b0[lane].data(), c.b1[lane].data(), c.b2[lane].data(), c.a2[lane].data(),
                                  length);
            }
        }

        // The cut filters in series, with this sample's coefficients.
        {
            peaking::History history[Channels][2];
            const DeEsser::Scratch* c[Channels];
            for (size_t k = 0; k < Channels; ++k)
            {
                c[k] = scratch[k];
                for (size_t lane = 0; lane < 2; ++lane)
                    history[k][lane] = state[k]->dynamic[lane];
            }
            for (int i = 0; i < length; ++i)
            {
                const auto at = static_cast<size_t>(i);
                for (size_t k = 0; k < Channels; ++k)
                {
                    const auto& m = *c[k];
                    const peaking::Coefficients cut0{m.b0[0][at], m.b1[0][at], m.b2[0][at], m.b1[0][at],
                                                     m.a2[0][at]};
                    const peaking::Coefficients cut1{m.b0[1][at], m.b1[1][at], m.b2[1][at], m.b1[1][at],
                                                     m.a2[1][at]};
                    const double x = m.input[at];
                    const double y0 = active[0] ? history[k][0].process(cut0, x) : x;
                    const double y = active[1] ? history[k][1].process(cut1, y0) : y0;
                    samples[k][start + i] = static_cast<float>(y);
                }
            }
            for (size_t k = 0; k < Channels; ++k)
                for (size_t lane = 0; lane < 2; ++lane)
                    state[k]->dynamic[lane] = history[k][lane];
        }
    }
}
} // namespace

void DeEsser::process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n, float amount,
                      ReductionSums& reductionSumsDb) noexcept
{
    const auto& settings =
        settingsCache.forAmount(amount, [this](float a) noexcept { return workOutSettings(a, sampleRate); });
    const auto& passes = vocalpasses::levels.pick(simd::Level::automatic);

    // The steps of the per-sample path, each as a pass over a chunk: every filter runs the same
    // arithmetic in the same order, and so does every level, envelope and design, except that
    // the logarithms and exponentials come from the vector kernels (within 2 ulp of the C
    // library's) and the design divides once instead of four times.
    const int channelsToProcess = std::min(numOutputChannels, maxChannels);
    if (channelsToProcess == 2 && buffer.getNumChannels() >= 2)
    {
        float* samples[2] = {buffer.getWritePointer(0), buffer.getWritePointer(1)};
        processSideBySide<2>(*this, passes, settings, 0, samples, reductionSumsDb.data(), n);
        return;
    }

    // Fewer channels than outputs: each output channel in turn works on what the one before it
    // left in the shared channel, as the per-sample path does.
    for (int c = 0; c < channelsToProcess; ++c)
    {
        float* samples[1] = {buffer.getWritePointer(std::min(c, buffer.getNumChannels() - 1))};
        processSideBySide<1>(*this, passes, settings, c, samples, &reductionSumsDb[static_cast<size_t>(c)],
                             n);
    }
}

double DeEsser::meterDb(const ReductionSums& sums, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0;
    double meter = 0.0;
    for (const double sum : sums)
    {
        const double mean = sum * (1.0 / numSamples);
        if (mean > meter)
            meter = mean;
    }
    return meter;
}
