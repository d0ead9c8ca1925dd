/*
 * Runs the built renderer as a child process and gathers what it prints, plus helpers to write,
 * read and synthesise audio and compare buffers. runRenderer makes pipes, calls spawnRenderer to
 * attach them to the child's standard streams, feeds optional input from a second thread while
 * drain collects stdout and stderr, then waits and fills a RunResult through decodeStatus. Audio
 * goes through libsndfile, with the container picked from the file extension and the sample
 * encoding from the bit depth. The RenderTest fixture creates a fresh temporary directory in SetUp
 * and removes it in TearDown, and snapshot records every file under it.
 */
#include "RenderTestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so the child inherits this process's environment through posix_spawn.
extern char** environ;

namespace RenderTesting
{
// Both paths come from compile definitions, so the tests run against the build's own renderer and
// example phrase.
const juce::File renderer(KESTRUNE_RENDER_EXE);
const juce::File examplePhrase(KESTRUNE_EXAMPLE_WAV);

namespace
{
// Takes a non-const reference because argv needs char pointers into the strings' own buffers. The
// pointers stay valid only while arguments lives. The executable path comes first as argv[0], and
// a null pointer ends the list, as exec requires.
std::vector<char*> argumentVector(std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KESTRUNE_RENDER_EXE));
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// A status that is neither a normal exit nor a signal leaves both fields at their RunResult
// defaults.
void decodeStatus(int status, RunResult& result)
{
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

// Reads both pipes to their end, so a chatty child never blocks on a full pipe.
void drain(int outFd, int errFd, RunResult& result)
{
    // A negative fd is ignored by poll, which is how a stream that has finished drops out while
    // the other is still read.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0)
    {
        // EINTR is retried. Any other poll failure stops collecting, leaving whatever has been
        // read so far.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            // At the child's exit, poll reports POLLHUP and read returns 0, which closes that
            // side; a read error is treated the same way.
            const auto n = ::read(fds[i].fd, chunk, sizeof(chunk));
            if (n > 0)
                sinks[i]->append(chunk, static_cast<size_t>(n));
            else
            {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}
} // namespace

pid_t spawnRenderer(std::vector<std::string> arguments, int outFd, int errFd, int inFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without an input pipe, stdin is /dev/null, so the renderer never waits on the test runner's
    // own stdin.
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the new standard descriptors without the close-on-exec flag, while the O_CLOEXEC
    // pipe ends themselves close at exec in the child.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    auto argv = argumentVector(arguments);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, KESTRUNE_RENDER_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno; any failure becomes -1, which
    // runRenderer then skips when waiting.
    return error == 0 ? pid : -1;
}

RunResult runRenderer(const std::vector<std::string>& arguments, const std::string* standardInput)
{
    RunResult result;
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    // If any pipe cannot be made, an empty default result is returned without spawning anything.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        (standardInput != nullptr && ::pipe2(inPipe, O_CLOEXEC) != 0))
        return result;
    // inPipe[0] is still -1 when no input was given, which selects /dev/null in spawnRenderer.
    const pid_t pid = spawnRenderer(arguments, outPipe[1], errPipe[1], inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    // The input is fed from a thread of its own: the renderer reads all of it before it writes.
    std::thread feeder;
    // The parent closes its copy of the read end so the child is the only reader.
    if (standardInput != nullptr)
    {
        ::close(inPipe[0]);
        feeder = std::thread(
            [fd = inPipe[1], standardInput]
            {
                size_t done = 0;
                while (done < standardInput->size())
                {
                    // write may take only part of the buffer, so the loop resumes at done until
                    // everything is written or a write fails. Closing fd afterwards gives the
                    // renderer end of input.
                    const auto n = ::write(fd, standardInput->data() + done, standardInput->size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
                ::close(fd);
            });
    }
    // Both write ends were closed above, so drain ends once the child, the only other holder,
    // exits or closes them.
    drain(outPipe[0], errPipe[0], result);
    if (feeder.joinable())
        feeder.join();
    int status = 0;
    // waitpid reaps the child, so no zombie is left behind; a failed spawn leaves exitCode and
    // signal at their defaults.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        decodeStatus(status, result);
    return result;
}

std::string describe(const RunResult& r)
{
    // stdout is cut to its first 2000 characters with an ellipsis to keep failure messages
    // readable; stderr is shown whole.
    return "exit " + std::to_string(r.exitCode) + ", signal " + std::to_string(r.signal) +
           "\nstdout: " + (r.out.size() > 2000 ? r.out.substr(0, 2000) + "..." : r.out) +
           "\nstderr: " + r.err;
}

//==============================================================================
void writeAudioAs(const std::string& path, const juce::AudioBuffer<float>& samples, double sampleRate,
                  int format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = samples.getNumChannels();
    info.format = format;
    ::unlink(path.c_str());
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT in a void helper returns early on failure, so nothing below runs with a null handle.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // Float input beyond ±1 is clipped when written as integer PCM, not wrapped.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const int channels = samples.getNumChannels();
    // Frame-major interleaving: sample i of channel ch goes to index i*channels + ch.
    std::vector<float> interleaved(static_cast<size_t>(samples.getNumSamples() * channels));
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[static_cast<size_t>(i * channels + ch)] = samples.getSample(ch, i);
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), samples.getNumSamples()), samples.getNumSamples());
    EXPECT_EQ(sf_close(file), 0) << path;
}

void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits)
{
    const auto extension = file.getFileExtension().toLowerCase();
    int container = SF_FORMAT_WAV;
    if (extension == ".aif" || extension == ".aiff")
        container = SF_FORMAT_AIFF;
    else if (extension == ".flac")
        container = SF_FORMAT_FLAC;
    else if (extension == ".ogg")
        container = SF_FORMAT_OGG;
    // Any depth other than 8, 16 or 24 writes 32-bit float; e.g. x.flac with 24 becomes FLAC with
    // PCM_24.
    int encoding = bits == 8    ? SF_FORMAT_PCM_U8
                   : bits == 16 ? SF_FORMAT_PCM_16
                   : bits == 24 ? SF_FORMAT_PCM_24
                                : SF_FORMAT_FLOAT;
    if (container == SF_FORMAT_OGG)
        encoding = SF_FORMAT_VORBIS;
    // 8-bit WAV is unsigned in libsndfile, while AIFF uses signed 8-bit.
    if (container == SF_FORMAT_AIFF && bits == 8)
        encoding = SF_FORMAT_PCM_S8;
    writeAudioAs(file.getFullPathName().toStdString(), samples, sampleRate, container | encoding);
}

Audio readAudio(const std::string& path)
{
    Audio audio;
    SF_INFO info{};
    // A file that cannot be opened gives an empty Audio rather than a failed assertion.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return audio;
    std::vector<float> interleaved;
    std::vector<float> chunk(static_cast<size_t>(4096 * info.channels));
    for (;;)
    {
        const auto got = sf_readf_float(file, chunk.data(), 4096);
        // got counts frames, so it is scaled by the channel count; a short read means the end was
        // reached.
        interleaved.insert(interleaved.end(), chunk.begin(), chunk.begin() + got * info.channels);
        if (got < 4096)
            break;
    }
    sf_close(file);
    const int frames = static_cast<int>(interleaved.size() / static_cast<size_t>(info.channels));
    audio.samples.setSize(info.channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            audio.samples.setSample(ch, i, interleaved[static_cast<size_t>(i * info.channels + ch)]);
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    return audio;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file as raw bytes; a missing file gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

//==============================================================================
juce::AudioBuffer<float> sineBuffer(double frequencyHz, float amplitude, double rate, int numSamples)
{
    // Mono; sample i is amplitude * sin(2π f i / rate).
    juce::AudioBuffer<float> sine(1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        sine.setSample(0, i,
                       amplitude * static_cast<float>(std::sin(juce::MathConstants<double>::twoPi *
                                                               frequencyHz * i / rate)));
    return sine;
}

juce::AudioBuffer<float> oneKilohertzSine(double rate)
{
    // One second at half scale, whatever the rate.
    return sineBuffer(1000.0, 0.5f, rate, static_cast<int>(rate));
}

juce::AudioBuffer<float> voiceLike(int channels, double sampleRate, double seconds, juce::int64 seed)
{
    const int n = static_cast<int>(seconds * sampleRate);
    juce::AudioBuffer<float> out(channels, n);
    juce::Random random(seed);
    for (int ch = 0; ch < channels; ++ch)
    {
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            // 220 Hz in the first half, 330 Hz in the second. The second channel is detuned by
            // 1.003 (220.66 Hz) and scaled to 0.8, so the channels differ.
            const double f0 = (t < seconds * 0.5 ? 220.0 : 330.0) * (ch == 0 ? 1.0 : 1.003);
            // Phase is accumulated, not computed from t, so the pitch change causes no phase jump.
            phase += juce::MathConstants<double>::twoPi * f0 / sampleRate;
            double x = 0.0;
            for (int h = 1; h <= 6; ++h)
                x += 0.22 / h * std::sin(h * phase);
            // Six harmonics at 0.22/h peak below 0.54 in total. Seeded noise is added in the last
            // 100 ms of every 400 ms, so the same seed always gives the same buffer.
            if (std::fmod(t, 0.4) > 0.3)
                x += 0.15 * (random.nextDouble() * 2.0 - 1.0);
            out.setSample(ch, i, static_cast<float>(x * (ch == 0 ? 1.0 : 0.8)));
        }
    }
    return out;
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    // Only overlapping channels and samples are compared; extra length is ignored, and an empty
    // buffer gives 0.
    for (int ch = 0; ch < std::min(a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min(a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return worst;
}

bool sameBits(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                        sizeof(float) * static_cast<size_t>(a.getNumSamples())) != 0)
            return false;
    return true;
}

juce::var parseJsonLine(const juce::String& line)
{
    juce::var value;
    const auto result = juce::JSON::parse(line, value);
    // Non-fatal checks: the value is returned even when parsing failed.
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage() << " in: " << line;
    EXPECT_TRUE(value.isObject()) << line;
    return value;
}

//==============================================================================
void RenderTest::SetUp()
{
    ASSERT_TRUE(renderer.existsAsFile()) << KESTRUNE_RENDER_EXE;
    // createTempFile yields an unused name and does not create it, so it can become the per-test
    // directory.
    dir = juce::File::createTempFile("kestrune-render-test");
    ASSERT_TRUE(dir.createDirectory());
}

void RenderTest::TearDown()
{
    // Names the framework cannot spell (bytes that are not UTF-8) are removed by the system's
    // own recursive removal, through the bytes.
    std::error_code error;
    // The error_code overload reports failure without throwing, so TearDown cannot abort the run.
    std::filesystem::remove_all(dir.getFullPathName().toStdString(), error);
}

std::map<juce::String, juce::MemoryBlock> RenderTest::snapshot() const
{
    std::map<juce::String, juce::MemoryBlock> files;
    // Recursive listing, keyed by the path relative to dir, so two snapshots can be compared to
    // spot created or changed files.
    for (const auto& f : dir.findChildFiles(juce::File::findFiles, true))
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData(bytes);
        files[f.getRelativePathFrom(dir)] = bytes;
    }
    return files;
}
} // namespace RenderTesting
