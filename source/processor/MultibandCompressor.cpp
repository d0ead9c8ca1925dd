#include "processor/MultibandCompressor.h"

#include "dsp/Levels.h"
#include "dsp/PeakingFilter.h"

namespace
{

// What the control and the sample rate fix for a whole block.
struct BlockSettings
{
    double drive;
    double makeup;
    std::array<double, MultibandCompressor::numBands> attack, release;
    // Per band, a magnitude below which the level is surely at or below the knee's start.
    std::array<double, MultibandCompressor::numBands> kneeStartMagnitude;
};

BlockSettings blockSettings(float amount, double sampleRate) noexcept
{
    // Drive and make-up step with the control at block boundaries; the products are taken in
    // single precision like every parameter law of the chain.
    const float driveDb = 20.0f * amount;
    const float makeupDb = -14.0f * amount;
    BlockSettings settings{};
    settings.drive = std::pow(10.0, static_cast<double>(driveDb) / 20.0);
    settings.makeup = std::pow(10.0, static_cast<double>(makeupDb) / 20.0);
    for (size_t k = 0; k < MultibandCompressor::numBands; ++k)
    {
        settings.attack[k] = levels::envelopeCoefficient(MultibandCompressor::bands[k].attackMs, sampleRate);
        settings.release[k] =
            levels::envelopeCoefficient(MultibandCompressor::bands[k].releaseMs, sampleRate);
    }
    return settings;
}

// The driven band samples of a chunk (a band that overflowed single precision carries nothing)
// and their magnitudes.
KESTRUNE_VECTOR_CLONES
void driveBand(const float* in, double drive, double factor, double* driven, double* magnitude,
               int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        double v = static_cast<double>(in[i]) * drive * factor;
        if (!std::isfinite(v))
            v = 0.0;
        driven[i] = v;
        magnitude[i] = std::abs(v);
    }
}

// gainComputerDb over a chunk, branch-free so that the compiler vectorises it, and with its two
// divisions as products with reciprocals taken once (a division costs as much as the rest of the
// curve; the products differ from the quotients by an ulp at most): the reduction each sample's
// level asks for, from the natural logarithm of its magnitude. In place over logarithm.
KESTRUNE_VECTOR_CLONES
void bandReduction(const double* driven, double* logarithm, double t, double w, double ratio, int n) noexcept
{
    const double kneeFactor = (1.0 / ratio - 1.0) / (2.0 * w);
    const double slope = 1.0 / ratio;
    for (int i = 0; i < n; ++i)
    {
        const double scaled = levels::dbPerNeper * logarithm[i];
        const double level = std::abs(driven[i]) < 1e-8 ? -160.0 : scaled;
        const double over = level - t + w / 2.0;
        const double knee = level + kneeFactor * (over * over);
        const double above = t + (level - t) * slope;
        const double curve = level <= t - w / 2.0 ? level : (level > t + w / 2.0 ? above : knee);
        logarithm[i] = curve - level;
    }
}

// A band's envelopes into the summed reduction, and into exponents for its gains (in place).
KESTRUNE_VECTOR_CLONES
void takeReduction(double* envelope, double* reduction, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        reduction[i] -= envelope[i];
        envelope[i] *= levels::nepersPerDb;
    }
}

// sum += driven, for a band whose gain is 1.
KESTRUNE_VECTOR_CLONES
void addDriven(const double* driven, double* sum, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        sum[i] += driven[i];
}

// sum += driven x gain.
KESTRUNE_VECTOR_CLONES
void addBand(const double* driven, const double* gain, double* sum, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        sum[i] += driven[i] * gain[i];
}
} // namespace

void MultibandCompressor::prepare(double newSampleRate, int numChannels, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    envelopeDb = {};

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

double MultibandCompressor::process(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                                    float amount)
{
    const auto settings = blockSettings(amount, sampleRate);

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
                driveBand(bandBuffers[k].getReadPointer(ch) + start, settings.drive, band.factor, driven,
                          target, length);
                // Below the knee the curve asks for no reduction whatever the exact level, so a
                // chunk whose every sample stays there needs no logarithm (the common case for the
                // bands a voice barely reaches).
                if (vectormath::countAtLeast(target, settings.kneeStartMagnitude[k], length) == 0)
                {
                    std::fill(target, target + length, 0.0);
                    // With no reduction asked for, an envelope at 0 dB stays there exactly.
                    unity[k] = std::fpclassify(envelopes[k]) == FP_ZERO;
                    continue;
                }
                vectormath::naturalLog(target, target, length, mathKernel);
                bandReduction(driven, target, band.thresholdDb, band.kneeDb, band.ratio, length);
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
                    addDriven(driven, sum, length);
                    continue;
                }
                takeReduction(gain, reduction, length);
                vectormath::exponential(gain, gain, length, mathKernel);
                addBand(driven, gain, sum, length);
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

double MultibandCompressor::processPerSample(juce::AudioBuffer<float>& buffer, int numOutputChannels, int n,
                                             float amount)
{
    const auto settings = blockSettings(amount, sampleRate);
    const double drive = settings.drive;
    const double makeup = settings.makeup;
    const auto& attack = settings.attack;
    const auto& release = settings.release;

    splitIntoBands(buffer);

    double meter = 0.0;
    const int channelsToProcess = std::min(numOutputChannels, maxChannels);
    for (int c = 0; c < channelsToProcess; ++c)
    {
        const int ch = std::min(c, buffer.getNumChannels() - 1);
        std::array<const float*, numBands> band{};
        for (size_t k = 0; k < numBands; ++k)
            band[k] = bandBuffers[k].getReadPointer(ch);
        float* out = buffer.getWritePointer(ch);
        auto envelopes = envelopeDb[static_cast<size_t>(c)];

        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            double reduction = 0.0;
            for (size_t k = 0; k < numBands; ++k)
            {
                // Peak detection on the instantaneous driven band sample; smoothing is on the
                // reduction in dB.
                double v = static_cast<double>(band[k][i]) * drive * bands[k].factor;
                if (!std::isfinite(v)) // a band that overflowed single precision carries nothing
                    v = 0.0;
                const double level = levels::levelDb(std::abs(v));
                const double target = gainComputerDb(bands[k], level) - level;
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
        envelopeDb[static_cast<size_t>(c)] = envelopes;
    }
    return meter;
}
