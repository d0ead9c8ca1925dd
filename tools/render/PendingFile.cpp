#include "PendingFile.h"

#include "RenderFailure.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// What the stream saw, kept beyond the stream's life: audio writers delete their stream when
// they finish, and only then is the last flush done.
struct PendingFile::StreamStatus
{
    std::atomic<bool> failed{false};
};

namespace
{
// Paths of the temporary files not yet committed. The signal handler may only read plain memory,
// so each pending file publishes a pointer to its own path in one slot.
std::array<std::atomic<const char*>, 512> pendingPaths{};
std::atomic<unsigned> temporaryCounter{0};

int claimSlot(const char* path)
{
    for (size_t i = 0; i < pendingPaths.size(); ++i)
    {
        const char* expected = nullptr;
        if (pendingPaths[i].compare_exchange_strong(expected, path))
            return static_cast<int>(i);
    }
    return -1; // more files in flight than slots: this one is still cleaned on failure, not on a signal
}

void releaseSlot(int slot)
{
    if (slot >= 0)
        pendingPaths[static_cast<size_t>(slot)].store(nullptr);
}

extern "C" void removePendingAndReraise(int signalNumber)
{
    // unlink, signal and raise are async-signal-safe; the loads are lock-free atomics.
    for (auto& path : pendingPaths)
        if (const char* p = path.load())
            ::unlink(p);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

juce::String systemError(int error)
{
    return juce::String(std::strerror(error)).toLowerCase();
}

// Forwards to a file stream and remembers any failure in a status that outlives it.
class CheckedFileStream : public juce::OutputStream
{
public:
    CheckedFileStream(const juce::File& file, std::shared_ptr<PendingFile::StreamStatus> statusToSet)
        : inner(file)
        , status(std::move(statusToSet))
    {
        check(inner.openedOk() && inner.setPosition(0));
    }

    ~CheckedFileStream() override { check(true, true); }

    void flush() override { check(true, true); }
    bool setPosition(juce::int64 position) override { return check(inner.setPosition(position)); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool write(const void* data, size_t numBytes) override { return check(inner.write(data, numBytes)); }

private:
    bool check(bool ok, bool flushFirst = false)
    {
        if (flushFirst)
            inner.flush();
        if (!ok || inner.getStatus().failed())
        {
            status->failed.store(true);
            return false;
        }
        return true;
    }

    juce::FileOutputStream inner;
    std::shared_ptr<PendingFile::StreamStatus> status;
};
} // namespace

PendingFile::PendingFile(const juce::File& targetFile)
    : target(targetFile)
    , status(std::make_shared<StreamStatus>())
{
    // A hidden sibling with this process's id, created exclusively: two renders into one folder,
    // or a stale file from a killed run, never share a temporary file.
    const auto folder = target.getParentDirectory();
    for (;;)
    {
        temporary = folder.getChildFile("." + target.getFileName() + ".kestrune-" +
                                        juce::String(static_cast<int>(::getpid())) + "-" +
                                        juce::String(temporaryCounter.fetch_add(1)) + ".tmp");
        temporaryPath = temporary.getFullPathName().toStdString();
        slot = claimSlot(temporaryPath.c_str());

        const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close(fd);
            return;
        }
        const int error = errno;
        releaseSlot(slot);
        slot = -1;
        if (error != EEXIST)
            throw RenderFailure(ExitCode::output, target.getFullPathName(),
                                "cannot create a file in " + folder.getFullPathName() + " (" +
                                    systemError(error) + ")");
    }
}

PendingFile::~PendingFile()
{
    if (!committed)
        ::unlink(temporaryPath.c_str());
    releaseSlot(slot);
}

std::unique_ptr<juce::OutputStream> PendingFile::createStream()
{
    return std::make_unique<CheckedFileStream>(temporary, status);
}

void PendingFile::commit()
{
    const auto fail = [this](const juce::String& problem)
    { throw RenderFailure(ExitCode::output, target.getFullPathName(), problem); };

    if (status->failed.load())
        fail("writing failed (disk full or file system error)");

    // Data first, then the name: after a crash the target is the old file or the complete new one.
    const int fd = ::open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
    {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail("writing failed (" + systemError(error) + ")");
    }
    ::close(fd);

    if (::rename(temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        fail("cannot replace the file (" + systemError(errno) + ")");
    committed = true;
}

void PendingFile::removePendingFilesOnSignal()
{
    struct sigaction action = {};
    action.sa_handler = removePendingAndReraise;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(signalNumber, &action, nullptr);
}
