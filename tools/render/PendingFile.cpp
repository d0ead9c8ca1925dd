#include "PendingFile.h"

#include "PathText.h"
#include "RenderFailure.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// What the stream saw, kept beyond the stream's life.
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

// Temporary files are named ".<target name>.kestrune-<process ID>-<counter>.tmp". A long target
// name is cut short in them (at a character's boundary), so that they stay within the folder's
// longest name however long the target's own is.
const std::string temporaryMark = ".kestrune-";
const std::string temporaryExtension = ".tmp";

size_t longestName(const fs::path& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : static_cast<size_t>(NAME_MAX);
}

std::string temporaryName(const std::string& targetName, size_t nameLimit, unsigned counter)
{
    const std::string suffix =
        temporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter) + temporaryExtension;
    const size_t room = nameLimit > suffix.size() + 2 ? nameLimit - suffix.size() - 1 : 1;
    return "." + targetName.substr(0, PathText::utf8Prefix(targetName, room)) + suffix;
}

// The process ID in a temporary file's name; 0 when the name is not one of ours.
pid_t processOfTemporaryName(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.' || name.size() <= temporaryExtension.size() ||
        name.compare(name.size() - temporaryExtension.size(), temporaryExtension.size(),
                     temporaryExtension) != 0)
        return 0;
    const auto stem = name.substr(0, name.size() - temporaryExtension.size());
    const auto mark = stem.rfind(temporaryMark);
    if (mark == std::string::npos || mark <= 1)
        return 0;
    const auto ids = stem.substr(mark + temporaryMark.size());
    const auto dash = ids.find('-');
    if (dash == std::string::npos)
        return 0;
    const auto pid = ids.substr(0, dash);
    const auto counter = ids.substr(dash + 1);
    const auto digits = [](const std::string& s)
    { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(pid) || !digits(counter) || pid.size() > 9)
        return 0;
    return static_cast<pid_t>(std::stol(pid));
}

bool processIsGone(pid_t pid)
{
    // EPERM means it exists under another user: only "no such process" counts as gone.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Folders already cleaned by this process: once each is enough.
std::mutex cleanedFoldersMutex;
std::set<std::string> cleanedFolders;

juce::String systemError(int error)
{
    return juce::String(std::strerror(error)).toLowerCase();
}

[[noreturn]] void outputError(const fs::path& target, const juce::String& problem)
{
    throw RenderFailure(ExitCode::output, PathText::displayOutput(target), problem);
}

// Refuses a name longer than the folder takes, before anything is created for it.
void checkNameLength(const fs::path& target, const fs::path& folder)
{
    const auto length = target.filename().native().size();
    const auto limit = longestName(folder);
    if (length > limit)
        outputError(target, "file name too long (" + juce::String(static_cast<juce::int64>(length)) +
                                " bytes; this file system takes " +
                                juce::String(static_cast<juce::int64>(limit)) + ")");
}

// Creates a new temporary file for target; returns its descriptor and path.
int createTemporary(const fs::path& target, std::string& path, int& slot)
{
    const auto folder = target.parent_path();
    checkNameLength(target, folder);
    const auto limit = longestName(folder);
    for (;;)
    {
        path = (folder / temporaryName(target.filename().native(), limit, temporaryCounter.fetch_add(1)))
                   .native();
        slot = claimSlot(path.c_str());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        const int error = errno;
        releaseSlot(slot);
        slot = -1;
        if (error != EEXIST)
            outputError(target, "cannot create a file in " + PathText::display(folder) + " (" +
                                    systemError(error) + ")");
    }
}

// Writes to a descriptor of its own and remembers any failure in a status that outlives it.
class DescriptorStream : public juce::OutputStream
{
public:
    DescriptorStream(int descriptor, std::shared_ptr<PendingFile::StreamStatus> statusToSet)
        : fd(descriptor)
        , status(std::move(statusToSet))
    {
        if (fd < 0)
            status->failed.store(true);
    }

    ~DescriptorStream() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    void flush() override {}
    bool setPosition(juce::int64 position) override
    {
        return check(fd >= 0 && ::lseek(fd, static_cast<off_t>(position), SEEK_SET) == position);
    }
    juce::int64 getPosition() override { return fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : 0; }
    bool write(const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*>(data);
        while (numBytes > 0 && fd >= 0)
        {
            const auto n = ::write(fd, bytes, numBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return check(false);
            bytes += n;
            numBytes -= static_cast<size_t>(n);
        }
        return check(fd >= 0);
    }

private:
    bool check(bool ok)
    {
        if (!ok)
            status->failed.store(true);
        return ok;
    }

    int fd;
    std::shared_ptr<PendingFile::StreamStatus> status;
};

// Copies the whole of from (from its start) into to. Returns 0 or the error.
int copyAll(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) != 0)
        return errno;
    std::array<char, 65536> buffer{};
    for (;;)
    {
        const auto got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < got;)
        {
            const auto n = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += n;
        }
    }
}
} // namespace

bool PendingFile::isStream(const fs::path& target)
{
    if (target == "-")
        return true;
    struct stat status
    {
    };
    return ::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

int PendingFile::createUnnamedTemporary()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0')
        folder = "/tmp";
    int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        // File systems without unnamed files: a named one, removed at once.
        std::string name = std::string(folder) + "/kestrune-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    return fd;
}

PendingFile::PendingFile(const fs::path& targetPath, bool refuseToReplace)
    : target(targetPath)
    , noClobber(refuseToReplace)
    , status(std::make_shared<StreamStatus>())
{
    if (isStream(target))
    {
        fd = createUnnamedTemporary();
        if (fd < 0)
            outputError(target, "cannot create a temporary file (" + systemError(errno) + ")");
        return;
    }

    // A hidden sibling with this process's id, created exclusively: two renders into one folder,
    // or a stale file from a killed run, never share a temporary file.
    const auto folder = target.parent_path();
    {
        const std::lock_guard<std::mutex> lock(cleanedFoldersMutex);
        if (cleanedFolders.insert(folder.native()).second)
            removeStaleFiles(folder);
    }
    fd = createTemporary(target, temporaryPath, slot);
}

PendingFile::~PendingFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!committed && !temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    releaseSlot(slot);
}

void PendingFile::probe(const fs::path& target)
{
    if (isStream(target))
        return;
    std::string path;
    int slot = -1;
    const int fd = createTemporary(target, path, slot);
    ::close(fd);
    ::unlink(path.c_str());
    releaseSlot(slot);
}

int PendingFile::takeDescriptor()
{
    const int copy = ::dup(fd);
    if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0)
        status->failed.store(true);
    return copy;
}

std::unique_ptr<juce::OutputStream> PendingFile::createStream()
{
    return std::make_unique<DescriptorStream>(takeDescriptor(), status);
}

void PendingFile::commit()
{
    const auto fail = [this](const juce::String& problem) { outputError(target, problem); };

    if (status->failed.load())
        fail("writing failed (disk full or file system error)");

    if (temporaryPath.empty())
    {
        const bool toStandardOutput = target == "-";
        const int into = toStandardOutput ? STDOUT_FILENO : ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (into < 0)
            fail("cannot be opened for writing (" + systemError(errno) + ")");
        const int error = copyAll(fd, into);
        if (!toStandardOutput)
            ::close(into);
        if (error != 0)
            fail("writing failed (" + systemError(error) + ")");
        committed = true;
        return;
    }

    // Data first, then the name: after a crash the target is the old file or the complete new one.
    if (::fsync(fd) != 0)
        fail("writing failed (" + systemError(errno) + ")");

    if (noClobber)
    {
        // Never over an existing file, even one that appeared while rendering.
        int result = ::renameat2(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            // File systems without that rename: a new link fails as well where the name is taken.
            result = ::link(temporaryPath.c_str(), target.c_str());
            if (result == 0)
                ::unlink(temporaryPath.c_str());
        }
        if (result != 0 && errno == EEXIST)
            throw RenderFailure(ExitCode::exists, PathText::display(target), "exists (--no-clobber)");
        if (result != 0)
            fail("cannot be written (" + systemError(errno) + ")");
    }
    else if (::rename(temporaryPath.c_str(), target.c_str()) != 0)
    {
        fail("cannot replace the file (" + systemError(errno) + ")");
    }
    committed = true;
}

int PendingFile::removeStaleFiles(const fs::path& folder)
{
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const auto name = it->path().filename().native();
        if (name.find(temporaryMark) != std::string::npos && processIsGone(processOfTemporaryName(name)) &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
    }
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
