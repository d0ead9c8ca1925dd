#include "AudioFiles.h"

#include "JuceCompat.h"
#include "RenderFailure.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
juce::AudioFormat* formatForExtension(juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension.isEmpty())
        return nullptr;
    for (auto* format : formats)
        if (format->getFileExtensions().contains(extension, true))
            return format;
    return nullptr;
}

// Where the sample data of a WAV or AIFF file starts, found by walking its chunk headers (the
// readers keep it to themselves); -1 for other formats or when no data chunk turns up.
juce::int64 pcmDataStart(const juce::File& file, const juce::String& formatName)
{
    const bool aiff = formatName.containsIgnoreCase("aiff");
    if (!aiff && !formatName.containsIgnoreCase("wav"))
        return -1;

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return -1;
    in.setPosition(12); // "RIFF"/"RF64"/"FORM", size, "WAVE"/"AIFF"/"AIFC"
    while (!in.isExhausted())
    {
        char id[4] = {};
        if (in.read(id, 4) != 4)
            return -1;
        const auto size = static_cast<juce::int64>(aiff ? static_cast<juce::uint32>(in.readIntBigEndian())
                                                        : static_cast<juce::uint32>(in.readInt()));
        const auto body = in.getPosition();
        if (!aiff && std::memcmp(id, "data", 4) == 0)
            return body;
        if (aiff && std::memcmp(id, "SSND", 4) == 0)
            return body + 8 + static_cast<juce::uint32>(in.readIntBigEndian()); // skip offset and block size
        in.setPosition(body + size + (size & 1));
    }
    return -1;
}
} // namespace

namespace AudioFiles
{
std::unique_ptr<juce::AudioFormatReader> openInput(juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto fail = [&](const juce::String& problem)
    { throw RenderFailure(ExitCode::input, path, problem); };

    if (file.isDirectory())
        fail("is a folder, not an audio file");
    if (!file.existsAsFile())
        fail("no such file");
    if (::access(path.toRawUTF8(), R_OK) != 0)
        fail("cannot be read (" + juce::String(std::strerror(errno)).toLowerCase() + ")");

    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        if (auto* named = formatForExtension(formats, file))
            fail("not a readable " + named->getFormatName() +
                 " (corrupt, or an encoding that cannot be read)");
        fail("unsupported format (inputs can be WAV, AIFF, FLAC or Ogg Vorbis)");
    }

    if (reader->numChannels == 0 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        fail("corrupt " + reader->getFormatName() + " (no channels or no sample rate)");
    if (reader->numChannels > 2)
        fail("has " + juce::String(reader->numChannels) + " channels; only mono and stereo can be rendered");

    // The framework's PCM readers trust the header's length and read zeros past the end of the
    // file, so a cut-off file would render as silence instead of failing.
    const auto dataStart = pcmDataStart(file, reader->getFormatName());
    const auto frameBytes = static_cast<juce::int64>(reader->numChannels * ((reader->bitsPerSample + 7) / 8));
    if (dataStart >= 0 && file.getSize() < dataStart + reader->lengthInSamples * frameBytes)
        fail("truncated: the header promises " + juce::String(reader->lengthInSamples) +
             " samples but the file ends early");
    return reader;
}

juce::AudioFormat& outputFormat(juce::AudioFormatManager& formats, const juce::File& file, bool floatWav)
{
    auto* format = formatForExtension(formats, file);
    if (format == nullptr)
        throw RenderFailure(ExitCode::output, file.getFullPathName(),
                            "unsupported output format '" + file.getFileExtension() +
                                "' (use .wav, .aif, .aiff, .flac or .ogg)");
    if (floatWav && dynamic_cast<juce::WavAudioFormat*>(format) == nullptr)
        throw RenderFailure(ExitCode::usage, file.getFullPathName(),
                            "--float writes WAV; give the output a .wav name");
    return *format;
}

int outputBitDepth(juce::AudioFormat& format, const juce::AudioFormatReader& input, bool floatWav)
{
    if (floatWav)
        return 32;

    const auto depths = format.getPossibleBitDepths();
    const int wanted = static_cast<int>(input.bitsPerSample);
    if (depths.contains(wanted))
        return wanted;
    for (const int depth : depths)
        if (depth > wanted)
            return depth;
    return depths.isEmpty() ? 16 : depths.getLast();
}

juce::String outputFileName(juce::AudioFormatManager& formats, const juce::File& input, bool floatWav)
{
    if (floatWav)
        return input.getFileNameWithoutExtension() + ".wav";
    if (formatForExtension(formats, input) != nullptr)
        return input.getFileName();

    // An input read by content rather than by name: name the output after the format that read it.
    if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor(input)})
        for (auto* format : formats)
            if (format->getFormatName() == reader->getFormatName())
                return input.getFileNameWithoutExtension() + format->getFileExtensions()[0];
    return input.getFileName();
}

std::unique_ptr<juce::AudioFormatWriter>
createWriter(juce::AudioFormat& format, std::unique_ptr<juce::OutputStream> stream, const juce::File& target,
             const juce::AudioFormatReader& input, const juce::File& inputFile, bool floatWav)
{
    const int bits = outputBitDepth(format, input, floatWav);

    // Ogg keeps an Ogg input's bit rate; anything else becomes 192 kbps. FLAC uses its default level.
    int quality = 0;
    if (auto* ogg = dynamic_cast<juce::OggVorbisAudioFormat*>(&format))
    {
        const bool inputIsOgg = input.getFormatName() == format.getFormatName();
        quality = inputIsOgg ? ogg->estimateOggFileQuality(inputFile)
                             : juce::jmax(0, format.getQualityOptions().indexOf("192 kbps"));
    }
    else if (dynamic_cast<juce::FlacAudioFormat*>(&format) != nullptr)
    {
        quality = 5;
    }

    // Metadata (timestamps, markers) only travels within one format: its keys mean nothing to another.
    juce::StringPairArray metadata;
    if (input.getFormatName() == format.getFormatName())
        metadata = input.metadataValues;

    // A writer that is created owns the stream; one that is refused leaves it to us.
    auto writer = juce_compat::createWriter(format, stream, input.sampleRate,
                                            static_cast<int>(input.numChannels), bits, metadata, quality);
    if (writer == nullptr)
        throw RenderFailure(
            ExitCode::output, target.getFullPathName(),
            format.getFormatName() + " cannot hold " + juce::String(juce::roundToInt(input.sampleRate)) +
                " Hz, " + juce::String(input.numChannels) + " channel(s) at " + juce::String(bits) + " bits");
    return writer;
}
} // namespace AudioFiles
