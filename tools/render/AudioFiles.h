#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <filesystem>
#include <memory>

// Audio files through libsndfile. Inputs are opened by their content, whatever their name says;
// outputs keep the input's container and encoding where the output can hold them. Every refusal
// is phrased for the user and thrown as a RenderFailure.
namespace AudioFiles
{
// A libsndfile format: the container (SF_FORMAT_TYPEMASK bits) and the encoding of its samples
// (SF_FORMAT_SUBMASK bits).
struct Format
{
    int container = 0;
    int encoding = 0;

    int code() const noexcept { return container | encoding; }
    bool operator==(const Format& other) const noexcept { return code() == other.code(); }
    bool operator!=(const Format& other) const noexcept { return !(*this == other); }
};

// "WAV", "FLAC", "MP3"...; "24-bit PCM", "32-bit float", "mu-law"...; "FLAC, 24-bit PCM".
juce::String containerName(int container);
juce::String encodingName(int encoding);
juce::String describe(Format format);

// Whether samples of this encoding are stored as floating point, which nothing clips.
bool isFloat(int encoding);

// Whether a path is read as a stream: standard input ("-") and anything that is not a regular
// file or a folder (a pipe, /dev/stdin on a pipe, a process substitution).
bool isStreamInput(const std::filesystem::path& path);

// A stream input copied to an unnamed temporary file, once, so that every format reads from it
// as from a file (some need to seek) and it can be opened again for rendering after it was
// checked. Throws RenderFailure (input).
class SpooledInput
{
public:
    explicit SpooledInput(const std::filesystem::path& path);
    ~SpooledInput();
    int descriptor() const noexcept { return fd; }

private:
    int fd = -1;
    JUCE_DECLARE_NON_COPYABLE(SpooledInput)
};

// An open input.
class InputAudio
{
public:
    // Opens the file at path, or the spooled copy of it when one is given. Throws RenderFailure
    // (input) when it is missing, unreadable, a folder, not audio in a format libsndfile reads,
    // truncated, or has other than one or two channels.
    InputAudio(const std::filesystem::path& path, const SpooledInput* spooled);
    ~InputAudio();

    int numChannels() const noexcept { return info.channels; }
    double sampleRate() const noexcept { return static_cast<double>(info.samplerate); }
    // As the file states it; the renderer reads to the end whatever it says.
    juce::int64 lengthInFrames() const noexcept { return static_cast<juce::int64>(info.frames); }
    Format format() const noexcept
    {
        return {info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK};
    }

    // Reads up to frames frames, interleaved; fewer only at the end. Throws RenderFailure
    // (input) when the data cannot be decoded.
    int read(float* interleaved, int frames);

    SNDFILE* handle() const noexcept { return file; }

private:
    std::filesystem::path path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    JUCE_DECLARE_NON_COPYABLE(InputAudio)
};

// What an output is written as, and what to tell the user when that is not what the input was.
struct OutputChoice
{
    Format format;
    juce::String note; // empty when there is nothing to say
};

// The container an output's name asks for by its extension: .wav (and .wave), .rf64, .w64, .aif,
// .aiff, .aifc, .flac, .ogg, .oga, .opus, .caf, .au, .snd; 0 when the extension names none.
// Throws RenderFailure (output) for the extension of a format that is read but not written (.mp3).
int containerForName(const std::filesystem::path& name);

// The format of an output in the given container (0: the input's own, or WAV where the input's
// cannot be written): the input's encoding where the container holds it at this rate and channel
// count, else the nearest one that keeps as much; 32-bit float with floatWav. namedByUser says
// whether the user chose the container by naming the output. Throws RenderFailure (output) when
// the container holds none (Opus at 44.1 kHz, say), usage when --float asks for a container
// other than WAV.
OutputChoice chooseOutputFormat(Format input, double sampleRate, int numChannels, int container,
                                bool floatWav, bool namedByUser, const std::filesystem::path& target);

// The file name an input gets in an output folder: its own, with the extension changed only
// where the output must be another container (MP3, --float) or the input's name has none.
std::filesystem::path outputFileName(const std::filesystem::path& inputName, Format input, bool floatWav);

// Writes a rendered file.
class OutputAudio
{
public:
    // Starts writing on the descriptor, which it takes over. Metadata (title, artist, broadcast
    // information...) is copied from metadataFrom where both are of one container. Throws
    // RenderFailure (output) when libsndfile refuses.
    OutputAudio(int fd, const std::filesystem::path& target, Format format, double sampleRate,
                int numChannels, const InputAudio& metadataFrom);
    ~OutputAudio();

    // Throws RenderFailure (output) when writing fails. Values beyond full scale are clipped
    // in integer formats.
    void write(const float* interleaved, int frames);

    // Completes the file (its header) and closes it. Throws RenderFailure (output).
    void close();

private:
    std::filesystem::path target;
    SNDFILE* file = nullptr;
    JUCE_DECLARE_NON_COPYABLE(OutputAudio)
};
} // namespace AudioFiles
