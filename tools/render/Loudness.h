#pragma once

#include <ebur128.h>

#include <memory>

// Loudness as ITU-R BS.1770-4 and EBU R128 define it, measured by libebur128: integrated
// loudness (gated), loudness range and true peak (oversampled). A mono signal is measured as the
// one channel it is, as BS.1770 defines it.
struct LoudnessFigures
{
    double integratedLufs = 0.0; // minus infinity when nothing passes the gates (silence, < 0.4 s)
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0; // minus infinity for digital silence
};

class LoudnessMeter
{
public:
    LoudnessMeter(int numChannels, double sampleRate);

    // The next frames, interleaved.
    void add(const float* interleaved, size_t frames);

    LoudnessFigures figures() const;

private:
    struct Free
    {
        void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
    };
    std::unique_ptr<ebur128_state, Free> state;
    int numChannels;
};
