// Construction and destruction of the processor with its update thread. These tests watch the
// process's threads through /proc and park a thread with a signal, so they are Linux only.
#if defined(__linux__)

#include "processor/PluginProcessor.h"
#include "services/UpdateCheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::set<pid_t> liveThreadIds()
{
    std::set<pid_t> ids;
    if (DIR* dir = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        ::closedir(dir);
    }
    return ids;
}

std::set<pid_t> newThreadIds(const std::set<pid_t>& before)
{
    const auto now = liveThreadIds();
    std::set<pid_t> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    return added;
}

// A joined thread can still be listed for a few microseconds while the kernel finishes removing it.
std::set<pid_t> liveThreadIdsOnceSettledTo(const std::set<pid_t>& expected)
{
    auto ids = liveThreadIds();
    for (const auto start = Clock::now(); ids != expected && secondsSince(start) < 2.0; ids = liveThreadIds())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ids;
}

//==============================================================================
// Holds chosen threads inside a signal handler until released, so a test can see the update thread
// alive for as long as it needs and know exactly when it could run on. The handler only touches
// lock-free atomics and nanosleep, and gives up by itself after five seconds.
class ThreadParker
{
public:
    ThreadParker()
    {
        parked = 0;
        left = 0;
        released = false;
        struct sigaction action
        {
        };
        action.sa_handler = &ThreadParker::parkHere;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &previous);
    }

    ~ThreadParker()
    {
        release();
        for (const auto start = Clock::now(); left != parked && secondsSince(start) < 6.0;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::sigaction(SIGUSR2, &previous, nullptr);
    }

    // True once the thread sits in the handler; false if it ended before the signal reached it.
    bool park(pid_t threadId)
    {
        const int before = parked;
        if (::syscall(SYS_tgkill, ::getpid(), threadId, SIGUSR2) != 0)
            return false;
        for (const auto start = Clock::now(); secondsSince(start) < 1.0;
             std::this_thread::sleep_for(std::chrono::microseconds(200)))
            if (parked > before)
                return true;
        return false;
    }

    void release() { released = true; }
    int parkedCount() const { return parked; }
    int leftCount() const { return left; }

private:
    static void parkHere(int)
    {
        const int savedErrno = errno;
        ++parked;
        const timespec step{0, 1000000};
        for (int i = 0; i < 5000 && !released; ++i)
            ::nanosleep(&step, nullptr);
        ++left;
        errno = savedErrno;
    }

    static inline std::atomic<int> parked{0};
    static inline std::atomic<int> left{0};
    static inline std::atomic<bool> released{false};
    struct sigaction previous
    {
    };
};

// A loopback port whose kernel completes every connection but whose owner never accepts one: the
// request goes into the backlog and no answer ever comes, like a server that has stopped.
class StalledListener
{
public:
    StalledListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port = ntohs(address.sin_port);
    }

    ~StalledListener() { ::close(fd); }

    juce::String address() const { return "http://127.0.0.1:" + juce::String(port); }

private:
    int fd = -1;
    int port = 0;
};

//==============================================================================
// A timer that never fires in a test's time. While one runs, the framework's shared timer thread
// exists: 7.x keeps that thread once started, but 8.0 stops it with the last timer and starts it
// again with the next (a processor's parameter tree starts one), which a thread count would take
// for one of ours.
class IdleTimer : public juce::Timer
{
public:
    IdleTimer() { startTimer(3600 * 1000); }
    ~IdleTimer() override { stopTimer(); }
    void timerCallback() override {}
};

// Every processor built here runs its real update check against the build's server address, so
// the fixture refuses to run unless that address is on this machine. The framework's timer
// thread is started and kept for the whole test, and a first processor built and destroyed,
// before any thread count.
class ProcessorLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const juce::URL server(UpdateCheck::defaultServerAddress());
        if (server.getDomain() != "127.0.0.1")
            GTEST_SKIP() << "the build asks " << UpdateCheck::defaultServerAddress()
                         << "; these tests start real update checks and only run against 127.0.0.1";

        frameworkTimerThread = std::make_unique<IdleTimer>();
        KestruneAudioProcessor warmUp;
    }

    void TearDown() override { frameworkTimerThread.reset(); }

    std::unique_ptr<IdleTimer> frameworkTimerThread;
};

TEST_F(ProcessorLifecycle, ConstructionStartsOneThreadAndDestructionWaitsForIt)
{
    // The update thread spends its first ~0.1 s in the transport's first poll, so it is nearly
    // always still there to be parked; a rare miss on a busy machine just tries again.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        const auto before = liveThreadIds();
        auto processor = std::make_unique<KestruneAudioProcessor>();
        const auto started = newThreadIds(before);
        ASSERT_LE(started.size(), 1u) << "one processor, one update thread";

        ThreadParker parker;
        if (started.size() != 1 || !parker.park(*started.begin()))
            continue;

        // Release the check 300 ms from now, from another thread: if destruction returned before
        // that, it did not wait for the check.
        std::thread releaser(
            [&parker]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                parker.release();
            });

        const auto start = Clock::now();
        processor.reset();
        const double destructionSeconds = secondsSince(start);
        const int leftBeforeDestructionReturned = parker.leftCount();
        releaser.join();

        EXPECT_EQ(leftBeforeDestructionReturned, 1);
        EXPECT_GE(destructionSeconds, 0.25);
        EXPECT_EQ(liveThreadIdsOnceSettledTo(before), before);
        return;
    }
    FAIL() << "the update thread never stayed alive long enough to be parked";
}

TEST_F(ProcessorLifecycle, BackgroundTasksStartOnceHoweverOftenTheyAreAsked)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        const auto before = liveThreadIds();
        KestruneAudioProcessor processor(false);
        ASSERT_EQ(liveThreadIds(), before) << "a processor built without the check must not start it";

        processor.startBackgroundTasks();
        const auto started = newThreadIds(before);
        ASSERT_LE(started.size(), 1u);

        ThreadParker parker;
        if (started.size() != 1 || !parker.park(*started.begin()))
            continue;

        // With the first check held, ask again from here and from several threads at once.
        processor.startBackgroundTasks();
        std::atomic<bool> go{false};
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back(
                [&]
                {
                    while (!go)
                        std::this_thread::yield();
                    processor.startBackgroundTasks();
                });
        go = true;
        for (auto& caller : callers)
            caller.join();

        auto expected = before;
        expected.insert(*started.begin());
        EXPECT_EQ(liveThreadIdsOnceSettledTo(expected), expected);
        EXPECT_EQ(parker.parkedCount(), 1);
        parker.release();
        return;
    }
    FAIL() << "the update thread never stayed alive long enough to be parked";
}

TEST_F(ProcessorLifecycle, ManyProcessorsLeaveNoThreadBehind)
{
    const auto before = liveThreadIds();

    // One after another, each destroyed while its check may still be connecting.
    for (int i = 0; i < 25; ++i)
        KestruneAudioProcessor processor;
    EXPECT_EQ(liveThreadIdsOnceSettledTo(before), before);

    // Several alive at once, destroyed in reverse order of construction.
    {
        std::vector<std::unique_ptr<KestruneAudioProcessor>> processors;
        for (int i = 0; i < 8; ++i)
            processors.push_back(std::make_unique<KestruneAudioProcessor>());
        while (!processors.empty())
            processors.pop_back();
    }
    EXPECT_EQ(liveThreadIdsOnceSettledTo(before), before);

    // Built and destroyed on several threads at the same time.
    {
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back(
                [&go]
                {
                    while (!go)
                        std::this_thread::yield();
                    for (int i = 0; i < 6; ++i)
                        KestruneAudioProcessor processor;
                });
        go = true;
        for (auto& worker : workers)
            worker.join();
    }
    EXPECT_EQ(liveThreadIdsOnceSettledTo(before), before);
}

TEST_F(ProcessorLifecycle, CheckAgainstAStalledServerEndsWithinItsTimeOut)
{
    // The processor's address is fixed by the build, so this runs the same call the update thread
    // makes, on a thread of its own, against a server that never answers, and times the join that
    // the processor's destructor would do. Measured: 3.1 s with the 3000 ms default.
    StalledListener server;
    std::atomic<bool> updateAvailable{false};

    const auto start = Clock::now();
    std::thread check([&]
                      { updateAvailable = UpdateCheck::isNewerVersionAvailable(server.address(), "1.0.0"); });
    check.join();
    const double joinSeconds = secondsSince(start);

    EXPECT_FALSE(updateAvailable);
    EXPECT_LT(joinSeconds, 10.0);
    RecordProperty("join_ms", static_cast<int>(joinSeconds * 1000));
}
} // namespace

#endif
