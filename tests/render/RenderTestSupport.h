#pragma once

// What the renderer's tests share: running the built kestrune-render as a user would, audio
// files written and read through libsndfile, test signals, and a fresh folder per test.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace RenderTesting
{
extern const juce::File renderer;
extern const juce::File examplePhrase;
constexpr int latencySamples = 1024;

//==============================================================================
// Running the renderer

struct RunResult
{
    int exitCode = -1; // -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

// Starts the renderer with its stdout and stderr on the given descriptors (stdin: /dev/null, or
// the given descriptor).
pid_t spawnRenderer(std::vector<std::string> arguments, int outFd, int errFd, int inFd = -1);

// Runs the renderer to its end, with stdin fed from the given bytes through a pipe.
RunResult runRenderer(const std::vector<std::string>& arguments, const std::string* standardInput = nullptr);

std::string describe(const RunResult& r);

//==============================================================================
// Audio files

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int format = 0; // libsndfile's container | encoding; 0 when the file could not be read

    int container() const noexcept { return format & SF_FORMAT_TYPEMASK; }
    int encoding() const noexcept { return format & SF_FORMAT_SUBMASK; }
};

// Writes samples in the given libsndfile format.
void writeAudioAs(const std::string& path, const juce::AudioBuffer<float>& samples, double sampleRate,
                  int format);

// Writes samples in the container the extension names (.wav, .aif/.aiff, .flac, .ogg) at a depth:
// 8, 16 or 24 bits PCM, 32 float.
void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits);

// Reads a whole file; format 0 when it cannot be read.
Audio readAudio(const std::string& path);
inline Audio readAudio(const juce::File& file)
{
    return readAudio(file.getFullPathName().toStdString());
}

std::string readBytes(const std::string& path);

//==============================================================================
// Signals

// A mono sine starting at phase 0.
juce::AudioBuffer<float> sineBuffer(double frequencyHz, float amplitude, double rate, int numSamples);

// One second of a 1 kHz sine of amplitude 0.5 (peak -6.02 dBFS, RMS -9.03 dBFS).
juce::AudioBuffer<float> oneKilohertzSine(double rate);

// A voice-like test signal: a harmonic tone that steps from 220 to 330 Hz, with seeded noise
// bursts standing in for sibilants. The second channel is a quieter, slightly detuned copy.
juce::AudioBuffer<float> voiceLike(int channels, double sampleRate, double seconds, juce::int64 seed = 1234);

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
bool sameBits(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

juce::var parseJsonLine(const juce::String& line);

//==============================================================================
// A fresh folder per test, removed afterwards.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A name in the folder, as bytes: names need not be UTF-8.
    std::string path(const std::string& name) const
    {
        return dir.getFullPathName().toStdString() + "/" + name;
    }
    std::string path(const juce::String& name) const { return path(name.toStdString()); }
    std::string path(const char* name) const { return path(std::string(name)); }

    // Every file in the folder, hidden ones included, with its bytes.
    std::map<juce::String, juce::MemoryBlock> snapshot() const;

    juce::File dir;
};
} // namespace RenderTesting
