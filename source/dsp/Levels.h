#pragma once

#include <cmath>

// Levels, gains and envelope times as the de-esser and the compressor compute them. The natural
// logarithm and exp, scaled, are the same quantities as 20 log10 and 10^(x/20) at about half the
// cost, which matters at several levels per sample and channel.
namespace levels
{
constexpr double dbPerNeper = 8.685889638065036;    // 20 / ln 10
constexpr double nepersPerDb = 0.11512925464970229; // ln 10 / 20

// Level of a magnitude in dB, with everything below 1e-8 at the -160 dB floor.
inline double levelDb(double magnitude) noexcept
{
    return magnitude < 1e-8 ? -160.0 : dbPerNeper * std::log(magnitude);
}

// 10^(dB / 20).
inline double gainFromDb(double db) noexcept
{
    return std::exp(db * nepersPerDb);
}

// One-pole coefficient that covers 99 % of a step in timeMs.
inline double envelopeCoefficient(double timeMs, double sampleRate) noexcept
{
    return std::exp(-4.605170185988091 / (timeMs * sampleRate * 0.001));
}
} // namespace levels
