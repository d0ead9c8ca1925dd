#pragma once

#include <cmath>
#include <limits>

// Peaking equaliser sections (audio EQ cookbook) in direct form I, with the flush rule the
// de-esser and the Top stage share: nothing non-finite or subnormal enters or stays in a
// filter, and outputs below 1e-8 are treated as silence.
namespace peaking
{
// ln(2)/2 x bandwidth in octaves, the factor inside the cookbook's sinh, for the bandwidths
// the chain uses.
constexpr double fifthOctave = 0.06931471805599453;
constexpr double threeTenthsOctave = 0.1039720770839918;
constexpr double halfOctave = 0.17328679513998632;

inline double alpha(double w0, double bandwidthFactorValue) noexcept
{
    const double s = std::sin(w0);
    const double ratio = std::abs(s) <= 1e-12 ? 1.0 : w0 / s;
    return s * std::sinh(bandwidthFactorValue * ratio);
}

// Whether a section centred at frequencyHz keeps its shape at this sample rate. Near half the
// sample rate the bilinear design squeezes and folds the peak onto lower frequencies, so the
// chain leaves out a section at or above 0.45 x the sample rate.
inline bool isBelowFoldingLimit(double frequencyHz, double sampleRate) noexcept
{
    return frequencyHz < 0.45 * sampleRate;
}

struct Coefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// A = 10^(gain dB / 40); cosW0 = cos(2 pi f / fs).
inline Coefficients design(double cosW0, double alphaValue, double A) noexcept
{
    const double a0 = 1.0 + alphaValue / A;
    Coefficients c;
    c.b0 = (1.0 + alphaValue * A) / a0;
    c.b1 = -2.0 * cosW0 / a0;
    c.a1 = c.b1;
    c.b2 = (1.0 - alphaValue * A) / a0;
    c.a2 = (1.0 - alphaValue / A) / a0;
    return c;
}

inline double flushUnlessNormal(double v) noexcept
{
    return std::isnormal(v) ? v : 0.0;
}

// A stage's input sample: judged as the float it arrived as.
inline double flushInput(float x) noexcept
{
    return std::isnormal(x) ? static_cast<double>(x) : 0.0;
}

struct History
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    // One sample through the section; x must already be flushed. Returns the flushed output.
    double process(const Coefficients& c, double x) noexcept
    {
        // The tiny offset keeps the recursion away from subnormal territory.
        constexpr double offset = static_cast<double>(1e-20f);
        double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2 + offset;
        // Kept only if normal and not below 1e-8: with the threshold above the subnormals, that
        // is 1e-8 <= |y| <= the largest double, which NaN fails too. Written as one select the
        // compiler can do without branches.
        const double magnitude = std::abs(y);
        y = magnitude >= 1e-8 && magnitude <= std::numeric_limits<double>::max() ? y : 0.0;
        // x1 holds a flushed input and y1 a flushed output, each normal or zero already, so
        // the rule that only normal values move on holds without another test.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace peaking
