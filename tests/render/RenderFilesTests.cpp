// The files people actually have, and the ways they hand them over: every encoding and container
// libsndfile reads (made here through libsndfile itself), pipes, long names and names that are
// not UTF-8, batches that cannot be written whole, and the report's word on each.
#include "RenderTestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace RenderTesting;

// Names in a folder, hidden ones included, as bytes.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

//==============================================================================
// Inputs by content: each written here in its format, under the name the case gives it, and
// rendered; the output's format is the input's where the output can hold it, else the one the
// case names, with the note the renderer prints about it.

enum class Fixture
{
    asWritten,
    streamedHeader, // the WAV's sizes left at 0x7ffff000, as a program writing to a pipe leaves them
    allOnesHeader   // the same with 0xffffffff
};

struct FormatCase
{
    const char* name;
    int channels;
    double sampleRate;
    int inputFormat;
    const char* inputName;
    Fixture fixture;
    const char* output;         // a file name, or a folder ending in "/"
    const char* expectedOutput; // the file written
    int expectedFormat;
    const char* expectedNote; // "" when the renderer has nothing to say
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputFormat : public RenderTest, public ::testing::WithParamInterface<FormatCase>
{
};

void patchStreamedHeader(const std::string& path, std::uint32_t size)
{
    auto bytes = readBytes(path);
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    for (const size_t at : {size_t{4}, data + 4})
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_P(InputFormat, IsReadByContentAndKeptWherePossible)
{
    const auto& c = GetParam();
    const auto input = voiceLike(c.channels, c.sampleRate, 1.0);
    writeAudioAs(path(c.inputName), input, c.sampleRate, c.inputFormat);
    if (c.fixture == Fixture::streamedHeader)
        patchStreamedHeader(path(c.inputName), 0x7ffff000u);
    if (c.fixture == Fixture::allOnesHeader)
        patchStreamedHeader(path(c.inputName), 0xffffffffu);
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    // What libsndfile decodes from the input is what the output must match in length.
    const auto decoded = readAudio(path(c.inputName));
    ASSERT_NE(decoded.format, 0);

    const auto run = runRenderer({path(c.inputName), "-o", path(c.output)});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    if (*c.expectedNote == '\0')
        EXPECT_EQ(run.err, "");
    else
        EXPECT_EQ(run.err, "kestrune-render: " + path(c.expectedOutput) + ": " + c.expectedNote + "\n");

    const auto output = readAudio(path(c.expectedOutput));
    EXPECT_EQ(output.format, c.expectedFormat) << std::hex << output.format;
    EXPECT_EQ(output.sampleRate, c.sampleRate);
    EXPECT_EQ(output.samples.getNumChannels(), c.channels);
    EXPECT_EQ(output.samples.getNumSamples(), decoded.samples.getNumSamples());
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_GT(output.samples.getRMSLevel(ch, 0, output.samples.getNumSamples()),
                  0.25f * input.getRMSLevel(ch, 0, input.getNumSamples()))
            << "processed, not silent: channel " << ch;
}

constexpr int wav = SF_FORMAT_WAV;

INSTANTIATE_TEST_SUITE_P(
    Files, InputFormat,
    ::testing::Values(
        FormatCase{"StreamedWav", 1, 22050.0, wav | SF_FORMAT_PCM_16, "espeak.wav", Fixture::streamedHeader,
                   "out.wav", "out.wav", wav | SF_FORMAT_PCM_16, ""},
        FormatCase{"AllOnesHeaderWav", 2, 44100.0, wav | SF_FORMAT_PCM_16, "piped.wav",
                   Fixture::allOnesHeader, "out.wav", "out.wav", wav | SF_FORMAT_PCM_16, ""},
        FormatCase{"DoubleWav", 2, 44100.0, wav | SF_FORMAT_DOUBLE, "in.wav", Fixture::asWritten, "out.wav",
                   "out.wav", wav | SF_FORMAT_DOUBLE, ""},
        FormatCase{"MuLawWav", 1, 8000.0, wav | SF_FORMAT_ULAW, "in.wav", Fixture::asWritten, "out.wav",
                   "out.wav", wav | SF_FORMAT_ULAW, ""},
        FormatCase{"ALawWav", 1, 8000.0, wav | SF_FORMAT_ALAW, "in.wav", Fixture::asWritten, "out.wav",
                   "out.wav", wav | SF_FORMAT_ALAW, ""},
        FormatCase{"ImaAdpcmWav", 1, 8000.0, wav | SF_FORMAT_IMA_ADPCM, "in.wav", Fixture::asWritten,
                   "out.wav", "out.wav", wav | SF_FORMAT_IMA_ADPCM, ""},
        FormatCase{"MsAdpcmWav", 2, 22050.0, wav | SF_FORMAT_MS_ADPCM, "in.wav", Fixture::asWritten,
                   "out.wav", "out.wav", wav | SF_FORMAT_MS_ADPCM, ""},
        FormatCase{"EightBitWav", 1, 11025.0, wav | SF_FORMAT_PCM_U8, "in.wav", Fixture::asWritten, "out.wav",
                   "out.wav", wav | SF_FORMAT_PCM_U8, ""},
        FormatCase{"Int32Wav", 2, 48000.0, wav | SF_FORMAT_PCM_32, "in.wav", Fixture::asWritten, "out.wav",
                   "out.wav", wav | SF_FORMAT_PCM_32, ""},
        FormatCase{"Int32Aiff", 2, 48000.0, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, "in.aiff", Fixture::asWritten,
                   "out.aiff", "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, ""},
        FormatCase{"Int32WavToFlac", 2, 48000.0, wav | SF_FORMAT_PCM_32, "in.wav", Fixture::asWritten,
                   "out.flac", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                   "FLAC cannot hold 32-bit PCM; written as 24-bit PCM"},
        FormatCase{"Mp3", 2, 44100.0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "in.mp3", Fixture::asWritten,
                   "out.wav", "out.wav", wav | SF_FORMAT_PCM_24,
                   "MP3 is read but not written; written as WAV, 24-bit PCM"},
        FormatCase{"Mp3IntoFolder", 1, 44100.0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "take.mp3",
                   Fixture::asWritten, "out/", "out/take.wav", wav | SF_FORMAT_PCM_24,
                   "MP3 is read but not written; written as WAV, 24-bit PCM"},
        FormatCase{"FlacNamedWav", 2, 44100.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.wav",
                   Fixture::asWritten, "out.wav", "out.wav", wav | SF_FORMAT_PCM_16, ""},
        FormatCase{"FlacNamedWavIntoFolder", 2, 44100.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.wav",
                   Fixture::asWritten, "out/", "out/in.wav", wav | SF_FORMAT_PCM_16,
                   "the input is FLAC, 16-bit PCM; written as WAV, 16-bit PCM"},
        FormatCase{"NoExtensionIntoFolder", 2, 44100.0, wav | SF_FORMAT_PCM_24, "take", Fixture::asWritten,
                   "out/", "out/take.wav", wav | SF_FORMAT_PCM_24, ""},
        FormatCase{"NoExtensionFlacToFlac", 1, 44100.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "take",
                   Fixture::asWritten, "out.flac", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
        FormatCase{"Rf64NamedWav", 2, 48000.0, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, "in.wav",
                   Fixture::asWritten, "out.wav", "out.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, ""},
        FormatCase{"W64IntoFolder", 2, 48000.0, SF_FORMAT_W64 | SF_FORMAT_FLOAT, "in.w64", Fixture::asWritten,
                   "out/", "out/in.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, ""},
        FormatCase{"Caf", 2, 44100.0, SF_FORMAT_CAF | SF_FORMAT_PCM_16, "in.caf", Fixture::asWritten,
                   "out.caf", "out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, ""},
        FormatCase{"OggOpus", 2, 48000.0, SF_FORMAT_OGG | SF_FORMAT_OPUS, "in.opus", Fixture::asWritten,
                   "out.opus", "out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, ""},
        FormatCase{"OpusToWav", 1, 48000.0, SF_FORMAT_OGG | SF_FORMAT_OPUS, "in.opus", Fixture::asWritten,
                   "out.wav", "out.wav", wav | SF_FORMAT_PCM_24,
                   "WAV cannot hold Opus; written as 24-bit PCM"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// Pipes: "-" reads standard input and writes WAV to standard output. Whatever came through the
// pipes is the file-to-file render byte for byte; with --report the report goes to stderr so
// that stdout holds nothing but the audio.

struct PipeCase
{
    const char* name;
    int inputFormat;
    const char* inputName;
    std::vector<std::string> inputArguments; // "@" is the input file
    bool fromStandardInput;
};

void PrintTo(const PipeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Pipes : public RenderTest, public ::testing::WithParamInterface<PipeCase>
{
};

TEST_P(Pipes, CarryTheSameBytesAsFiles)
{
    const auto& c = GetParam();
    writeAudioAs(path(c.inputName), voiceLike(2, 44100.0, 1.2), 44100.0, c.inputFormat);
    const std::vector<std::string> settings = {"--deess", "30%", "--unison", "40%"};

    auto fileArguments = std::vector<std::string>{path(c.inputName), "-o", path("file.wav")};
    fileArguments.insert(fileArguments.end(), settings.begin(), settings.end());
    const auto fileRun = runRenderer(fileArguments);
    ASSERT_EQ(fileRun.exitCode, 0) << describe(fileRun);
    const auto fileBytes = readBytes(path("file.wav"));

    std::vector<std::string> arguments;
    for (const auto& a : c.inputArguments)
        arguments.push_back(a == "@" ? path(c.inputName) : a);
    arguments.insert(arguments.end(), {"-o", "-", "--report"});
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    const auto input = readBytes(path(c.inputName));
    const auto pipeRun = runRenderer(arguments, c.fromStandardInput ? &input : nullptr);
    ASSERT_EQ(pipeRun.exitCode, 0) << describe(pipeRun);

    EXPECT_EQ(pipeRun.out.size(), fileBytes.size());
    EXPECT_TRUE(pipeRun.out == fileBytes) << "stdout differs from the file-to-file render";
    EXPECT_NE(pipeRun.err.find("-> (standard output)"), std::string::npos)
        << "the report, on stderr: " << pipeRun.err;
    EXPECT_NE(pipeRun.err.find("  output      peak"), std::string::npos) << pipeRun.err;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Pipes,
    ::testing::Values(
        PipeCase{"WavFromStdin", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", {"-"}, true},
        // FLAC needs to seek, which a pipe cannot.
        PipeCase{"FlacFromStdin", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "in.flac", {"-"}, true},
        PipeCase{"FlacFromDevStdin", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "in.flac", {"/dev/stdin"}, true},
        PipeCase{"FileToStdout", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "in.wav", {"@"}, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

//==============================================================================
// Names: any name the file system takes works, and keeps its bytes.

// 255 bytes, the longest name ext4 takes: the output keeps it and its temporary file is cut to
// fit. Into a folder, and as the output named outright.
TEST_F(RenderTest, LongestNamesWork)
{
    const std::string longName = std::string(251, 'v') + ".wav";
    ASSERT_EQ(longName.size(), 255u);
    writeAudio(dir.getChildFile("short.wav"), voiceLike(1, 44100.0, 0.5), 44100.0, 16);
    ASSERT_EQ(::link(path("short.wav").c_str(), path(longName).c_str()), 0);
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    const auto intoFolder = runRenderer({path(longName), "-o", path("out")});
    ASSERT_EQ(intoFolder.exitCode, 0) << describe(intoFolder);
    const auto named = runRenderer({path("short.wav"), "-o", path("out/" + std::string(250, 'w') + ".flac")});
    ASSERT_EQ(named.exitCode, 0) << describe(named);
    const auto reference = runRenderer({path("short.wav"), "-o", path("reference.wav")});
    ASSERT_EQ(reference.exitCode, 0) << describe(reference);

    EXPECT_EQ(namesIn(path("out")), (std::vector<std::string>{longName, std::string(250, 'w') + ".flac"}))
        << "the two outputs and no temporary file";
    EXPECT_TRUE(readBytes(path("out/" + longName)) == readBytes(path("reference.wav")));
}

// A name with a byte that is not UTF-8 (Latin-1 "cafe" with an acute e): the output carries the
// same bytes, messages show the byte as \xe9 and JSON as \udce9 (os.fsencode in Python gives the
// bytes back).
TEST_F(RenderTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    const std::string cafe = "caf\xe9.wav";
    writeAudioAs(path(cafe), voiceLike(2, 44100.0, 0.5), 44100.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    const auto run = runRenderer({path(cafe), "-o", path("out"), "--report=json"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(namesIn(path("out")), std::vector<std::string>{cafe});
    EXPECT_NE(run.out.find("/caf\\udce9.wav\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("/out/caf\\udce9.wav\""), std::string::npos) << run.out;
    // JSON's grammar allows an escaped lone surrogate, but not every reader takes one (the
    // framework's own reader refuses it from version 8): the line's structure is checked with the
    // escape swapped for an ordinary one.
    EXPECT_TRUE(parseJsonLine(juce::String(run.out).trim().replace("\\udce9", "\\u00e9")).isObject());

    const auto missing = runRenderer({path("caf\xe9-absent.wav"), "-o", path("out"), "--report=json"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("/caf\\xe9-absent.wav: no such file"), std::string::npos) << missing.err;
    EXPECT_NE(missing.out.find("caf\\udce9-absent.wav"), std::string::npos) << missing.out;
}

// A batch in which one output cannot be written (a 255-byte name without an extension needs
// ".wav" added, past the longest name) writes nothing at all; with --keep-going, every other.
TEST_F(RenderTest, BatchWithOneImpossibleOutputWritesNothing)
{
    const std::string tooLong(255, 'n');
    writeAudio(dir.getChildFile("a.wav"), voiceLike(2, 44100.0, 0.4, 1), 44100.0, 16);
    writeAudio(dir.getChildFile("b.wav"), voiceLike(1, 44100.0, 0.3, 2), 44100.0, 16);
    writeAudioAs(path(tooLong), voiceLike(1, 44100.0, 0.3, 3), 44100.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(dir.getChildFile("out").createDirectory());

    for (const bool keepGoing : {false, true})
    {
        std::vector<std::string> arguments = {path("a.wav"), path(tooLong), path("b.wav"), "-o", path("out")};
        if (keepGoing)
            arguments.push_back("--keep-going");
        const auto run = runRenderer(arguments);
        EXPECT_EQ(run.exitCode, 4) << describe(run);
        EXPECT_NE(run.err.find("file name too long (259 bytes; this file system takes 255)"),
                  std::string::npos)
            << run.err;
        const std::vector<std::string> expected =
            keepGoing ? std::vector<std::string>{"a.wav", "b.wav"} : std::vector<std::string>{};
        EXPECT_EQ(namesIn(path("out")), expected) << "keep going: " << keepGoing;
    }
}

//==============================================================================
// Every input that fails gets its JSON error object: the only input, and every input of a command
// that fails as a whole.

TEST_F(RenderTest, JsonErrorObjectForEveryFailingInput)
{
    writeAudio(dir.getChildFile("a.wav"), voiceLike(1, 44100.0, 0.3), 44100.0, 16);

    const auto single = runRenderer({path("absent.wav"), "-o", path("out.wav"), "--report=json"});
    EXPECT_EQ(single.exitCode, 3);
    const auto lines = juce::StringArray::fromLines(juce::String(single.out).trim());
    ASSERT_EQ(lines.size(), 1) << single.out;
    const auto failure = parseJsonLine(lines[0]);
    EXPECT_EQ(failure["input"].toString(), juce::String(path("absent.wav")));
    EXPECT_EQ(failure["error"].toString(), juce::String(path("absent.wav")) + ": no such file");
    EXPECT_EQ(static_cast<int>(failure["exitCode"]), 3);

    const auto whole =
        runRenderer({path("a.wav"), path("absent.wav"), "-o", path("missing/"), "--report", "json"});
    EXPECT_EQ(whole.exitCode, 4);
    const auto wholeLines = juce::StringArray::fromLines(juce::String(whole.out).trim());
    ASSERT_EQ(wholeLines.size(), 2) << whole.out;
    for (const auto& line : wholeLines)
    {
        const auto object = parseJsonLine(line);
        EXPECT_TRUE(object["error"].toString().contains("output folder does not exist")) << line;
        EXPECT_EQ(static_cast<int>(object["exitCode"]), 4);
    }
}

//==============================================================================
// Digital silence is no time the double sounded: a 2 s tone followed by 3 s of zeros reports at
// most the tone's 2 s, and the plot draws no note over the silence.

TEST_F(RenderTest, SilenceIsNotTimeTheDoubleSounded)
{
    const double rate = 44100.0;
    juce::AudioBuffer<float> tone(2, static_cast<int>(5.0 * rate));
    tone.clear();
    for (int i = 0; i < static_cast<int>(2.0 * rate); ++i)
    {
        double x = 0.0;
        for (const int h : {1, 2, 3})
            x += 0.16 * std::sin(juce::MathConstants<double>::twoPi * 220.0 * h * i / rate);
        tone.setSample(0, i, static_cast<float>(x));
        tone.setSample(1, i, static_cast<float>(x));
    }
    writeAudio(dir.getChildFile("tone.wav"), tone, rate, 16);

    const auto run = runRenderer({path("tone.wav"), "-o", path("out.wav"), "--unison", "50%", "--report=json",
                                  "--plot", path("tone.png")});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    double sounded = 0.0;
    const auto report = parseJsonLine(juce::String(run.out).trim());
    for (const auto& note : *report["doubleNotes"].getArray())
        sounded += static_cast<double>(note["seconds"]);
    EXPECT_GT(sounded, 1.5) << "the tone itself is doubled";
    EXPECT_LE(sounded, 2.05) << "and nothing more";

    // The pitch panel (layout of RenderPlot: its box spans x 110..1560 and y 838..1068): the
    // note's bars are red over the panel's grey. None right of 2.1 s, plenty left of 2 s.
    const auto image = juce::ImageFileFormat::loadFrom(dir.getChildFile("tone.png"));
    ASSERT_TRUE(image.isValid());
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    const auto x = [](double seconds) { return 110 + static_cast<int>(seconds / 5.0 * 1450.0); };
    const auto reddish = [&](int from, int to)
    {
        int count = 0;
        for (int y = 838; y < 1068; ++y)
            for (int px = from; px < to; ++px)
            {
                const auto colour = pixels.getPixelColour(px, y);
                count += colour.getRed() > 200 && colour.getGreen() < 180 && colour.getBlue() < 180 ? 1 : 0;
            }
        return count;
    };
    EXPECT_GT(reddish(x(0.1), x(1.9)), 1000);
    EXPECT_EQ(reddish(x(2.1), 1558), 0);
}

//==============================================================================
// Advice that fits the output: --float writes WAV, so a clipping FLAC render is told to lower
// the gain (or to render to WAV with --float), and a clipping WAV render to use --float.

TEST_F(RenderTest, ClippingAdviceFitsTheOutputFormat)
{
    const double rate = 44100.0;
    writeAudio(dir.getChildFile("hot.wav"), sineBuffer(440.0, 0.9f, rate, 22050), rate, 16);

    const std::pair<const char*, const char*> cases[] = {
        {"out.flac", "; lower --main, or render to a .wav name with --float, which keeps them\n"},
        {"out.aiff", "; lower --main, or render to a .wav name with --float, which keeps them\n"},
        {"out.wav", "; use --float or lower --main\n"},
    };
    for (const auto& [name, advice] : cases)
    {
        const auto run =
            runRenderer({path("hot.wav"), "-o", path(name), "--input", "+6dB", "--main", "+6dB"});
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_NE(run.err.find(" samples clipped (peak +"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), std::strlen(advice))), advice)
            << run.err;
    }
}

TEST_F(RenderTest, VersionNamesTheLibraries)
{
    const auto run = runRenderer({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("kestrune-render 1.", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("libsndfile-1."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("libebur128-"), std::string::npos) << run.out;
}

// --no-clobber refuses an existing output before anything is written, with its own exit code;
// a read-only output is refused with or without it, and an existing writable one is replaced
// without it.
TEST_F(RenderTest, ExistingOutputsAreReplacedOnlyWhenAllowed)
{
    writeAudio(dir.getChildFile("in.wav"), voiceLike(1, 44100.0, 0.3), 44100.0, 16);
    writeAudio(dir.getChildFile("old.wav"), voiceLike(1, 44100.0, 0.2, 9), 44100.0, 16);
    const auto old = readBytes(path("old.wav"));

    const auto refused = runRenderer({path("in.wav"), "-o", path("old.wav"), "--no-clobber"});
    EXPECT_EQ(refused.exitCode, 6) << describe(refused);
    EXPECT_EQ(refused.err, "kestrune-render: " + path("old.wav") + ": exists (--no-clobber)\n");
    EXPECT_TRUE(readBytes(path("old.wav")) == old);

    const auto fresh = runRenderer({path("in.wav"), "-o", path("new.wav"), "--no-clobber"});
    EXPECT_EQ(fresh.exitCode, 0) << describe(fresh);

    ASSERT_EQ(::chmod(path("old.wav").c_str(), 0444), 0);
    const auto readOnly = runRenderer({path("in.wav"), "-o", path("old.wav")});
    EXPECT_EQ(readOnly.exitCode, 4) << describe(readOnly);
    EXPECT_NE(readOnly.err.find("is read-only"), std::string::npos) << readOnly.err;
    EXPECT_TRUE(readBytes(path("old.wav")) == old);

    ASSERT_EQ(::chmod(path("old.wav").c_str(), 0644), 0);
    const auto replaced = runRenderer({path("in.wav"), "-o", path("old.wav")});
    EXPECT_EQ(replaced.exitCode, 0) << describe(replaced);
    EXPECT_TRUE(readBytes(path("old.wav")) == readBytes(path("new.wav")));
}
} // namespace
