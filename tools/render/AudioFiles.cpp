/*
 * Reads audio with libsndfile and writes it back out, keeping the input's container and encoding
 * where the output can hold them. SpooledInput copies a path or standard input into an unnamed
 * temporary file so that a stream can be read again from its start. InputAudio checks WAV and AIFF
 * headers for a cut-off data chunk before libsndfile opens the descriptor, and it refuses more
 * than two channels. containerForName and outputFileName map file names to formats, and
 * chooseOutputFormat picks a code libsndfile accepts for the rate and channel count, with a note
 * on any change. OutputAudio copies same-container metadata, writes frames, and reports the final
 * result from close.
 */
#include "AudioFiles.h"

#include "PathText.h"
#include "PendingFile.h"
#include "RenderFailure.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using AudioFiles::Format;

namespace
{
// Lowercased so the message reads naturally inside the parenthesised clauses the failure texts
// build, as in "cannot be read (permission denied)".
juce::String systemError(int error)
{
    return juce::String(std::strerror(error)).toLowerCase();
}

juce::String lowerExtension(const fs::path& name)
{
    // The native extension keeps its leading dot, so "take." (just ".") gives empty and "Take.WAV"
    // gives "wav".
    const auto extension = name.extension().native();
    return extension.size() > 1 ? juce::String(extension.substr(1)).toLowerCase() : juce::String();
}

// The containers that --float may write and that a .wav name keeps as they are.
bool isWavFamily(int container)
{
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ||
           container == SF_FORMAT_W64;
}

// The containers an output may keep from its input; callers fall back to WAV for any other, such
// as MPEG.
bool isWritable(int container)
{
    return isWavFamily(container) || container == SF_FORMAT_AIFF || container == SF_FORMAT_FLAC ||
           container == SF_FORMAT_OGG || container == SF_FORMAT_CAF || container == SF_FORMAT_AU;
}

// Maps a lowercase extension to the libsndfile container code and, optionally, a forced encoding
// code.
struct NamedContainer
{
    const char* extension;
    int container;
    // A nonzero value is the only encoding chooseOutputFormat will try for this name.
    int encoding; // preferred; 0 = none
};

// Searched in order and compared with lowerExtension's result, so entries must be lowercase; the
// first match wins.
const NamedContainer namedContainers[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"wave", SF_FORMAT_WAV, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"ogg", SF_FORMAT_OGG, 0},
    {"oga", SF_FORMAT_OGG, 0},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"caf", SF_FORMAT_CAF, 0},
    {"au", SF_FORMAT_AU, 0},
    {"snd", SF_FORMAT_AU, 0},
};

// Accepted as input names, but containerForName throws for them because they are never written.
const char* const readOnlyExtensions[] = {"mp3", "mp2", "mp1", "mpga"};

// What a name says its format is, written or not: its extension is one libsndfile knows.
bool namesAReadableFormat(const fs::path& name)
{
    const auto extension = lowerExtension(name);
    if (extension.isEmpty())
        return false;
    for (const auto& named : namedContainers)
        if (extension == named.extension)
            return true;
    for (const auto* readOnly : readOnlyExtensions)
        if (extension == readOnly)
            return true;
    // Any extension libsndfile lists for its major formats also counts; a null handle queries the
    // library rather than a file.
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
        // A format may list no extension, so the null check must stay.
        if (info.extension != nullptr && extension == info.extension)
            return true;
    }
    return false;
}

// Ogg is named .opus only for Opus, and the whole WAV family and any unlisted container become
// .wav.
juce::String extensionFor(Format format)
{
    switch (format.container)
    {
        case SF_FORMAT_W64:
            return ".w64";
        case SF_FORMAT_AIFF:
            return ".aiff";
        case SF_FORMAT_FLAC:
            return ".flac";
        case SF_FORMAT_OGG:
            return format.encoding == SF_FORMAT_OPUS ? ".opus" : ".ogg";
        case SF_FORMAT_CAF:
            return ".caf";
        case SF_FORMAT_AU:
            return ".au";
        default:
            return ".wav";
    }
}

// The encodings to try for an input's, best first: itself, then those that keep all it has.
std::vector<int> encodingCandidates(int input)
{
    // The input's own encoding always comes first so an unchanged format is kept;
    // chooseOutputFormat appends general fallbacks after these.
    switch (input)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return {input, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
        case SF_FORMAT_PCM_16:
            return {input, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
        case SF_FORMAT_PCM_24:
            return {input, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
        case SF_FORMAT_PCM_32:
            return {input, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
        case SF_FORMAT_FLOAT:
            return {input, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24};
        case SF_FORMAT_DOUBLE:
            return {input, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
        case SF_FORMAT_ALAC_16:
            return {input, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
            return {input, SF_FORMAT_PCM_24};
        case SF_FORMAT_ALAC_32:
            return {input, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24};
        // Companded and ADPCM encodings decode to at most 16 bits.
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16:
            return {input, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
        // Lossy codecs decode to more than 16 bits' worth: 24 keeps it.
        default:
            return {input, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    }
}

// code is container | encoding, e.g. Ogg | Opus at 44100 Hz returns false here before
// sf_format_check is asked.
bool formatTakes(int code, double sampleRate, int numChannels)
{
    // libsndfile's check lets Opus pass at any rate and refuses it only when writing starts.
    const int rate = static_cast<int>(sampleRate);
    if ((code & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && rate != 8000 && rate != 12000 && rate != 16000 &&
        rate != 24000 && rate != 48000)
        return false;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = numChannels;
    info.format = code;
    return sf_format_check(&info) == SF_TRUE;
}

// p[3] is widened before the 24-bit shift so the top byte lands in an unsigned value rather than
// overflowing int.
juce::uint32 littleEndian32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<juce::uint32>(p[3]) << 24);
}

juce::uint32 bigEndian32(const unsigned char* p)
{
    return (static_cast<juce::uint32>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// A WAV or AIFF header whose data chunk promises more than the file holds: the file was cut off.
// A program writing to a pipe cannot go back to fill in the sizes, so it leaves a placeholder
// (0, or about 2 GiB or 4 GiB: espeak-ng and sox write 0x7ffff000): such a file is read to its
// end. Returns the problem, or empty.
juce::String truncation(int fd)
{
    struct stat status
    {
    };
    // Any failure to inspect the file returns empty, leaving the verdict to libsndfile.
    if (::fstat(fd, &status) != 0)
        return {};
    const auto fileSize = static_cast<juce::int64>(status.st_size);
    // pread reads at an absolute offset without moving the descriptor's position, so sf_open_fd
    // later starts where the caller left it; a short read counts as failure.
    const auto readAt = [fd](juce::int64 at, unsigned char* into, size_t bytes)
    { return ::pread(fd, into, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes); };
    const auto placeholder = [](juce::uint32 size) { return size == 0 || size >= 0x7ffff000u; };

    unsigned char head[12];
    if (!readAt(0, head, sizeof(head)))
        return {};
    // Both forms put a 4-byte id at 0, a size at 4 and the form type at 8.
    const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!wav && !aiff)
        return {};

    // -1 means the frame count is unknown, which selects the shorter message.
    juce::int64 frameBytes = 0, promisedFrames = -1;
    // Each chunk has a 4-byte id and a 4-byte size; the walk stops when fewer than 8 bytes remain,
    // returning empty if no data chunk was seen.
    for (juce::int64 at = 12; at + 8 <= fileSize;)
    {
        unsigned char chunk[8];
        if (!readAt(at, chunk, sizeof(chunk)))
            return {};
        const juce::uint32 size = wav ? littleEndian32(chunk + 4) : bigEndian32(chunk + 4);
        const juce::int64 body = at + 8;
        if (wav && std::memcmp(chunk, "fmt ", 4) == 0)
        {
            unsigned char format[16];
            if (readAt(body, format, sizeof(format)))
                frameBytes = format[12] | (format[13] << 8); // block align
        }
        if (aiff && std::memcmp(chunk, "COMM", 4) == 0)
        {
            unsigned char common[6];
            // COMM starts with a 2-byte channel count, so the frame count is read at offset 2.
            if (readAt(body, common, sizeof(common)))
                promisedFrames = bigEndian32(common + 2);
        }
        if (std::memcmp(chunk, wav ? "data" : "SSND", 4) == 0)
        {
            // Example: data size 400000 at body 44 in a 200044-byte file gives 400044 > 200044, so
            // with block align 4 the promise is 400000 / 4 = 100000.
            if (placeholder(size) || body + size <= fileSize)
                return {};
            const juce::int64 promised = wav ? (frameBytes > 0 ? size / frameBytes : -1) : promisedFrames;
            return promised >= 0 ? "truncated: the header promises " + juce::String(promised) +
                                       " samples but the file ends early"
                                 : juce::String("truncated: the file ends before its audio data does");
        }
        // Chunk bodies are padded to even length, so a 7-byte chunk advances 8 + 7 + 1 = 16 bytes.
        at = body + size + (size & 1);
    }
    return {};
}
// libsndfile's own name for a container or an encoding the lists here leave out, else the kind
// and its number.
juce::String libraryName(int format, const char* kind)
{
    // SFC_GET_FORMAT_INFO returns 0 on success; otherwise the text is the kind followed by the
    // code in hex.
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr)
        return juce::String(info.name);
    return juce::String(kind) + " " + juce::String::toHexString(format);
}
} // namespace

namespace AudioFiles
{
// WAVEX is reported as WAV; containers not listed take libsndfile's name.
juce::String containerName(int container)
{
    switch (container)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "WAV";
        case SF_FORMAT_RF64:
            return "RF64";
        case SF_FORMAT_W64:
            return "W64";
        case SF_FORMAT_AIFF:
            return "AIFF";
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_OGG:
            return "Ogg";
        case SF_FORMAT_CAF:
            return "CAF";
        case SF_FORMAT_AU:
            return "AU";
        case SF_FORMAT_MPEG:
            return "MPEG audio";
        default:
            break;
    }
    return libraryName(container, "format");
}

juce::String encodingName(int encoding)
{
    switch (encoding)
    {
        case SF_FORMAT_PCM_S8:
            return "8-bit PCM";
        case SF_FORMAT_PCM_U8:
            return "8-bit unsigned PCM";
        case SF_FORMAT_PCM_16:
            return "16-bit PCM";
        case SF_FORMAT_PCM_24:
            return "24-bit PCM";
        case SF_FORMAT_PCM_32:
            return "32-bit PCM";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        case SF_FORMAT_ULAW:
            return "mu-law";
        case SF_FORMAT_ALAW:
            return "A-law";
        case SF_FORMAT_IMA_ADPCM:
            return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM:
            return "MS ADPCM";
        case SF_FORMAT_VORBIS:
            return "Vorbis";
        case SF_FORMAT_OPUS:
            return "Opus";
        case SF_FORMAT_MPEG_LAYER_I:
            return "MPEG Layer I";
        case SF_FORMAT_MPEG_LAYER_II:
            return "MPEG Layer II";
        case SF_FORMAT_MPEG_LAYER_III:
            return "MPEG Layer III";
        case SF_FORMAT_ALAC_16:
            return "16-bit ALAC";
        case SF_FORMAT_ALAC_20:
            return "20-bit ALAC";
        case SF_FORMAT_ALAC_24:
            return "24-bit ALAC";
        case SF_FORMAT_ALAC_32:
            return "32-bit ALAC";
        default:
            break;
    }
    return libraryName(encoding, "encoding");
}

// MPEG Layer III is shown as "MP3"; everything else reads like "WAV, 24-bit PCM".
juce::String describe(Format format)
{
    if (format.container == SF_FORMAT_MPEG && format.encoding == SF_FORMAT_MPEG_LAYER_III)
        return "MP3";
    return containerName(format.container) + ", " + encodingName(format.encoding);
}

bool isFloat(int encoding)
{
    return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE || encoding == SF_FORMAT_VORBIS ||
           encoding == SF_FORMAT_OPUS;
}

// A path stat cannot reach is not a stream, so InputAudio's own stat reports it; FIFOs, devices
// and sockets are streams.
bool isStreamInput(const fs::path& path)
{
    if (path == "-")
        return true;
    struct stat status
    {
    };
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

//==============================================================================
SpooledInput::SpooledInput(const fs::path& path)
{
    const auto subject = path == "-" ? juce::String("standard input") : PathText::display(path);
    const auto fail = [&](const juce::String& problem)
    { throw RenderFailure(ExitCode::input, subject, problem); };

    int source = STDIN_FILENO;
    if (path == "-")
    {
        // A terminal is refused rather than waiting for typed input.
        if (::isatty(STDIN_FILENO) == 1)
            fail("is a terminal; pipe or redirect audio into it");
    }
    else if ((source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    {
        fail("cannot be read (" + systemError(errno) + ")");
    }

    // A failed temporary file sets error, so the copy loop never runs and the failure below
    // reports errno.
    fd = PendingFile::createUnnamedTemporary();
    int error = fd < 0 ? errno : 0;

    std::array<char, 65536> buffer{};
    // An interrupted read is retried; any other read error ends the copy.
    while (error == 0)
    {
        const auto got = ::read(source, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        // Partial writes continue from where they stopped; an interrupted write adds 0 and
        // retries.
        for (ssize_t written = 0; written < got && error == 0;)
        {
            const auto n = ::write(fd, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno != EINTR)
                error = errno;
            written += std::max<ssize_t>(n, 0);
        }
    }
    // Standard input is never closed here, only a descriptor this constructor opened.
    if (source != STDIN_FILENO)
        ::close(source);
    if (error != 0)
    {
        // Closed here because a destructor does not run for a constructor that throws.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        fail("could not be copied to a temporary file (" + systemError(error) + ")");
    }
}

// The temporary file's descriptor belongs to this object alone.
SpooledInput::~SpooledInput()
{
    if (fd >= 0)
        ::close(fd);
}

//==============================================================================
InputAudio::InputAudio(const fs::path& inputPath, const SpooledInput* spooled)
    : path(inputPath)
{
    const auto subject = path == "-" ? juce::String("standard input") : PathText::display(path);
    const auto fail = [&](const juce::String& problem)
    { throw RenderFailure(ExitCode::input, subject, problem); };

    // From sf_open_fd onward, libsndfile owns this descriptor.
    int fd = -1;
    if (spooled != nullptr)
    {
        // A duplicate shares the file offset with the spooled descriptor, so it is rewound;
        // libsndfile closing the duplicate leaves the original open for later rereads.
        fd = ::dup(spooled->descriptor());
        if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            fail("cannot be read again (" + systemError(errno) + ")");
    }
    else
    {
        struct stat status
        {
        };
        // stat comes first so a missing file and a folder get their own messages.
        if (::stat(path.c_str(), &status) != 0)
            fail(errno == ENOENT ? juce::String("no such file")
                                 : "cannot be read (" + systemError(errno) + ")");
        if (S_ISDIR(status.st_mode))
            fail("is a folder, not an audio file");
        if ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            fail("cannot be read (" + systemError(errno) + ")");
    }

    // The check runs before sf_open_fd while the descriptor is still this code's to close.
    if (const auto problem = truncation(fd); problem.isNotEmpty())
    {
        ::close(fd);
        fail(problem);
    }

    // libsndfile closes the descriptor with the file, also when opening fails.
    file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr)
    {
        // With a null handle, libsndfile reports why the last open failed.
        const juce::String reason = sf_strerror(nullptr);
        int named = 0;
        try
        {
            // The extension says which format the user expected; a name whose extension maps to
            // nothing gives 0 and the generic message.
            named = path == "-" ? 0 : containerForName(path);
        }
        catch (const RenderFailure&)
        {
            // containerName maps this to "MPEG audio".
            named = SF_FORMAT_MPEG; // a name of a format that is read, not written
        }
        if (named != 0)
            fail("not a readable " + containerName(named) +
                 " file (corrupt, or an encoding that cannot be read: " + reason + ")");
        fail("unsupported format (not audio in any format libsndfile reads: WAV, AIFF, FLAC, Ogg, MP3, CAF "
             "and more)");
    }

    // libsndfile can open a header that gives zero channels or a zero rate; the rest of the code
    // relies on both being positive.
    if (info.channels <= 0 || info.samplerate <= 0)
        fail("corrupt " + containerName(info.format & SF_FORMAT_TYPEMASK) +
             " (no channels or no sample rate)");
    if (info.channels > 2)
        fail("has " + juce::String(info.channels) + " channels; only mono and stereo can be rendered");
}

InputAudio::~InputAudio()
{
    if (file != nullptr)
        sf_close(file);
}

// Returns the frames read; a count below frames with no library error means the end of the input,
// and 0 means nothing was left.
int InputAudio::read(float* interleaved, int frames)
{
    const auto got = sf_readf_float(file, interleaved, frames);
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR)
        throw RenderFailure(ExitCode::input,
                            path == "-" ? juce::String("standard input") : PathText::display(path),
                            "reading failed (corrupt data: " + juce::String(sf_strerror(file)) + ")");
    return static_cast<int>(got);
}

//==============================================================================
int containerForName(const fs::path& name)
{
    const auto extension = lowerExtension(name);
    if (extension.isEmpty())
        return 0;
    for (const auto& named : namedContainers)
        if (extension == named.extension)
            return named.container | named.encoding;
    for (const auto* readOnly : readOnlyExtensions)
        if (extension == readOnly)
            throw RenderFailure(ExitCode::output, PathText::display(name),
                                "unsupported output format '." + extension +
                                    "': MP3 is read but not written (a second lossy encoding, and one "
                                    "that shifts the audio); use .wav, .flac, .ogg or .opus");
    return 0;
}

OutputChoice chooseOutputFormat(Format input, double sampleRate, int numChannels, int named, bool floatWav,
                                bool namedByUser, const fs::path& target)
{
    // named comes from containerForName and is split back into its two parts.
    Format wanted{named & SF_FORMAT_TYPEMASK, named & SF_FORMAT_SUBMASK};
    if (wanted.container == 0)
        wanted.container = isWritable(input.container) ? input.container : SF_FORMAT_WAV;
    // RF64 and extensible WAV files are named .wav too: keep them what they are.
    if (wanted.container == SF_FORMAT_WAV &&
        (input.container == SF_FORMAT_RF64 || input.container == SF_FORMAT_WAVEX))
        wanted.container = input.container;

    OutputChoice choice;
    // --float skips the search: a WAV-family container always gets 32-bit float.
    if (floatWav)
    {
        if (!isWavFamily(wanted.container))
            throw RenderFailure(ExitCode::usage, PathText::displayOutput(target),
                                "--float writes WAV; give the output a .wav name");
        choice.format = {wanted.container, SF_FORMAT_FLOAT};
        return choice;
    }

    // A name that asks for an encoding (.opus) gets that one or none.
    auto candidates =
        wanted.encoding != 0 ? std::vector<int>{wanted.encoding} : encodingCandidates(input.encoding);
    // Duplicates of earlier candidates do no harm, because the first accepted code wins.
    if (wanted.encoding == 0)
        for (const int fallback :
             {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS, SF_FORMAT_OPUS})
            candidates.push_back(fallback);

    // MPEG audio is read, never written (WAV could even carry it).
    const auto isMpeg = [](int encoding)
    {
        return encoding == SF_FORMAT_MPEG_LAYER_I || encoding == SF_FORMAT_MPEG_LAYER_II ||
               encoding == SF_FORMAT_MPEG_LAYER_III;
    };
    // Example: a 32-bit float WAV written to a .flac name tries float and double, which FLAC
    // refuses, and then takes 24-bit PCM.
    for (const int encoding : candidates)
        if (!isMpeg(encoding) && formatTakes(wanted.container | encoding, sampleRate, numChannels))
        {
            choice.format = {wanted.container, encoding};
            break;
        }
    // A container still 0 means libsndfile accepted no candidate.
    if (choice.format.container == 0)
        throw RenderFailure(
            ExitCode::output, PathText::displayOutput(target),
            (wanted.encoding != 0 ? encodingName(wanted.encoding) : containerName(wanted.container)) +
                " cannot hold " + juce::String(juce::roundToInt(sampleRate)) + " Hz " +
                (numChannels == 1 ? "mono" : "stereo") + " audio");

    // At most one note is set, checked in order: MPEG input first, then an unasked-for container
    // change, then an encoding change.
    const bool encodingChanged = choice.format.encoding != input.encoding;
    const bool containerChanged = choice.format.container != input.container;
    if (isMpeg(input.encoding))
        choice.note = describe(input) + " is read but not written; written as " + describe(choice.format);
    else if (containerChanged && !namedByUser)
        choice.note = "the input is " + describe(input) + "; written as " + describe(choice.format);
    else if (encodingChanged)
        choice.note = containerName(choice.format.container) + " cannot hold " +
                      encodingName(input.encoding) + "; written as " + encodingName(choice.format.encoding);
    return choice;
}

// Keeps a name that already maps to a container; otherwise the extension is replaced, e.g.
// "take.mp3" becomes "take.wav" and "take.v1" becomes "take.v1.wav".
fs::path outputFileName(const fs::path& inputName, Format input, bool floatWav)
{
    int named = 0;
    try
    {
        named = containerForName(inputName);
    }
    catch (const RenderFailure&)
    {
        named = 0; // .mp3 and the like: the output is another format, so it gets another name
    }

    // --float with a .flac name fails this test, so the name is changed to .wav.
    if (named != 0 && (!floatWav || isWavFamily(named & SF_FORMAT_TYPEMASK)))
        return inputName;

    Format written = floatWav ? Format{SF_FORMAT_WAV, SF_FORMAT_FLOAT} : input;
    if (!isWritable(written.container))
        written = {SF_FORMAT_WAV, 0};
    // Only an extension libsndfile recognises is stripped, so dotted names that are not audio keep
    // their whole text.
    const auto stem = namesAReadableFormat(inputName) ? inputName.stem() : inputName;
    return fs::path(stem.native() + extensionFor(written).toStdString());
}

//==============================================================================
OutputAudio::OutputAudio(int fd, const fs::path& targetPath, Format format, double sampleRate,
                         int numChannels, const InputAudio& metadataFrom)
    : target(targetPath)
{
    // SF_TRUE passed to sf_open_fd makes libsndfile close fd when the file is closed.
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = numChannels;
    info.format = format.code();
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr)
        throw RenderFailure(ExitCode::output, PathText::displayOutput(target),
                            "cannot be written as " + describe(format) + " (" + sf_strerror(nullptr) + ")");

    // Values beyond full scale are clipped, not wrapped round; clipping also makes libsndfile
    // scale by 2^(bits - 1) both ways, so integer samples read and written come back unchanged.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // Vorbis and Opus at about 192 kbps for stereo (libsndfile's scale: 0 best, 1 smallest).
    if (format.encoding == SF_FORMAT_VORBIS || format.encoding == SF_FORMAT_OPUS)
    {
        double level = 0.4;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
    }

    // Metadata only travels within one container: its fields mean nothing to another.
    if (metadataFrom.format().container == format.container)
    {
        // sf_get_string returns null for absent fields, which are skipped.
        for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
            if (const char* text = sf_get_string(metadataFrom.handle(), type))
                sf_set_string(file, type, text);
        // Copied only when the source carries broadcast information.
        SF_BROADCAST_INFO broadcast{};
        if (sf_command(metadataFrom.handle(), SFC_GET_BROADCAST_INFO, &broadcast, sizeof(broadcast)) ==
            SF_TRUE)
            sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof(broadcast));
    }
}

OutputAudio::~OutputAudio()
{
    if (file != nullptr)
        sf_close(file);
}

// A short write is treated as failure, because a partial frame count means data was lost.
void OutputAudio::write(const float* interleaved, int frames)
{
    if (sf_writef_float(file, interleaved, frames) != frames)
        throw RenderFailure(ExitCode::output, PathText::displayOutput(target),
                            "writing failed (" + juce::String(sf_strerror(file)) + ")");
}

// sf_close also finishes the file, so errors surface here rather than in the destructor; the
// handle is cleared first so the destructor never closes it twice.
void OutputAudio::close()
{
    const int error = sf_close(file);
    file = nullptr;
    if (error != 0)
        throw RenderFailure(ExitCode::output, PathText::displayOutput(target),
                            "writing failed (" + juce::String(sf_error_number(error)) + ")");
}
} // namespace AudioFiles
