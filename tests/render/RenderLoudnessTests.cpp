// Loudness targets and the true-peak ceiling, run through the built renderer and checked against
// values worked out independently: EBU Tech 3341's test signals, a BS.1770-4 integrated loudness
// computed here from the standard's own filter coefficients and gates, and the true peak of a
// sine whose samples all miss its crests.
#include "RenderTestSupport.h"

#include <cmath>

namespace
{
using namespace RenderTesting;

//==============================================================================
// ITU-R BS.1770-4 integrated loudness at 48 kHz, from the standard: the K-weighting's two
// biquads with the coefficients it tabulates for 48 kHz, mean squares over 400 ms blocks
// overlapping by 75 %, the absolute gate at -70 LKFS and the relative gate 10 LU below the
// loudness of the blocks above the absolute gate. Left and right weigh 1.
double integratedLoudness48k(const juce::AudioBuffer<float>& signal)
{
    struct Biquad
    {
        double b0, b1, b2, a1, a2;
        double z1 = 0.0, z2 = 0.0;
        double run(double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    const int n = signal.getNumSamples();
    const int blockLength = 19200; // 400 ms
    const int step = 4800;         // 100 ms
    std::vector<std::vector<double>> squares(static_cast<size_t>(signal.getNumChannels()));
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
    {
        Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                     0.73248077421585};
        Biquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
        auto& s = squares[static_cast<size_t>(ch)];
        s.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            const double y = highPass.run(shelf.run(signal.getSample(ch, i)));
            s[static_cast<size_t>(i)] = y * y;
        }
    }

    std::vector<double> blockPower; // summed over channels
    for (int start = 0; start + blockLength <= n; start += step)
    {
        double power = 0.0;
        for (const auto& s : squares)
        {
            double sum = 0.0;
            for (int i = start; i < start + blockLength; ++i)
                sum += s[static_cast<size_t>(i)];
            power += sum / blockLength;
        }
        blockPower.push_back(power);
    }
    const auto loudness = [](double power) { return -0.691 + 10.0 * std::log10(power); };
    const auto meanAbove = [&](double gate)
    {
        double sum = 0.0;
        int count = 0;
        for (const double p : blockPower)
            if (loudness(p) > gate)
            {
                sum += p;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double relativeGate = loudness(meanAbove(-70.0)) - 10.0;
    return loudness(meanAbove(relativeGate));
}

// A 1 kHz sine in both channels, in stretches of a level each: amplitude in dBFS as EBU Tech 3341
// states its signals (a sine at 0 dBFS peaks at full scale).
juce::AudioBuffer<float> sineStretches(const std::vector<std::pair<double, double>>& secondsAndDbfs)
{
    constexpr double rate = 48000.0;
    int total = 0;
    for (const auto& [seconds, db] : secondsAndDbfs)
        total += static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> out(2, total);
    int at = 0;
    for (const auto& [seconds, db] : secondsAndDbfs)
    {
        const double amplitude = std::pow(10.0, db / 20.0);
        for (int i = 0; i < static_cast<int>(seconds * rate); ++i, ++at)
        {
            const auto x = static_cast<float>(
                amplitude * std::sin(juce::MathConstants<double>::twoPi * 1000.0 * at / rate));
            out.setSample(0, at, x);
            out.setSample(1, at, x);
        }
    }
    return out;
}

//==============================================================================
// EBU Tech 3341's minimum requirements: each stereo signal must read its stated loudness within
// +-0.1 LU. Rendered with the switch off, so the output is the input and must read the same.

struct Tech3341Case
{
    const char* name;
    std::vector<std::pair<double, double>> stretches; // seconds, dBFS
    double expectedLufs;
};

void PrintTo(const Tech3341Case& c, std::ostream* os)
{
    *os << c.name;
}

class Tech3341 : public RenderTest, public ::testing::WithParamInterface<Tech3341Case>
{
};

TEST_P(Tech3341, ReportReadsTheStatedLoudness)
{
    const auto& c = GetParam();
    const auto signal = sineStretches(c.stretches);
    writeAudioAs(path("sine.wav"), signal, 48000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    // The reference agrees with the stated value: it is fit to judge the renders below.
    EXPECT_NEAR(integratedLoudness48k(signal), c.expectedLufs, 0.1);

    const auto run =
        runRenderer({path("sine.wav"), "-o", path("out.wav"), "--enable", "off", "--report=json"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const auto report = parseJsonLine(juce::String(run.out).trim());
    for (const auto* which : {"inputLoudness", "outputLoudness"})
    {
        SCOPED_TRACE(which);
        EXPECT_NEAR(static_cast<double>(report[which]["integratedLufs"]), c.expectedLufs, 0.1);
        // A steady sine's true peak is its amplitude, found between the samples or on them.
        double loudestDbfs = -200.0;
        for (const auto& stretch : c.stretches)
            loudestDbfs = std::max(loudestDbfs, stretch.second);
        EXPECT_NEAR(static_cast<double>(report[which]["truePeakDbtp"]), loudestDbfs, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Tech3341,
    ::testing::Values(Tech3341Case{"Sine23", {{20.0, -23.0}}, -23.0},
                      Tech3341Case{"Sine33", {{20.0, -33.0}}, -33.0},
                      // The quiet stretches fall under the relative gate.
                      Tech3341Case{"RelativeGate", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0},
                      // The quietest under the absolute gate as well.
                      Tech3341Case{
                          "AbsoluteGate",
                          {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
                          -23.0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// A render to a loudness target, with the processor working on a voice, measured again on the
// written file by the reference above: within +-0.2 LU of the target. The report's own figure for
// the output and the gain it names agree.

struct TargetCase
{
    const char* name;
    double targetLufs;
    int format;
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoudnessTarget : public RenderTest, public ::testing::WithParamInterface<TargetCase>
{
};

TEST_P(LoudnessTarget, OutputMeasuresAtTheTarget)
{
    const auto& c = GetParam();
    writeAudioAs(path("voice.wav"), voiceLike(2, 48000.0, 8.0), 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto output =
        juce::String("out") + (c.format == (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) ? ".flac" : ".wav");
    const auto target = juce::String(c.targetLufs, 1) + "LUFS";
    const auto run =
        runRenderer({path("voice.wav"), "-o", path(output), "--deess", "40%", "--comp", "40%", "--loudness",
                     target.toStdString(), "--true-peak", "-1dBTP", "--report=json"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(run.err, "") << "the target is reached: nothing to say";

    const auto written = readAudio(dir.getChildFile(output));
    EXPECT_EQ(written.format, c.format);
    EXPECT_NEAR(integratedLoudness48k(written.samples), c.targetLufs, 0.2);

    const auto report = parseJsonLine(juce::String(run.out).trim());
    EXPECT_NEAR(static_cast<double>(report["outputLoudness"]["integratedLufs"]), c.targetLufs, 0.05);
    EXPECT_EQ(report["loudnessGain"]["setBy"].toString(), "target");
    EXPECT_LE(static_cast<double>(report["outputLoudness"]["truePeakDbtp"]), -1.0 + 0.005);
}

INSTANTIATE_TEST_SUITE_P(Targets, LoudnessTarget,
                         ::testing::Values(TargetCase{"Podcast16", -16.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                           TargetCase{"Broadcast23", -23.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                           TargetCase{"Flac20", -20.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// The ceiling on a signal whose peaks fall between its samples: a sine at a quarter of the
// sample rate, started at 45 degrees, so every sample sits at 0.7071 of its amplitude and the
// true peak is 3.01 dB above the sample peak. With the switch off the output is the input times
// the gain, so its true peak is its sample peak / sin(45 degrees), worked out from the file.

struct CeilingCase
{
    const char* name;
    int channels;
    double amplitude;
    std::vector<std::string> options;
    double expectedTruePeakDbtp; // of the output
    bool ceilingSetsGain;        // and says so, with a loudness target
};

void PrintTo(const CeilingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Ceiling : public RenderTest, public ::testing::WithParamInterface<CeilingCase>
{
};

TEST_P(Ceiling, HoldsBetweenTheSamples)
{
    const auto& c = GetParam();
    const int n = 48000 * 3;
    juce::AudioBuffer<float> sine(c.channels, n);
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < n; ++i)
            sine.setSample(ch, i,
                           static_cast<float>(c.amplitude * std::sin(juce::MathConstants<double>::halfPi * i +
                                                                     juce::MathConstants<double>::pi / 4.0)));
    writeAudioAs(path("sine.wav"), sine, 48000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    std::vector<std::string> arguments = {path("sine.wav"), "-o",  path("out.wav"),
                                          "--enable",       "off", "--report=json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto run = runRenderer(arguments);
    ASSERT_EQ(run.exitCode, 0) << describe(run);

    const auto output = readAudio(dir.getChildFile("out.wav"));
    float samplePeak = 0.0f;
    for (int ch = 0; ch < c.channels; ++ch)
        samplePeak = std::max(samplePeak, output.samples.getMagnitude(ch, 0, n));
    const double truePeakDbtp =
        20.0 * std::log10(samplePeak / std::sin(juce::MathConstants<double>::pi / 4.0));
    // Held: never above the ceiling (float rounding aside), and no lower than the meter's
    // oversampling filter explains (it reads a pure tone at a quarter of the rate a little low).
    EXPECT_LE(truePeakDbtp, c.expectedTruePeakDbtp + 0.01);
    EXPECT_GE(truePeakDbtp, c.expectedTruePeakDbtp - 0.2);

    const auto report = parseJsonLine(juce::String(run.out).trim());
    EXPECT_EQ(report["loudnessGain"]["setBy"].toString(), c.ceilingSetsGain ? "ceiling" : "none");
    EXPECT_EQ(run.err.find("ceiling sets the gain") != std::string::npos,
              c.ceilingSetsGain &&
                  std::find(c.options.begin(), c.options.end(), "--loudness") != c.options.end())
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    IntersamplePeaks, Ceiling,
    ::testing::Values(
        // -6.02 dBTP in; the target asks for more gain than a -8 dBTP ceiling allows.
        CeilingCase{"StereoTargetAboveCeiling",
                    2,
                    0.5,
                    {"--loudness", "-1LUFS", "--true-peak", "-8dBTP"},
                    -8.0,
                    true},
        CeilingCase{
            "MonoTargetAboveCeiling", 1, 0.5, {"--loudness", "0LUFS", "--true-peak", "-3dBTP"}, -3.0, true},
        // A sample peak of -0.5 dBFS is a true peak of +2.5 dBTP: the ceiling alone lowers it.
        CeilingCase{"CeilingAloneLowers", 2, 1.333, {"--true-peak", "-1dBTP"}, -1.0, true},
        // Below the ceiling the ceiling alone changes nothing.
        CeilingCase{"CeilingAloneBelow", 2, 0.5, {"--true-peak", "-1dBTP"}, 20.0 * std::log10(0.5), false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A file with nothing above the gate cannot be brought to a loudness: it is written as rendered,
// and the renderer says why.
TEST_F(RenderTest, SilenceIsWrittenWithoutTheLoudnessGain)
{
    juce::AudioBuffer<float> silence(2, 48000);
    silence.clear();
    writeAudioAs(path("silence.wav"), silence, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto run = runRenderer({path("silence.wav"), "-o", path("out.wav"), "--loudness", "-16LUFS"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_NE(run.err.find("too short or too quiet to measure its loudness"), std::string::npos) << run.err;
    EXPECT_EQ(readAudio(dir.getChildFile("out.wav")).samples.getMagnitude(0, 48000), 0.0f);
}
} // namespace
