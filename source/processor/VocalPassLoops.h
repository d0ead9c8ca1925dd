// The vocal stages' per-sample arithmetic as plain loops over a chunk, written branch-free so that
// the compiler vectorises them. Included by each of the vocal passes' level files (VocalPasses.cpp,
// ...Avx2.cpp, ...Avx512.cpp), which build one table of them each: the same source, compiled for
// each level, gives the same bits (every lane rounds as the scalar code does, and the level files
// keep products and sums apart). Calls only compiler builtins, never a shared inline function
// (see SimdLevel.h).

// Only inside the level files' own namespace.
#ifndef KESTRUNE_VOCAL_PASS_LOOPS
#error "VocalPassLoops.h is included only by the vocal passes' level files"
#endif

constexpr double dbPerNeper = 8.685889638065036;    // 20 / ln 10
constexpr double nepersPerDb = 0.11512925464970229; // ln 10 / 20

// The gain computer, a hard knee at 0 dB with a 2 dB soft region and ratio 100, over a chunk and
// branch-free so that the compiler vectorises it: the target reduction for each detection
// magnitude, given its natural logarithm. In place over magnitude.
void hardKneeReduction(double* magnitude, const double* logarithm, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double scaled = dbPerNeper * logarithm[i];
        const double level = magnitude[i] < 1e-8 ? -160.0 : scaled;
        const double knee = level - 0.99 * (level + 1.0) * (level + 1.0) / 4.0;
        const double above = level / 100.0;
        const double curve = level <= -1.0 ? level : (level > 1.0 ? above : knee);
        magnitude[i] = curve - level;
    }
}

// The cut gains' exponents in nepers: the upper lane cuts three times as deep.
void cutExponents(double* lower, double* upper, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        lower[i] = (lower[i] * 0.5) * nepersPerDb;
        upper[i] = (3.0 * upper[i] * 0.5) * nepersPerDb;
    }
}

// peaking::design for every sample of a chunk, with numerator and denominator multiplied by A
// so that one division serves all five coefficients (a division costs more than the rest of the
// design; the results differ by a few ulp). a1 equals b1.
void cutDesigns(const double* gain, double alpha, double minusTwoCos, double* b0, double* b1, double* b2,
                double* a2, int n) noexcept
{
    for (int i = 0; i < n; ++i)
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

// The driven band samples of a chunk (a band that overflowed single precision carries nothing)
// and their magnitudes.
void driveBand(const float* in, double drive, double factor, double* driven, double* magnitude,
               int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        double v = static_cast<double>(in[i]) * drive * factor;
        if (!__builtin_isfinite(v))
            v = 0.0;
        driven[i] = v;
        magnitude[i] = __builtin_fabs(v);
    }
}

// gainComputerDb over a chunk, branch-free so that the compiler vectorises it, and with its two
// divisions as products with reciprocals taken once (a division costs as much as the rest of the
// curve; the products differ from the quotients by an ulp at most): the reduction each sample's
// level asks for, from the natural logarithm of its magnitude. In place over logarithm.
void bandReduction(const double* driven, double* logarithm, double t, double w, double ratio, int n) noexcept
{
    const double kneeFactor = (1.0 / ratio - 1.0) / (2.0 * w);
    const double slope = 1.0 / ratio;
    for (int i = 0; i < n; ++i)
    {
        const double scaled = dbPerNeper * logarithm[i];
        const double level = __builtin_fabs(driven[i]) < 1e-8 ? -160.0 : scaled;
        const double over = level - t + w / 2.0;
        const double knee = level + kneeFactor * (over * over);
        const double above = t + (level - t) * slope;
        const double curve = level <= t - w / 2.0 ? level : (level > t + w / 2.0 ? above : knee);
        logarithm[i] = curve - level;
    }
}

// A band's envelopes into the summed reduction, and into exponents for its gains (in place).
void takeReduction(double* envelope, double* reduction, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        reduction[i] -= envelope[i];
        envelope[i] *= nepersPerDb;
    }
}

// sum += driven, for a band whose gain is 1.
void addDriven(const double* driven, double* sum, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        sum[i] += driven[i];
}

// sum += driven x gain.
void addBand(const double* driven, const double* gain, double* sum, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        sum[i] += driven[i] * gain[i];
}

// How many of x[0 .. n - 1] are at least threshold (NaN is not).
int countAtLeast(const double* x, double threshold, int n) noexcept
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += x[i] >= threshold ? 1 : 0;
    return count;
}
