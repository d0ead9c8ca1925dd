#include "PendingFile.h"

#include "RenderFailure.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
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

// Temporary files are named ".<target name>.kestrune-<process ID>-<counter>.tmp".
const juce::String temporaryMark = ".kestrune-";
const juce::String temporaryExtension = ".tmp";

juce::String temporaryName(const juce::File& target, unsigned counter)
{
    return "." + target.getFileName() + temporaryMark + juce::String(static_cast<int>(::getpid())) + "-" +
           juce::String(counter) + temporaryExtension;
}

// The process ID in a temporary file's name; 0 when the name is not one of ours.
pid_t processOfTemporaryName(const juce::String& name)
{
    if (!name.startsWithChar('.') || !name.endsWith(temporaryExtension))
        return 0;
    const auto stem = name.dropLastCharacters(temporaryExtension.length());
    const int mark = stem.lastIndexOf(temporaryMark);
    if (mark <= 1)
        return 0;
    const auto ids = stem.substring(mark + temporaryMark.length());
    const auto pid = ids.upToFirstOccurrenceOf("-", false, false);
    const auto counter = ids.fromFirstOccurrenceOf("-", false, false);
    if (pid.isEmpty() || counter.isEmpty() || !pid.containsOnly("0123456789") ||
        !counter.containsOnly("0123456789") || pid.length() > 9)
        return 0;
    return static_cast<pid_t>(pid.getIntValue());
}

bool processIsGone(pid_t pid)
{
    // EPERM means it exists under another user: only "no such process" counts as gone.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Folders already cleaned by this process: once each is enough.
std::mutex cleanedFoldersMutex;
std::set<juce::String> cleanedFolders;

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
    {
        const std::lock_guard<std::mutex> lock(cleanedFoldersMutex);
        if (cleanedFolders.insert(folder.getFullPathName()).second)
            removeStaleFiles(folder);
    }

    for (;;)
    {
        temporary = folder.getChildFile(temporaryName(target, temporaryCounter.fetch_add(1)));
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

int PendingFile::removeStaleFiles(const juce::File& folder)
{
    int removed = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*" + temporaryMark + "*"))
        if (processIsGone(processOfTemporaryName(file.getFileName())) &&
            ::unlink(file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
    return removed;
}

void PendingFile::removePendingFilesOnSignal()
{
    struct sigaction action = {};
    action.sa_handler = removePendingAndReraise;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(signalNumber, &action, nullptr);
}
