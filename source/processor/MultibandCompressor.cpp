#include "processor/MultibandCompressor.h"

#include "dsp/Levels.h"
#include "dsp/VectorMath.h"
#include "processor/VocalPasses.h"

namespace
{

MultibandCompressor::Settings workOutSettings(float amount, double sampleRate) noexcept
{
    // Drive and make-up step with the control at decision steps; the products are taken in
    // single precision like every parameter law of the chain.
    const float driveDb = 20.0f * amount;
    const float makeupDb = -14.0f * amount;
    MultibandCompressor::Settings settings{};
    settings.drive = std::pow(10.0, static_cast<double>(driveDb) / 20.0);
    settings.makeup = std::pow(10.0, static_cast<double>(makeupDb) / 20.0);
    for (size_t k = 0; k < MultibandCompressor::numBands; ++k)
    {
        settings.attack[k] = levels::envelopeCoefficient(MultibandCompressor::bands[k].attackMs, sampleRate);
        settings.release[k] =
            levels::envelopeCoefficient(MultibandCompressor::bands[k].releaseMs, sampleRate);
        settings.kneeStartMagnitude[k] =
            MultibandCompressor::kneeStartMagnitude(MultibandCompressor::bands[k]);
    }
    return settings;
}
} // namespace

void MultibandCompressor::prepare(double newSampleRate, int numChannels, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    envelopeDb = {};
    settingsCache.valid = false;

    const auto scratch = static_cast<size_t>(numBands * chunkSamples);
    drivenScratch.assign(scratch, 0.0);
    gainScratch.assign(scratch, 0.0);
    sumScratch.assign(static_cast<size_t>(chunkSamples), 0.0);
    reductionScratch.assign(static_cast<size_t>(chunkSamples), 0.0);

    bandSplitter.prepare(newSampleRate, numChannels, maximumBlockSize);
    bandSplitter.setSmoothingMs(8.0);
    bandSplitter.setCrossovers(80.0, 324.0, 1262.0, 5024.0);

    for (auto& band : bandBuffers)
        if (band.getNumChannels() != numChannels || band.getNumSamples() != maximumBlockSize)
            band.setSize(numChannels, maximumBlockSize);
}

void MultibandCompressor::splitIntoBands(const juce::AudioBuffer<float>& buffer)
{
    bandSplitter.processSplit(buffer, bandBuffers[0], bandBuffers[1], bandBuffers[2], bandBuffers[3],
                              bandBuffers[4]);
    bandSplitter.recoverFromOverflow();
}

double MultibandCompressor::gainComputerDb(const Band& band, double levelDb) noexcept
{
    const double t = band.thresholdDb;
    const double w = band.kneeDb;
    if (levelDb <= t - w / 2.0)
        return levelDb;
    if (levelDb > t + w / 2.0)
        return t + (levelDb - t) / band.ratio;
    const double over = levelDb - t + w / 2.0;
    return levelDb + (1.0 / band.ratio - 1.0) * over * over / (2.0 * w);
}

double MultibandCompressor::kneeStartMagnitude(const Band& band) noexcept
{
    return std::pow(10.0, (band.thresholdDb - band.kneeDb / 2.0) / 20.0) * (1.0 - 1e-9);
}

double MultibandCompressor::process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                                    float amount)
{
    const auto& settings =
        settingsCache.forAmount(amount, [this](float a) noexcept { return workOutSettings(a, sampleRate); });
    const auto& passes = vocalpasses::levels.pick(simd::Level::automatic);

    splitIntoBands(buffer);

    // The steps of the per-sample path, each as a pass over a chunk: the arithmetic of every
    // sample is the same, in the same order, except that the logarithms and exponentials come
    // from the vector kernels (within 2 ulp of the C library's).
    double meter = 0.0;
    const int channelsToProcess = std::min(numOutputChannels, maxChannels);
    for (int c = 0; c < channelsToProcess; ++c)
    {
        const int ch = std::min(c, buffer.getNumChannels() - 1);
        float* out = buffer.getWritePointer(ch);
        auto envelopes = envelopeDb[static_cast<size_t>(c)];

        for (int start = 0; start < n; start += chunkSamples)
        {
            const int length = std::min(chunkSamples, n - start);
            double* sum = sumScratch.data();
            double* reduction = reductionScratch.data();

            // Levels: the driven band samples (peak detection on the instantaneous sample) and
            // the reduction each band's curve asks for.
            // Bands whose envelope stays at 0 dB through the chunk, whose gain is exactly 1.
            std::array<bool, numBands> unity{};
            for (size_t k = 0; k < numBands; ++k)
            {
                const auto& band = bands[k];
                double* driven = drivenScratch.data() + k * chunkSamples;
                double* target = gainScratch.data() + k * chunkSamples;
                passes.driveBand(bandBuffers[k].getReadPointer(ch) + start, settings.drive, band.factor,
                                 driven, target, length);
                // Below the knee the curve asks for no reduction whatever the exact level, so a
                // chunk whose every sample stays there needs no logarithm (the common case for the
                // bands a voice barely reaches).
                if (passes.countAtLeast(target, settings.kneeStartMagnitude[k], length) == 0)
                {
                    std::fill(target, target + length, 0.0);
                    // With no reduction asked for, an envelope at 0 dB stays there exactly.
                    unity[k] = std::fpclassify(envelopes[k]) == FP_ZERO;
                    continue;
                }
                vectormath::naturalLog(target, target, length);
                passes.bandReduction(driven, target, band.thresholdDb, band.kneeDb, band.ratio, length);
            }

            // Envelopes: the five bands' recursions side by side, so that one waits for its
            // previous sample while the others compute.
            for (int i = 0; i < length; ++i)
            {
                for (size_t k = 0; k < numBands; ++k)
                {
                    double* target = gainScratch.data() + k * chunkSamples;
                    const double r = target[i];
                    double& e = envelopes[k];
                    e = r + (e - r) * (r < e ? settings.attack[k] : settings.release[k]);
                    target[i] = e;
                }
            }

            // Gains and the sum, band after band in the order the per-sample path adds them.
            std::fill(sum, sum + length, 0.0);
            std::fill(reduction, reduction + length, 0.0);
            for (size_t k = 0; k < numBands; ++k)
            {
                const double* driven = drivenScratch.data() + k * chunkSamples;
                double* gain = gainScratch.data() + k * chunkSamples;
                if (unity[k])
                {
                    // Gain e^0 = 1 and a reduction of 0 dB: the band adds as it is.
                    passes.addDriven(driven, sum, length);
                    continue;
                }
                passes.takeReduction(gain, reduction, length);
                vectormath::exponential(gain, gain, length);
                passes.addBand(driven, gain, sum, length);
            }

            for (int i = 0; i < length; ++i)
            {
                out[start + i] = static_cast<float>(sum[i] * settings.makeup);
                const double q = reduction[i] * 0.2;
                if (q > meter)
                    meter = q;
            }
        }
        envelopeDb[static_cast<size_t>(c)] = envelopes;
    }
    return meter;
}
