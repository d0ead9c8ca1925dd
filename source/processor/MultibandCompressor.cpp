#include "processor/MultibandCompressor.h"

#include "processor/PeakingFilter.h"

void MultibandCompressor::prepare(double newSampleRate, int numChannels, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    envelopeDb = {};

    bandSplitter.prepare(newSampleRate, numChannels, maximumBlockSize);
    bandSplitter.setSmoothingMs(8.0);
    bandSplitter.setCrossovers(80.0, 324.0, 1262.0, 5024.0);

    for (auto& band : bandBuffers)
        if (band.getNumChannels() != numChannels || band.getNumSamples() != maximumBlockSize)
            band.setSize(numChannels, maximumBlockSize);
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
                                    float amount) noexcept
{
    // Drive and make-up step with the control at block boundaries; the products are taken in
    // single precision like every parameter law of the chain.
    const float driveDb = 20.0f * amount;
    const float makeupDb = -14.0f * amount;
    const double drive = std::pow(10.0, static_cast<double>(driveDb) / 20.0);
    const double makeup = std::pow(10.0, static_cast<double>(makeupDb) / 20.0);

    std::array<double, numBands> attack{}, release{};
    for (size_t k = 0; k < numBands; ++k)
    {
        attack[k] = peaking::envelopeCoefficient(bands[k].attackMs, sampleRate);
        release[k] = peaking::envelopeCoefficient(bands[k].releaseMs, sampleRate);
    }

    bandSplitter.processSplit(buffer, bandBuffers[0], bandBuffers[1], bandBuffers[2], bandBuffers[3],
                              bandBuffers[4]);
    recoverFromOverflow();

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
                const double level = peaking::levelDb(std::abs(v));
                const double target = gainComputerDb(bands[k], level) - level;
                double& e = envelopes[k];
                e = target + (e - target) * (target < e ? attack[k] : release[k]);
                sum += v * peaking::gainFromDb(e);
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

void MultibandCompressor::recoverFromOverflow() noexcept
{
    // Samples near the top of the float range can overflow inside the cascade; a non-finite
    // history would then silence the bands until the next preparation. Restart from silence.
    auto finite = [](const std::vector<double>& values)
    {
        for (const double v : values)
            if (!std::isfinite(v))
                return false;
        return true;
    };

    bool healthy = true;
    for (const auto& stage : bandSplitter.stages)
        for (const auto* sections : {&stage.lowPass, &stage.highPass})
            for (const auto& section : *sections)
                healthy = healthy && finite(section.y1) && finite(section.y2);

    if (!healthy)
        for (auto& stage : bandSplitter.stages)
            for (auto* sections : {&stage.lowPass, &stage.highPass})
                for (auto& section : *sections)
                    for (auto* history : {&section.x1, &section.x2, &section.y1, &section.y2})
                        std::fill(history->begin(), history->end(), 0.0);
}
