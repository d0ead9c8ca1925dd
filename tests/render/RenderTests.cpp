// Runs the built kestrune-render executable as a user would, on files written here, and checks
// what it leaves on disk, prints and returns.
#include "FactoryPresets.h"
#include "RenderTestSupport.h"

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace RenderTesting;

//==============================================================================
// Formats, lengths, rates and channel counts survive a render.

struct RoundTripCase
{
    const char* name;
    int channels;
    double sampleRate;
    const char* inputName;
    int inputBits;
    const char* outputName;
    std::vector<std::string> extraArguments;
    int expectedFormat;       // libsndfile's container | encoding
    const char* expectedNote; // on stderr when the input's encoding cannot be kept; "" for none
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoundTrip : public RenderTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(RoundTrip, OutputKeepsLengthRateChannelsAndDepth)
{
    const auto& c = GetParam();
    const auto input = voiceLike(c.channels, c.sampleRate, 1.3);
    writeAudio(dir.getChildFile(c.inputName), input, c.sampleRate, c.inputBits);

    std::vector<std::string> arguments = {path(c.inputName), "-o", path(c.outputName)};
    arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    const auto run = runRenderer(arguments);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    if (*c.expectedNote == '\0')
        EXPECT_EQ(run.err, "") << "stderr is not a terminal here: no progress bar";
    else
        EXPECT_EQ(run.err, "kestrune-render: " + path(c.outputName) + ": " + c.expectedNote + "\n");
    EXPECT_EQ(run.out, "");

    const auto output = readAudio(dir.getChildFile(c.outputName));
    EXPECT_EQ(output.format, c.expectedFormat) << std::hex << output.format;
    EXPECT_EQ(output.sampleRate, c.sampleRate);
    EXPECT_EQ(output.samples.getNumChannels(), c.channels);
    EXPECT_EQ(output.samples.getNumSamples(), input.getNumSamples());

    // Processed, not silent: default settings keep the voice near its level.
    for (int ch = 0; ch < c.channels; ++ch)
    {
        const float rms = output.samples.getRMSLevel(ch, 0, output.samples.getNumSamples());
        EXPECT_GT(rms, 0.25f * input.getRMSLevel(ch, 0, input.getNumSamples())) << "channel " << ch;
    }
    EXPECT_EQ(snapshot().size(), 2u) << "input and output only: no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(
        RoundTripCase{
            "MonoWav16", 1, 44100.0, "in.wav", 16, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
        RoundTripCase{
            "StereoWav24", 2, 48000.0, "in.wav", 24, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ""},
        RoundTripCase{
            "StereoFloatWav", 2, 96000.0, "in.wav", 32, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
        RoundTripCase{
            "MonoAiff16", 1, 22050.0, "in.aiff", 16, "out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
        RoundTripCase{
            "StereoFlac24", 2, 48000.0, "in.flac", 24, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        RoundTripCase{
            "StereoOgg", 2, 44100.0, "in.ogg", 16, "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, ""},
        // The output's extension picks its container; an encoding it lacks becomes the nearest
        // that keeps as much, and the renderer says so.
        RoundTripCase{"FloatWavToFlac",
                      2,
                      48000.0,
                      "in.wav",
                      32,
                      "out.flac",
                      {},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                      "FLAC cannot hold 32-bit float; written as 24-bit PCM"},
        RoundTripCase{
            "Wav16ToAiff", 1, 44100.0, "in.wav", 16, "out.aif", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
        RoundTripCase{"Wav16AsFloat",
                      1,
                      44100.0,
                      "in.wav",
                      16,
                      "out.wav",
                      {"--float"},
                      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// Latency compensation: the response to an impulse starts at the impulse's own sample, nothing
// comes before it, and the compensated output is the raw output moved 1024 samples earlier.
//
// Neutral settings for this check: --unison 0 (the double would add a pitch-shifted copy of the
// impulse), --deess 0 and --comp 0 (no dynamics at this level), --top 0.5 (flat), unity gains.
// Even so the chain is not transparent to an impulse: the compressor's Linkwitz-Riley band sum
// is an all-pass that spreads it over the following samples (measured at 44.1 kHz: 0.13, -0.32,
// 0.17, 0.18 ... for an impulse of 0.5), so the check is where the response starts, not its peak.

struct ImpulseCase
{
    const char* name;
    double sampleRate;
    int channels;
    int position;
    int blockSize;
};

void PrintTo(const ImpulseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Impulse : public RenderTest, public ::testing::WithParamInterface<ImpulseCase>
{
};

// The first sample whose magnitude exceeds the chain's 1e-20 denormal guard by far.
int onset(const float* y, int length)
{
    for (int i = 0; i < length; ++i)
        if (std::abs(y[i]) > 1e-6f)
            return i;
    return -1;
}

TEST_P(Impulse, ResponseStartsAtItsSample)
{
    const auto& c = GetParam();
    constexpr float height = 0.5f; // below the de-esser's 0 dB threshold
    const int length = c.position + latencySamples + 4096;
    juce::AudioBuffer<float> input(c.channels, length);
    input.clear();
    for (int ch = 0; ch < c.channels; ++ch)
        input.setSample(ch, c.position, height);
    writeAudio(dir.getChildFile("impulse.wav"), input, c.sampleRate, 32);

    const std::vector<std::string> neutral = {"--float", "--unison", "0",     "--deess", "0",
                                              "--comp",  "0",        "--top", "0.5",     "--input",
                                              "0.5",     "--main",   "0.5"};
    auto compensatedArguments = std::vector<std::string>{path("impulse.wav"), "-o", path("compensated.wav")};
    compensatedArguments.insert(compensatedArguments.end(), neutral.begin(), neutral.end());
    auto rawArguments =
        std::vector<std::string>{path("impulse.wav"), "-o", path("raw.wav"), "--no-latency-compensation"};
    rawArguments.insert(rawArguments.end(), neutral.begin(), neutral.end());
    const auto compensatedRun = runRenderer(compensatedArguments);
    ASSERT_EQ(compensatedRun.exitCode, 0) << describe(compensatedRun);
    const auto rawRun = runRenderer(rawArguments);
    ASSERT_EQ(rawRun.exitCode, 0) << describe(rawRun);

    const auto compensated = readAudio(dir.getChildFile("compensated.wav")).samples;
    const auto raw = readAudio(dir.getChildFile("raw.wav")).samples;
    ASSERT_EQ(compensated.getNumSamples(), length);
    ASSERT_EQ(raw.getNumSamples(), length);
    for (int ch = 0; ch < c.channels; ++ch)
    {
        const float* y = compensated.getReadPointer(ch);
        EXPECT_EQ(onset(y, length), c.position) << "channel " << ch;
        // The response's first sample is a real part of it (0.13 measured), not a rounding trace.
        EXPECT_GT(std::abs(y[c.position]), 0.05f) << "channel " << ch;
    }

    // Compensation only moves the output: it is the raw output without its first 1024 samples.
    for (int ch = 0; ch < c.channels; ++ch)
    {
        const auto bytes = sizeof(float) * static_cast<size_t>(length - latencySamples);
        EXPECT_EQ(std::memcmp(compensated.getReadPointer(ch), raw.getReadPointer(ch) + latencySamples, bytes),
                  0)
            << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Alignment, Impulse,
    ::testing::Values(ImpulseCase{"Mono44k", 44100.0, 1, 3000, 512},
                      ImpulseCase{"Stereo48k", 48000.0, 2, 5000, 512},
                      // Within the first latency of the file: pushed out only by the tail of silence.
                      ImpulseCase{"Stereo48kEarly", 48000.0, 2, 100, 512},
                      // At 192 kHz the switch's 10 ms fade-in after preparation (1920 channel-samples)
                      // outlasts the latency: had it run over the file, an impulse in that span would
                      // leak through the undelayed dry path ahead of its time. In stereo the fade shares
                      // its steps between the channels block by block, so only long blocks stretch it.
                      ImpulseCase{"Mono192kDuringFade", 192000.0, 1, 1500, 512},
                      ImpulseCase{"Stereo192kDuringFade", 192000.0, 2, 1300, 4096}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// Switched off, the processor passes its input through, as late as it reports: compensated, the
// output is the input bit for bit; uncompensated, it is the input 1024 samples late. Integer
// samples go through float and back unchanged too: values from full scale down to the smallest
// step, both signs, and the most negative value, which only the reading scale of 2^(bits - 1)
// keeps.

TEST_F(RenderTest, SwitchedOffIsBitExact)
{
    for (const int encoding : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
        for (const int channels : {1, 2})
            for (const bool compensated : {true, false})
            {
                auto input = voiceLike(channels, 48000.0, 0.8, 77);
                input.setSample(0, 10, 0.999999f);
                input.setSample(0, 11, -1.0f);
                input.setSample(0, 12, 1.0f / 32768.0f);
                input.setSample(0, 13, -1.0f / 8388608.0f);
                writeAudioAs(path("in.wav"), input, 48000.0, SF_FORMAT_WAV | encoding);
                const auto written = readAudio(path("in.wav")).samples;

                std::vector<std::string> arguments = {path("in.wav"), "-o",  path("out.wav"),
                                                      "--enable",     "off", "--force"};
                if (!compensated)
                    arguments.push_back("--no-latency-compensation");
                const auto run = runRenderer(arguments);
                ASSERT_EQ(run.exitCode, 0) << describe(run);

                auto expected = written;
                if (!compensated)
                {
                    expected.clear();
                    for (int ch = 0; ch < channels; ++ch)
                        expected.copyFrom(ch, 1024, written, ch, 0, written.getNumSamples() - 1024);
                }
                const auto output = readAudio(dir.getChildFile("out.wav"));
                EXPECT_EQ(output.encoding(), encoding);
                EXPECT_TRUE(sameBits(output.samples, expected))
                    << "encoding " << std::hex << encoding << std::dec << ", " << channels
                    << " channel(s), compensation " << compensated << ", largest difference "
                    << maxDifference(output.samples, expected);
            }
}

//==============================================================================
// Block size: the processor decides everything it decides once in a while (settings, pitch, the
// double's note, meters) every 256 samples of the stream, and the rest runs sample by sample, so
// the cut into blocks must not matter at all, with the double on or off.

TEST_F(RenderTest, BlockSizeDoesNotChangeTheOutput)
{
    writeAudio(dir.getChildFile("short.wav"), voiceLike(2, 44100.0, 0.6), 44100.0, 32);
    const auto render = [&](const juce::File& input, int blockSize, const char* unison)
    {
        const auto name =
            input.getFileNameWithoutExtension() + "-" + juce::String(blockSize) + "-" + unison + ".wav";
        const auto run = runRenderer({input.getFullPathName().toStdString(), "-o", path(name), "--float",
                                      "--deess", "0.6", "--comp", "0.7", "--top", "0.8", "--unison", unison,
                                      "--block-size", std::to_string(blockSize)});
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        return readAudio(dir.getChildFile(name)).samples;
    };

    for (const char* unison : {"0", "0.5"})
    {
        SCOPED_TRACE(testing::Message() << "unison " << unison);
        const auto reference = render(examplePhrase, 512, unison);
        for (const int blockSize : {37, 64, 1000, 4096})
        {
            const auto other = render(examplePhrase, blockSize, unison);
            EXPECT_TRUE(sameBits(other, reference))
                << "block size " << blockSize << ": differs by up to " << maxDifference(other, reference);
        }

        // Single samples on a short file: the per-block overhead makes the phrase slow at this size.
        const auto shortReference = render(dir.getChildFile("short.wav"), 512, unison);
        const auto singleSamples = render(dir.getChildFile("short.wav"), 1, unison);
        EXPECT_TRUE(sameBits(singleSamples, shortReference))
            << "single samples differ by up to " << maxDifference(singleSamples, shortReference);
    }
}

//==============================================================================
// Bad invocations: the right exit code, one line naming the problem, and the folder exactly as
// it was (inputs and an existing output untouched, no new or temporary files).

struct BadCase
{
    const char* name;
    std::vector<std::string> arguments; // "@" is replaced by the test folder
    int exitCode;
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadInvocation : public RenderTest, public ::testing::WithParamInterface<BadCase>
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        const auto voice = voiceLike(2, 44100.0, 0.5);
        writeAudio(dir.getChildFile("in.wav"), voice, 44100.0, 16);
        writeAudio(dir.getChildFile("other.wav"), voiceLike(1, 44100.0, 0.4, 9), 44100.0, 16);
        writeAudio(dir.getChildFile("existing.wav"), voiceLike(2, 44100.0, 0.3, 5), 44100.0, 24);

        juce::AudioBuffer<float> three(3, 4410);
        three.clear();
        writeAudio(dir.getChildFile("three.wav"), three, 44100.0, 16);

        // A header promising far more samples than the file holds.
        juce::MemoryBlock whole;
        dir.getChildFile("in.wav").loadFileAsData(whole);
        dir.getChildFile("truncated.wav").replaceWithData(whole.getData(), whole.getSize() / 2);
        dir.getChildFile("short-tail.wav").replaceWithData(whole.getData(), whole.getSize() - 2);

        juce::Random random(42);
        juce::MemoryBlock garbage(3000);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = static_cast<char>(random.nextInt(256));
        dir.getChildFile("corrupt.wav").replaceWithData(garbage.getData(), garbage.getSize());
        dir.getChildFile("state.bin").replaceWithData(garbage.getData(), 200);
        dir.getChildFile("notes.txt").replaceWithText("not audio");
        dir.getChildFile("sub").createDirectory();
        dir.getChildFile("sub/keep.txt").replaceWithText("keeps the folder in the snapshot");
        dir.getChildFile("existing.png").replaceWithText("a picture from before");
        writeAudio(dir.getChildFile("readonly.wav"), voice, 44100.0, 16);
        ASSERT_EQ(::chmod(dir.getChildFile("readonly.wav").getFullPathName().toRawUTF8(), 0444), 0);
        ASSERT_TRUE(dir.getChildFile("in.wav").createSymbolicLink(dir.getChildFile("link.wav"), false));
    }
};

TEST_P(BadInvocation, FailsCleanly)
{
    const auto& c = GetParam();
    std::vector<std::string> arguments;
    for (auto a : c.arguments)
    {
        const auto at = a.find('@');
        if (at != std::string::npos)
            a.replace(at, 1, dir.getFullPathName().toStdString());
        arguments.push_back(a);
    }

    const auto before = snapshot();
    const auto run = runRenderer(arguments);

    EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("kestrune-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << "expected \"" << c.message << "\" in: " << run.err;

    const auto after = snapshot();
    EXPECT_EQ(after.size(), before.size()) << "files appeared or vanished";
    for (const auto& [name, bytes] : before)
    {
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name << " is gone";
        EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadInvocation,
    ::testing::Values(
        // Inputs
        BadCase{"MissingInput", {"@/absent.wav", "-o", "@/existing.wav"}, 3, "no such file"},
        BadCase{"CorruptInput", {"@/corrupt.wav", "-o", "@/existing.wav"}, 3, "not a readable WAV"},
        BadCase{"TruncatedInput", {"@/truncated.wav", "-o", "@/existing.wav"}, 3, "truncated"},
        BadCase{"LastSampleMissing", {"@/short-tail.wav", "-o", "@/existing.wav"}, 3, "truncated"},
        BadCase{"UnsupportedInput", {"@/notes.txt", "-o", "@/existing.wav"}, 3, "unsupported format"},
        BadCase{"FolderAsInput", {"@/sub", "-o", "@/existing.wav"}, 3, "is a folder"},
        BadCase{"ThreeChannels", {"@/three.wav", "-o", "@/existing.wav"}, 3, "has 3 channels"},
        BadCase{"OneBadInputOfSeveral", {"@/in.wav", "@/corrupt.wav", "-o", "@/sub"}, 3, "corrupt.wav"},
        BadCase{"MissingState",
                {"@/in.wav", "--state", "@/absent.state", "-o", "@/existing.wav"},
                3,
                "no such file"},
        BadCase{"GarbageState",
                {"@/in.wav", "--state", "@/state.bin", "-o", "@/existing.wav"},
                3,
                "not a saved Kestrune state"},
        // Usage
        BadCase{"UnknownOption", {"@/in.wav", "--volume", "1", "-o", "@/existing.wav"}, 2, "--volume"},
        BadCase{"UnknownPreset",
                {"@/in.wav", "--preset", "Loud", "-o", "@/existing.wav"},
                2,
                "--preset: 'Loud' is not a preset; the presets are "},
        BadCase{"ValueAboveRange", {"@/in.wav", "--deess", "1.5", "-o", "@/existing.wav"}, 2, "outside 0..1"},
        BadCase{"ValueBelowRange", {"@/in.wav", "--main=-0.1", "-o", "@/existing.wav"}, 2, "outside 0..1"},
        BadCase{"ValueNotANumber", {"@/in.wav", "--comp", "0.4x", "-o", "@/existing.wav"}, 2, "not a number"},
        BadCase{"ValueNaN", {"@/in.wav", "--top", "nan", "-o", "@/existing.wav"}, 2, "not a number"},
        BadCase{"ValueMissing", {"@/in.wav", "-o", "@/existing.wav", "--unison"}, 2, "needs a value"},
        BadCase{"ValueInUnitsAboveRange",
                {"@/in.wav", "--top", "+12dB", "-o", "@/existing.wav"},
                2,
                "'+12dB' is outside -10..+10 dB"},
        BadCase{
            "ValueInAnotherUnit", {"@/in.wav", "--deess", "3dB", "-o", "@/existing.wav"}, 2, "not a number"},
        BadCase{
            "ReportFormatUnknown", {"@/in.wav", "--report=xml", "-o", "@/existing.wav"}, 2, "text or json"},
        BadCase{"KeepGoingTakesNoValue",
                {"@/in.wav", "--keep-going=yes", "-o", "@/existing.wav"},
                2,
                "takes no value"},
        BadCase{
            "SwitchNotOnOff", {"@/in.wav", "--enable", "maybe", "-o", "@/existing.wav"}, 2, "not on or off"},
        BadCase{"BlockSizeZero",
                {"@/in.wav", "--block-size", "0", "-o", "@/existing.wav"},
                2,
                "outside 1..65536"},
        BadCase{"BlockSizeTooLarge",
                {"@/in.wav", "--block-size", "65537", "-o", "@/existing.wav"},
                2,
                "outside 1..65536"},
        BadCase{"BlockSizeNotWhole",
                {"@/in.wav", "--block-size", "12k", "-o", "@/existing.wav"},
                2,
                "not a whole number"},
        BadCase{"JobsZero", {"@/in.wav", "--jobs", "0", "-o", "@/existing.wav"}, 2, "--jobs"},
        BadCase{"NoOutput", {"@/in.wav"}, 2, "no output"},
        BadCase{"NoInput", {"-o", "@/existing.wav"}, 2, "no input"},
        BadCase{"FloatNeedsWav", {"@/in.wav", "--float", "-o", "@/new.flac"}, 2, "--float writes WAV"},
        BadCase{"PlotNeedsPng", {"@/in.wav", "--plot", "@/plot.jpg", "-o", "@/new.wav"}, 2, ".png"},
        // Outputs
        BadCase{"OutputIsInput", {"@/in.wav", "-o", "@/in.wav"}, 4, "would overwrite the input"},
        BadCase{"OutputIsInputByDots", {"@/in.wav", "-o", "@/sub/../in.wav"}, 4, "would overwrite the input"},
        BadCase{"OutputIsInputByLink", {"@/in.wav", "-o", "@/link.wav"}, 4, "would overwrite the input"},
        BadCase{"OutputFolderIsInputsFolder",
                {"@/in.wav", "@/other.wav", "-o", "@"},
                4,
                "would overwrite the input"},
        BadCase{"OutputFolderMissing", {"@/in.wav", "-o", "@/absent/out.wav"}, 4, "does not exist"},
        BadCase{"SeveralInputsIntoMissingFolder",
                {"@/in.wav", "@/other.wav", "-o", "@/absent"},
                4,
                "does not exist"},
        BadCase{"SeveralInputsIntoAFile",
                {"@/in.wav", "@/other.wav", "-o", "@/existing.wav"},
                4,
                "output folder"},
        // A new file name: the folder that is missing is not what the user has to hear about.
        BadCase{"SeveralInputsIntoAFileName",
                {"@/in.wav", "@/other.wav", "-o", "@/new.wav"},
                4,
                "several inputs need an existing folder to write into, not a file name"},
        // Problems of the whole command stop it even with --keep-going.
        BadCase{"KeepGoingIntoMissingFolder",
                {"@/in.wav", "@/other.wav", "-o", "@/absent", "--keep-going"},
                4,
                "does not exist"},
        BadCase{"SameOutputTwice", {"@/in.wav", "@/sub/../in.wav", "-o", "@/sub"}, 4, "two inputs"},
        BadCase{"UnknownOutputFormat", {"@/in.wav", "-o", "@/out.mp3"}, 4, "unsupported output format"},
        BadCase{
            "UnknownOutputExtension", {"@/in.wav", "-o", "@/out.xyz"}, 4, "unsupported output format '.xyz'"},
        BadCase{"MissingFolderBySlash", {"@/in.wav", "-o", "@/absent/"}, 4, "output folder does not exist"},
        BadCase{
            "NewNameWithoutExtension", {"@/in.wav", "-o", "@/newname"}, 4, "is neither an existing folder"},
        BadCase{"OpusAt44k", {"@/in.wav", "-o", "@/out.opus"}, 4, "Opus cannot hold 44100 Hz stereo audio"},
        BadCase{"ReadOnlyOutput", {"@/in.wav", "-o", "@/readonly.wav"}, 4, "is read-only"},
        BadCase{
            "NoClobber", {"@/in.wav", "-o", "@/existing.wav", "--no-clobber"}, 6, "exists (--no-clobber)"},
        // The plot is an output like any other.
        BadCase{"NoClobberPlot",
                {"@/in.wav", "-o", "@/new.wav", "--plot", "@/existing.png", "-n"},
                6,
                "existing.png: exists (--no-clobber)"},
        BadCase{"SeveralToStandardOutput",
                {"@/in.wav", "@/other.wav", "-o", "-"},
                4,
                "several inputs cannot all go to standard output"},
        BadCase{"StandardInputTwice", {"-", "-", "-o", "@/sub"}, 2, "standard input can be read only once"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// An interrupted render leaves no temporary file and the previous output as it was.

class Interrupted : public RenderTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(Interrupted, LeavesNoTrace)
{
    const int signalNumber = GetParam();
    writeAudio(dir.getChildFile("long.wav"), voiceLike(2, 48000.0, 30.0), 48000.0, 16);
    writeAudio(dir.getChildFile("existing.wav"), voiceLike(2, 48000.0, 0.2, 3), 48000.0, 16);
    const auto before = snapshot();

    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid =
        spawnRenderer({path("long.wav"), "-o", path("existing.wav"), "--block-size", "32"}, devNull, devNull);
    ::close(devNull);
    ASSERT_GT(pid, 0);

    // Signal as soon as the temporary output exists, i.e. mid-render.
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i)
    {
        for (const auto& f : dir.findChildFiles(juce::File::findFiles, false, ".existing.wav.kestrune-*"))
            seen = f.exists();
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, signalNumber);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_TRUE(seen) << "the render never wrote its temporary file";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render finished before the signal: make the input longer";
    EXPECT_EQ(WTERMSIG(status), signalNumber);

    const auto after = snapshot();
    EXPECT_EQ(after.size(), before.size()) << "a temporary file was left behind";
    EXPECT_TRUE(after.at("existing.wav") == before.at("existing.wav")) << "the previous output was touched";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& testCase)
                         { return testCase.param == SIGINT ? "Sigint" : "Sigterm"; });

//==============================================================================
// A state saved by the processor renders with its settings: the same as those settings given as
// options, and options given as well override it.

TEST_F(RenderTest, SavedStateRendersWithItsSettings)
{
    const std::vector<std::pair<const char*, float>> values = {
        {ParameterIds::deess, 0.7f},       {ParameterIds::comp, 0.35f},  {ParameterIds::top, 0.8f},
        {ParameterIds::pitchFollow, 0.6f}, {ParameterIds::input, 0.55f}, {ParameterIds::main, 0.6f},
        {ParameterIds::unison, 0.25f}};
    {
        KestruneAudioProcessor processor(false);
        for (const auto& [id, value] : values)
            processor.parameterTree.getParameter(id)->setValueNotifyingHost(value);
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        ASSERT_TRUE(dir.getChildFile("voice.state").replaceWithData(state.getData(), state.getSize()));
    }
    writeAudio(dir.getChildFile("in.wav"), voiceLike(2, 44100.0, 1.2), 44100.0, 32);

    const auto render = [&](const char* name, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {path("in.wav"), "-o", path(name), "--report"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto run = runRenderer(arguments);
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        return std::make_pair(readAudio(dir.getChildFile(name)).samples, run.out);
    };
    std::vector<std::string> asOptions;
    for (const auto& [id, value] : values)
        asOptions.insert(asOptions.end(), {std::string("--") + id, juce::String(value, 3).toStdString()});

    const auto [fromState, report] = render("state.wav", {"--state", path("voice.state")});
    const auto fromOptions = render("options.wav", asOptions).first;
    const auto defaults = render("defaults.wav", {}).first;
    EXPECT_TRUE(sameBits(fromState, fromOptions)) << "differ by " << maxDifference(fromState, fromOptions);
    EXPECT_GT(maxDifference(fromState, defaults), 0.01f) << "the state changed nothing";
    // Each value with its read-out in the pedal's unit, worked out from the laws: 20 v - 10 dB,
    // 77 v + 3 ms, 12 v - 6 dB and 100 v %.
    EXPECT_NE(report.find("deess 0.700 (70 %), comp 0.350 (35 %), top 0.800 (+6.0 dB), pitchfollow 0.600 "
                          "(49.2 ms), input 0.550 (+0.6 dB), main 0.600 (+1.2 dB), unison 0.250 (25 %)"),
              std::string::npos)
        << report;

    auto overridden = asOptions;
    overridden.insert(overridden.end(), {"--main", "0.5", "--unison", "0"});
    const auto stateOverridden =
        render("state-main.wav", {"--state", path("voice.state"), "--main", "0.5", "--unison", "0"}).first;
    const auto optionsOverridden = render("options-main.wav", overridden).first;
    EXPECT_TRUE(sameBits(stateOverridden, optionsOverridden))
        << "differ by " << maxDifference(stateOverridden, optionsOverridden);
}

//==============================================================================
// The report's levels, against levels worked out from the signal: a 1 kHz sine of amplitude 0.5
// peaks at -6.02 dBFS with an RMS of -9.03 dBFS; switched off, the output is the same.

TEST_F(RenderTest, ReportGivesLevelsPerFileInOrder)
{
    const double rate = 48000.0;
    auto sine = oneKilohertzSine(rate);
    writeAudio(dir.getChildFile("b-sine.wav"), sine, rate, 32);
    sine.applyGain(0.5f);
    writeAudio(dir.getChildFile("a-sine.wav"), sine, rate, 32);
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    const auto run = runRenderer({path("b-sine.wav"), path("a-sine.wav"), "-o", path("out"), "--enable",
                                  "off", "--report", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);

    const auto expect = [&](const std::string& text, size_t from)
    {
        const auto at = run.out.find(text, from);
        EXPECT_NE(at, std::string::npos) << "missing \"" << text << "\" in:\n" << run.out;
        return at == std::string::npos ? from : at;
    };
    // Command-line order, whichever finished first.
    auto at = expect("b-sine.wav ->", 0);
    at = expect("input       peak -6.02 dBFS, RMS -9.03 dBFS", at);
    at = expect("output      peak -6.02 dBFS, RMS -9.03 dBFS", at);
    at = expect("a-sine.wav ->", at);
    at = expect("input       peak -12.04 dBFS, RMS -15.05 dBFS", at);
    expect("output      peak -12.04 dBFS, RMS -15.05 dBFS", at);
}

//==============================================================================
// Several inputs render in parallel, each with a processor of its own: every output equals the
// same file rendered alone.

TEST_F(RenderTest, ParallelRendersMatchSingleRenders)
{
    ASSERT_TRUE(dir.getChildFile("batch").createDirectory());
    std::vector<std::string> batch;
    for (int i = 0; i < 3; ++i)
    {
        const auto name = "take" + std::to_string(i) + ".wav";
        writeAudio(dir.getChildFile(name), voiceLike(2 - i % 2, 44100.0, 1.0 + 0.2 * i, 100 + i), 44100.0,
                   32);
        batch.push_back(path(name));
    }
    const std::vector<std::string> settings = {"--deess", "0.5", "--comp", "0.5", "--unison", "0.6"};
    auto arguments = batch;
    arguments.insert(arguments.end(), {"-o", path("batch"), "--jobs", "3"});
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    const auto run = runRenderer(arguments);
    ASSERT_EQ(run.exitCode, 0) << describe(run);

    for (int i = 0; i < 3; ++i)
    {
        const auto name = "take" + std::to_string(i) + ".wav";
        auto single = std::vector<std::string>{path(name), "-o", path("single.wav"), "--force"};
        single.insert(single.end(), settings.begin(), settings.end());
        ASSERT_EQ(runRenderer(single).exitCode, 0);
        const auto alone = readAudio(dir.getChildFile("single.wav")).samples;
        const auto together = readAudio(dir.getChildFile("batch").getChildFile(name)).samples;
        EXPECT_TRUE(sameBits(alone, together)) << name << " differs by " << maxDifference(alone, together);
    }
}

//==============================================================================
// The picture: one per input, named after the input when there are several, a decodable PNG of
// the documented size with something drawn in it.

TEST_F(RenderTest, PlotIsWrittenPerInput)
{
    writeAudio(dir.getChildFile("one.wav"), voiceLike(1, 44100.0, 0.7), 44100.0, 16);
    writeAudio(dir.getChildFile("two.wav"), voiceLike(2, 44100.0, 0.5), 44100.0, 16);
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    const auto single = runRenderer({path("one.wav"), "-o", path("one-out.wav"), "--plot", path("one.png")});
    ASSERT_EQ(single.exitCode, 0) << describe(single);
    const auto several =
        runRenderer({path("one.wav"), path("two.wav"), "-o", path("out"), "--plot", path("out/plot.png")});
    ASSERT_EQ(several.exitCode, 0) << describe(several);

    for (const auto* name : {"one.png", "out/plot-one.png", "out/plot-two.png"})
    {
        const auto image = juce::ImageFileFormat::loadFrom(dir.getChildFile(name));
        ASSERT_TRUE(image.isValid()) << name;
        EXPECT_EQ(image.getWidth(), 1600) << name;
        EXPECT_EQ(image.getHeight(), 1510) << name;

        // Both waveforms and spectra are drawn, in the input's blue and the output's orange. The
        // curves alone cover about 0.1 % of the picture, the waveforms of these signals 0.9 % and more.
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        int blue = 0, orange = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto colour = pixels.getPixelColour(x, y);
                blue += colour == juce::Colour(0xff3b6fb6) ? 1 : 0;
                orange += colour == juce::Colour(0xffe07b39) ? 1 : 0;
            }
        const double area = image.getWidth() * image.getHeight();
        EXPECT_GT(blue / area, 0.004) << name;
        EXPECT_GT(orange / area, 0.004) << name;
    }
}

//==============================================================================
// Progress goes to a terminal only, and --quiet silences it there too.

TEST_F(RenderTest, ProgressBarOnlyOnATerminal)
{
    writeAudio(dir.getChildFile("in.wav"), voiceLike(2, 44100.0, 1.0), 44100.0, 16);
    for (const bool quiet : {false, true})
    {
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> arguments = {path("in.wav"), "-o", path("out.wav"), "--force"};
        if (quiet)
            arguments.push_back("--quiet");
        const pid_t pid = spawnRenderer(arguments, devNull, slave);
        ::close(slave);
        ::close(devNull);
        ASSERT_GT(pid, 0);

        std::string seen;
        char chunk[512];
        for (;;)
        {
            const auto n = ::read(master, chunk, sizeof(chunk));
            if (n <= 0)
                break; // EIO once the child has closed the terminal
            seen.append(chunk, static_cast<size_t>(n));
        }
        ::close(master);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        if (quiet)
            EXPECT_EQ(seen, "");
        else
        {
            EXPECT_NE(seen.find("kestrune-render ["), std::string::npos) << seen;
            // The bar is erased at the end, leaving the terminal line clean.
            EXPECT_GE(seen.size(), 4u);
            EXPECT_EQ(seen.substr(seen.size() - 4), "\r\x1b[K") << seen;
        }
    }
}

//==============================================================================
// Values in the pedal's units land on the same parameter steps as the bare numbers worked out
// from the laws by hand, so the two renders are the same bit for bit.

TEST_F(RenderTest, UnitsRenderBitIdenticallyToNumbers)
{
    writeAudio(dir.getChildFile("in.wav"), voiceLike(2, 44100.0, 0.8), 44100.0, 32);
    const auto render = [&](const char* name, const std::vector<std::string>& settings)
    {
        std::vector<std::string> arguments = {path("in.wav"), "-o", path(name), "--float"};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        const auto run = runRenderer(arguments);
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        return readAudio(dir.getChildFile(name)).samples;
    };

    // 20 v - 10 = 3; 12 v - 6 = -1.5 and -2.5 (the latter 0.2917, to the nearer step); 77 v + 3 = 20
    // (0.2208); 100 v = 40, 33.3 and 50.
    const auto inUnits =
        render("units.wav", {"--top", "+3dB", "--main", "-1.5dB", "--input", "-2.5 dB", "--pitchfollow",
                             "20ms", "--deess", "40%", "--comp", "33.3%", "--unison", "50 %"});
    const auto asNumbers =
        render("numbers.wav", {"--top", "0.65", "--main", "0.375", "--input", "0.292", "--pitchfollow",
                               "0.221", "--deess", "0.4", "--comp", "0.333", "--unison", "0.5"});
    const auto defaults = render("defaults.wav", {});
    EXPECT_TRUE(sameBits(inUnits, asNumbers)) << "differ by " << maxDifference(inUnits, asNumbers);
    EXPECT_GT(maxDifference(inUnits, defaults), 0.01f) << "the settings changed nothing";
}

//==============================================================================
// Clipping: an integer output clips what lies beyond full scale, and the renderer says so once
// per file, with the count and the peak taken from the same render written as float (which
// clips nothing and says nothing). The exit code stays 0. The plot marks the clipped stretches.

// A 440 Hz sine at 0.9 of full scale, 12 dB hotter through Input and Main at +6 dB each.
TEST_F(RenderTest, ClippingIsSaidOutLoudForIntegerOutputsOnly)
{
    const double rate = 44100.0;
    writeAudio(dir.getChildFile("hot.wav"), sineBuffer(440.0, 0.9f, rate, 22050), rate, 16);
    const std::vector<std::string> hot = {"--input", "+6dB", "--main", "+6dB", "--unison", "0"};

    const auto render = [&](const char* name, bool asFloat)
    {
        std::vector<std::string> arguments = {path("hot.wav"), "-o", path(name), "--plot",
                                              path(juce::File(name).getFileNameWithoutExtension() + ".png")};
        if (asFloat)
            arguments.push_back("--float");
        arguments.insert(arguments.end(), hot.begin(), hot.end());
        return runRenderer(arguments);
    };

    const auto floatRun = render("float.wav", true);
    ASSERT_EQ(floatRun.exitCode, 0) << describe(floatRun);
    EXPECT_EQ(floatRun.err, "") << "float keeps every value: nothing to warn about";

    const auto unclipped = readAudio(dir.getChildFile("float.wav")).samples;
    juce::int64 beyond = 0;
    float peak = 0.0f;
    for (int i = 0; i < unclipped.getNumSamples(); ++i)
    {
        peak = std::max(peak, std::abs(unclipped.getSample(0, i)));
        beyond += std::abs(unclipped.getSample(0, i)) > 1.0f ? 1 : 0;
    }
    ASSERT_GT(beyond, 1000) << "the test signal is not hot enough";

    const auto integerRun = render("int.wav", false);
    ASSERT_EQ(integerRun.exitCode, 0) << describe(integerRun);
    EXPECT_EQ(integerRun.err, "kestrune-render: " + path("int.wav") + ": " + std::to_string(beyond) +
                                  " samples clipped (peak +" +
                                  juce::String(juce::Decibels::gainToDecibels(peak), 1).toStdString() +
                                  " dBFS); use --float or lower --main\n");

    // The clipped stretches are drawn in the mark's solid red; the float render's picture has the
    // dashed full-scale lines only, never the solid mark.
    const auto solidMarkPixels = [&](const char* name)
    {
        const auto image = juce::ImageFileFormat::loadFrom(dir.getChildFile(name));
        EXPECT_TRUE(image.isValid()) << name;
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += pixels.getPixelColour(x, y) == juce::Colour(0xffc8102e) ? 1 : 0;
        return count;
    };
    EXPECT_GT(solidMarkPixels("int.png"), 1000);
    EXPECT_EQ(solidMarkPixels("float.png"), 0);
}

//==============================================================================
// --keep-going: every input that can be rendered is, each one that cannot gets its line (in
// command-line order), and the first failing input on the command line sets the exit code.

struct KeepGoingCase
{
    const char* name;
    std::vector<std::string> inputs; // in the test folder
    int exitCode;
    std::vector<std::string> outputs; // in out/
    std::vector<std::string> errors;  // one line each, in this order
};

void PrintTo(const KeepGoingCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepGoing : public RenderTest, public ::testing::WithParamInterface<KeepGoingCase>
{
};

TEST_P(KeepGoing, RendersEveryInputItCan)
{
    const auto& c = GetParam();
    writeAudio(dir.getChildFile("a.wav"), voiceLike(2, 44100.0, 0.4, 1), 44100.0, 16);
    writeAudio(dir.getChildFile("c.wav"), voiceLike(1, 44100.0, 0.3, 2), 44100.0, 16);
    dir.getChildFile("corrupt.wav").replaceWithText("RIFF and then nothing a WAV reader could use");
    ASSERT_TRUE(dir.getChildFile("sub").createDirectory());
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    std::vector<std::string> arguments;
    for (const auto& input : c.inputs)
        arguments.push_back(path(input));
    arguments.insert(arguments.end(), {"-o", path("out"), "--keep-going"});
    const auto run = runRenderer(arguments);

    EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
    juce::StringArray written;
    for (const auto& f : dir.getChildFile("out").findChildFiles(juce::File::findFiles, false))
        written.add(f.getFileName());
    written.sort(false);
    juce::StringArray expected;
    for (const auto& name : c.outputs)
        expected.add(name);
    EXPECT_EQ(written.joinIntoString(" "), expected.joinIntoString(" ")) << "no temporary file either";
    for (const auto& name : c.outputs)
        EXPECT_EQ(readAudio(dir.getChildFile("out").getChildFile(name)).samples.getNumSamples(),
                  readAudio(dir.getChildFile(name)).samples.getNumSamples())
            << name;

    const auto lines = juce::StringArray::fromLines(juce::String(run.err).trimEnd());
    ASSERT_EQ(lines.size(), static_cast<int>(c.errors.size())) << run.err;
    for (int i = 0; i < lines.size(); ++i)
    {
        EXPECT_TRUE(lines[i].startsWith("kestrune-render: ")) << lines[i];
        EXPECT_TRUE(lines[i].contains(c.errors[static_cast<size_t>(i)])) << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, KeepGoing,
    ::testing::Values(
        KeepGoingCase{"OneBadInputAmongThree",
                      {"a.wav", "corrupt.wav", "c.wav"},
                      3,
                      {"a.wav", "c.wav"},
                      {"corrupt.wav: not a readable WAV"}},
        // A missing input (3) before an output two inputs would share (4), and the other way round.
        KeepGoingCase{"MissingInputFirst",
                      {"absent.wav", "a.wav", "sub/../a.wav"},
                      3,
                      {"a.wav"},
                      {"absent.wav: no such file", "two inputs would be written to this file"}},
        KeepGoingCase{"SharedOutputFirst",
                      {"a.wav", "sub/../a.wav", "absent.wav"},
                      4,
                      {"a.wav"},
                      {"two inputs would be written to this file", "absent.wav: no such file"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// --report=json: one JSON object per file and line, in command-line order, with the values the
// test works out itself: levels measured on the files, settings from the laws, and the notes
// of the voice-like signal (220 Hz, A3, for its first half, then 330 Hz, E4).

double levelDb(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

TEST_F(RenderTest, JsonReportCarriesOneObjectPerFile)
{
    const double rate = 48000.0;
    auto sine = oneKilohertzSine(rate);
    writeAudio(dir.getChildFile("sine.wav"), sine, rate, 32);
    writeAudio(dir.getChildFile("voice.wav"), voiceLike(2, 44100.0, 1.6), 44100.0, 32);
    dir.getChildFile("corrupt.wav").replaceWithText("not audio at all");
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    const auto run = runRenderer({path("voice.wav"), path("corrupt.wav"), path("sine.wav"), "-o", path("out"),
                                  "--float", "--report=json", "--keep-going", "--top", "+3dB",
                                  "--pitchfollow", "0.2", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 3) << describe(run);
    const auto lines = juce::StringArray::fromLines(juce::String(run.out).trimEnd());
    ASSERT_EQ(lines.size(), 3) << run.out;

    // The file that could not be read: its path, the error line's text and its exit code.
    const auto failed = parseJsonLine(lines[1]);
    EXPECT_EQ(failed["input"].toString(), juce::String(path("corrupt.wav")));
    EXPECT_TRUE(failed["error"].toString().contains("corrupt.wav: not a readable WAV")) << lines[1];
    EXPECT_EQ(static_cast<int>(failed["exitCode"]), 3);

    for (const int index : {0, 2})
    {
        const auto report = parseJsonLine(lines[index]);
        const auto name = index == 0 ? juce::String("voice.wav") : juce::String("sine.wav");
        SCOPED_TRACE(name);
        const auto output = readAudio(dir.getChildFile("out").getChildFile(name));
        EXPECT_EQ(report["input"].toString(), juce::String(path(name)));
        EXPECT_EQ(report["output"].toString(), dir.getChildFile("out").getChildFile(name).getFullPathName());
        EXPECT_EQ(static_cast<double>(report["sampleRate"]), output.sampleRate);
        EXPECT_EQ(static_cast<int>(report["channels"]), output.samples.getNumChannels());
        EXPECT_EQ(static_cast<juce::int64>(report["lengthSamples"]), output.samples.getNumSamples());
        EXPECT_NEAR(static_cast<double>(report["lengthSeconds"]),
                    output.samples.getNumSamples() / output.sampleRate, 1e-6);
        EXPECT_EQ(static_cast<juce::int64>(report["clippedSamples"]), 0);

        // Settings: raw and in units, from the laws (+3 dB is 0.65; 0.2 is 77 x 0.2 + 3 = 18.4 ms).
        const auto settings = report["settings"];
        EXPECT_TRUE(static_cast<bool>(settings["enable"]));
        EXPECT_EQ(static_cast<double>(settings["top"]["value"]), 0.65);
        EXPECT_NEAR(static_cast<double>(settings["top"]["inUnits"]), 3.0, 1e-4);
        EXPECT_EQ(settings["top"]["unit"].toString(), "dB");
        EXPECT_EQ(settings["top"]["text"].toString(), "+3.0 dB");
        EXPECT_NEAR(static_cast<double>(settings["pitchfollow"]["inUnits"]), 18.4, 1e-4);
        EXPECT_EQ(settings["pitchfollow"]["unit"].toString(), "ms");
        EXPECT_EQ(settings["unison"]["text"].toString(), "50 %");
        for (const auto* id : {"deess", "comp", "top", "pitchfollow", "input", "main", "unison"})
            EXPECT_TRUE(settings[id].isObject()) << id;

        // Output levels against the written float file.
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        for (int ch = 0; ch < output.samples.getNumChannels(); ++ch)
            for (int i = 0; i < output.samples.getNumSamples(); ++i)
            {
                const float x = output.samples.getSample(ch, i);
                peak = std::max(peak, std::abs(x));
                sumOfSquares += static_cast<double>(x) * x;
            }
        const double rms =
            std::sqrt(sumOfSquares / (output.samples.getNumSamples() * output.samples.getNumChannels()));
        EXPECT_NEAR(static_cast<double>(report["outputLevels"]["peakDbfs"]), levelDb(peak), 0.001);
        EXPECT_NEAR(static_cast<double>(report["outputLevels"]["rmsDbfs"]), levelDb(rms), 0.001);
        EXPECT_GE(static_cast<double>(report["deesserMaxReductionDb"]), 0.0);
        EXPECT_GE(static_cast<double>(report["compressorMaxReductionDb"]), 0.0);
    }

    // The sine's input: amplitude 0.5 peaks at -6.02 dBFS with an RMS of -9.03 dBFS.
    const auto sineReport = parseJsonLine(lines[2]);
    EXPECT_NEAR(static_cast<double>(sineReport["inputLevels"]["peakDbfs"]), -6.021, 0.001);
    EXPECT_NEAR(static_cast<double>(sineReport["inputLevels"]["rmsDbfs"]), -9.031, 0.001);

    // The voice: followed from about 220 to 330 Hz, the double on A3 and E4 for most of each half.
    const auto voiceReport = parseJsonLine(lines[0]);
    EXPECT_NEAR(static_cast<double>(voiceReport["followedPitch"]["lowestHz"]), 220.0, 220.0 * 0.03);
    EXPECT_NEAR(static_cast<double>(voiceReport["followedPitch"]["highestHz"]), 330.0, 330.0 * 0.03);
    std::map<int, double> held;
    double total = 0.0;
    for (const auto& note : *voiceReport["doubleNotes"].getArray())
    {
        const int midi = note["midi"];
        EXPECT_EQ(note["note"].toString(), juce::MidiMessage::getMidiNoteName(midi, true, true, 4));
        held[midi] = note["seconds"];
        total += held[midi];
    }
    EXPECT_GT(held[57], 0.5) << "A3";
    EXPECT_GT(held[64], 0.5) << "E4";
    EXPECT_LE(total, 1.6 + 1e-6) << "held longer than the file";
}

//==============================================================================
// Plain --report lists the double's notes held 100 ms or more, with their share of the time the
// double sounded, and counts the shorter ones it leaves out; checked against the times the JSON
// report gives for the same render of the sung phrase (which has several short notes).

TEST_F(RenderTest, TextReportListsTheNotesHeldLongEnough)
{
    const auto report = [&](const char* format)
    {
        const auto run = runRenderer({examplePhrase.getFullPathName().toStdString(), "-o", path("out.wav"),
                                      "--force", "--unison", "50%", format});
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        return juce::String(run.out);
    };
    const auto json = parseJsonLine(report("--report=json"));
    const auto text = report("--report");

    std::vector<std::pair<juce::String, double>> notes;
    double total = 0.0;
    for (const auto& note : *json["doubleNotes"].getArray())
    {
        notes.emplace_back(note["note"].toString(), static_cast<double>(note["seconds"]));
        total += notes.back().second;
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    juce::StringArray listed;
    int shorter = 0;
    for (const auto& [name, seconds] : notes)
        if (seconds >= 0.1)
            listed.add(name + " " + juce::String(seconds, 2) + " s (" +
                       juce::String(juce::roundToInt(100.0 * seconds / total)) + " %)");
        else
            ++shorter;
    ASSERT_GE(listed.size(), 2) << "the phrase should hold at least two notes";
    ASSERT_GE(shorter, 1) << "the phrase should pass through short notes";

    const auto expected = "  double      sounded " + juce::String(total, 2) +
                          " s: " + listed.joinIntoString(", ") + "; " + juce::String(shorter) +
                          " notes held under 100 ms left out\n";
    EXPECT_TRUE(text.contains(expected)) << "expected:\n" << expected << "in:\n" << text;
}

//==============================================================================
// A render killed with SIGKILL cannot remove its temporary file. The next render into that
// folder removes the temporary files of this program's naming whose process is gone, and nothing
// else: not those of a running process, nor names that only look similar.

TEST_F(RenderTest, StaleTemporaryFilesOfDeadProcessesAreRemoved)
{
    // A process that surely ended: started, waited for and reaped here.
    pid_t gone = -1;
    char trueCommand[] = "/bin/true";
    char* trueArguments[] = {trueCommand, nullptr};
    ASSERT_EQ(posix_spawn(&gone, trueCommand, nullptr, nullptr, trueArguments, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const auto dead = std::to_string(gone);
    const auto alive = std::to_string(::getpid());

    const std::pair<std::string, bool> files[] = {
        {".out.wav.kestrune-" + dead + "-0.tmp", false},     // the target's, left by a killed render
        {".other.flac.kestrune-" + dead + "-12.tmp", false}, // another target's in the same folder
        {".out.wav.kestrune-" + alive + "-0.tmp", true},     // a render still running
        {".out.wav.kestrune-" + dead + ".tmp", true},        // no counter: not our naming
        {"out.wav.kestrune-" + dead + "-0.tmp", true},       // not hidden
        {".out.wav.kestrune-" + dead + "-0.tmp.keep", true}, // another extension
        {".out.wav.kestrune-x" + dead + "-0.tmp", true},     // not a process ID
        {".out.wav.other-" + dead + "-0.tmp", true},         // another program's mark
    };
    for (const auto& [name, kept] : files)
        ASSERT_TRUE(dir.getChildFile(name).replaceWithText("partial")) << name;
    writeAudio(dir.getChildFile("in.wav"), voiceLike(1, 44100.0, 0.3), 44100.0, 16);

    const auto run = runRenderer({path("in.wav"), "-o", path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << describe(run);

    for (const auto& [name, kept] : files)
        EXPECT_EQ(dir.getChildFile(name).existsAsFile(), kept) << name;
    EXPECT_TRUE(dir.getChildFile("out.wav").existsAsFile());
}
//==============================================================================
// A factory preset renders bit for bit as its values given one by one do, and the reports name
// it. Its values as bare numbers are the table's steps, written out here in thousandths.

struct PresetRenderCase
{
    const FactoryPreset* preset;
};

void PrintTo(const PresetRenderCase& c, std::ostream* os)
{
    *os << c.preset->name;
}

class PresetRender : public RenderTest, public ::testing::WithParamInterface<PresetRenderCase>
{
};

TEST_P(PresetRender, RendersAsItsValuesGivenAsOptions)
{
    const auto& preset = *GetParam().preset;
    writeAudio(dir.getChildFile("in.wav"), voiceLike(2, 44100.0, 0.8), 44100.0, 32);

    std::vector<std::string> asOptions = {path("in.wav"), "-o", path("options.wav"), "--float"};
    for (const auto& v : FactoryPresets::values(preset))
    {
        asOptions.push_back("--" + v.id.toStdString());
        asOptions.push_back(v.id == ParameterIds::enable ? (v.value > 0.5f ? "on" : "off")
                                                         : juce::String(v.value, 3).toStdString());
    }
    const auto byOptions = runRenderer(asOptions);
    ASSERT_EQ(byOptions.exitCode, 0) << describe(byOptions);

    const auto byPreset = runRenderer(
        {path("in.wav"), "-o", path("preset.wav"), "--float", "--preset", preset.name, "--report=json"});
    ASSERT_EQ(byPreset.exitCode, 0) << describe(byPreset);
    EXPECT_TRUE(sameBits(readAudio(dir.getChildFile("preset.wav")).samples,
                         readAudio(dir.getChildFile("options.wav")).samples));

    const auto report = parseJsonLine(juce::String(byPreset.out).trimEnd());
    EXPECT_EQ(report["preset"].toString(), juce::String(preset.name));
    for (const auto& v : FactoryPresets::values(preset))
        if (v.id != ParameterIds::enable)
        {
            EXPECT_EQ(static_cast<double>(report["settings"][v.id.toRawUTF8()]["value"]),
                      std::round(v.value * 1000.0) / 1000.0)
                << v.id;
        }
}

std::vector<PresetRenderCase> everyPreset()
{
    std::vector<PresetRenderCase> cases;
    for (const auto& preset : FactoryPresets::all())
        cases.push_back({&preset});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PresetRender, ::testing::ValuesIn(everyPreset()),
    [](const auto& testCase)
    { return FactoryPresets::slug(*testCase.param.preset).replaceCharacters("-", "_").toStdString(); });

TEST_F(RenderTest, ReportsNameThePresetOnlyWhenOneWasGiven)
{
    writeAudio(dir.getChildFile("in.wav"), voiceLike(1, 44100.0, 0.3), 44100.0, 16);
    const auto& preset = FactoryPresets::all().front();

    const auto text = runRenderer(
        {path("in.wav"), "-o", path("a.wav"), "--preset", preset.name, "--top", "0.6", "--report"});
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    EXPECT_NE(text.out.find("\n  preset      " + std::string(preset.name) + "\n  settings    "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("top 0.600 (+2.0 dB)"), std::string::npos)
        << "the later option wins: " << text.out;

    const auto plain = runRenderer({path("in.wav"), "-o", path("b.wav"), "--report"});
    ASSERT_EQ(plain.exitCode, 0) << describe(plain);
    EXPECT_EQ(plain.out.find("preset"), std::string::npos) << plain.out;
    const auto json = runRenderer({path("in.wav"), "-o", path("c.wav"), "--report=json"});
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    EXPECT_TRUE(parseJsonLine(juce::String(json.out).trimEnd())["preset"].isVoid()) << json.out;
}

TEST_F(RenderTest, ListPresetsPrintsTheListAndRendersNothing)
{
    const auto run = runRenderer({"--list-presets"});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    for (const auto& preset : FactoryPresets::all())
        EXPECT_NE(run.out.find(std::string(preset.name) + ": "), std::string::npos) << run.out;
}

} // namespace
