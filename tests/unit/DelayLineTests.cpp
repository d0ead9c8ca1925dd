// The delay line against the definition: output sample t is input sample t - delay (silence
// before the stream starts), over streams cut into blocks of varying lengths.
#include "dsp/DelayLine.h"
#include "support/ExactCompare.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
TEST(DelayLine, EverySampleComesOutExactlyTheDelayLater)
{
    struct Case
    {
        int delay;
        int preparedBlock;
        int channels;
    };
    // Delays shorter than, equal to and longer than the blocks; blocks up to and beyond the
    // prepared length (taken sample by sample); one and two channels.
    for (const Case c : {Case{0, 64, 1}, Case{1, 64, 2}, Case{7, 16, 2}, Case{64, 64, 1}, Case{1024, 256, 2},
                         Case{1024, 32, 2}, Case{300, 512, 1}})
    {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", prepared " << c.preparedBlock << ", "
                                        << c.channels << " channels");
        DelayLine line;
        line.prepare(c.channels, c.delay, c.preparedBlock);

        const int total = 6000;
        std::vector<std::vector<float>> input((size_t)c.channels, std::vector<float>(total));
        std::mt19937 rng(static_cast<unsigned>(c.delay + 17 * c.preparedBlock));
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (auto& channel : input)
            for (auto& v : channel)
                v = value(rng);

        std::uniform_int_distribution<int> length(1, 2 * c.preparedBlock + 3);
        for (int start = 0; start < total;)
        {
            const int n = std::min(total - start, length(rng));
            juce::AudioBuffer<float> in(c.channels, n), out(c.channels, n);
            for (int ch = 0; ch < c.channels; ++ch)
                in.copyFrom(ch, 0, input[(size_t)ch].data() + start, n);
            line.process(in, out, n);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const int t = start + i - c.delay;
                    const float expected = t < 0 ? 0.0f : input[(size_t)ch][(size_t)t];
                    ASSERT_TRUE(testsupport::exactlyEqual(out.getSample(ch, i), expected))
                        << "channel " << ch << ", sample " << start + i << ", block of " << n;
                }
            start += n;
        }
    }
}
} // namespace
