#include "services/UpdateCheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL; // a client that hangs up must not kill the test binary
#else
constexpr int sendFlags = 0;
#endif

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the server does with one request.
struct Answer
{
    std::string head;        // status line and headers; empty = accept and never answer
    std::string body;        // sent right after the head
    size_t trickleBytes = 0; // then this many more body bytes, one small chunk at a time
};

Answer reply(int status, const std::string& body = {})
{
    return {"HTTP/1.1 " + std::to_string(status) +
                " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
            body};
}

Answer redirect(int status, const std::string& location)
{
    return {"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            {}};
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 and an ephemeral port. It answers each
// request as the script says, records every request head, and stops by itself after `lifetime`
// even if the test never stops it; every wait inside is bounded.
class LoopbackHttpServer
{
public:
    using Script = std::function<Answer(int requestIndex)>;

    explicit LoopbackHttpServer(Script scriptToUse, std::chrono::seconds lifetime = std::chrono::seconds(20))
        : script(std::move(scriptToUse))
        , deadline(Clock::now() + lifetime)
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listenFd, 8) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        ::close(listenFd);
    }

    juce::String address() const { return "http://" + hostAndPort(); }

    std::vector<std::string> requestHeads() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return heads;
    }

    juce::String hostAndPort() const { return "127.0.0.1:" + juce::String(port); }

    size_t bodyBytesSent() const { return bodySent; }
    int connectionsClosed() const { return closed; }

private:
    bool over() const { return stopping || Clock::now() > deadline; }

    void run()
    {
        for (int index = 0; !over();)
        {
            pollfd listening{listenFd, POLLIN, 0};
            if (::poll(&listening, 1, 20) <= 0)
                continue;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            serve(fd, index++);
            ::close(fd);
            ++closed;
        }
    }

    void serve(int fd, int index)
    {
        std::string head;
        if (!readHead(fd, head))
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            heads.push_back(head);
        }

        const Answer answer = script(index);
        if (!sendAll(fd, answer.head + answer.body))
            return;
        bodySent += answer.body.size();

        // Trickle the rest of the body fast enough that the client's stall limit never fires, so
        // only the client deciding to stop reading can end it early.
        const std::string chunk(1024, 'x');
        for (size_t sent = 0; sent < answer.trickleBytes && !over(); sent += chunk.size())
        {
            if (peerHungUp(fd, 20) || !sendAll(fd, chunk))
                return;
            bodySent += chunk.size();
        }

        // Silent, or everything sent: hold the connection until the client lets go.
        while (!over() && !peerHungUp(fd, 20))
        {
        }
    }

    bool readHead(int fd, std::string& head) const
    {
        char buffer[2048];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !over())
        {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            head.append(buffer, static_cast<size_t>(got));
        }
        return head.find("\r\n\r\n") != std::string::npos;
    }

    static bool sendAll(int fd, const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();)
        {
            const auto sent = ::send(fd, bytes.data() + done, bytes.size() - done, sendFlags);
            if (sent <= 0)
                return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }

    // Waits up to waitMs for the client to close; anything else it sends is drained and ignored.
    static bool peerHungUp(int fd, int waitMs)
    {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, waitMs) <= 0)
            return false;
        char buffer[256];
        return ::recv(fd, buffer, sizeof(buffer), 0) <= 0;
    }

    Script script;
    const Clock::time_point deadline;
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> bodySent{0};
    std::atomic<int> closed{0};
    mutable std::mutex mutex;
    std::vector<std::string> heads;
    std::thread worker;
};

// A loopback port that nothing listens on: bound once to learn a free number, then released.
juce::String closedLoopbackAddress()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + juce::String(ntohs(address.sin_port));
}

std::string firstLine(const std::string& head)
{
    return head.substr(0, head.find("\r\n"));
}

bool hasHeader(const std::string& head, const std::string& name)
{
    return juce::String(head).containsIgnoreCase("\r\n" + name + ":");
}

//==============================================================================
struct StatusCase
{
    const char* name;
    Answer answer;
    bool expected;
};

TEST(UpdateCheck, OnlyAccepted202MeansANewerVersion)
{
    const StatusCase cases[] = {
        {"202 without a body", reply(202), true},
        {"202 with a body", reply(202, "2.0.0"), true},
        {"200 with a body", reply(200, "a newer version exists"), false},
        {"200 without a body", reply(200), false},
        {"201", reply(201), false},
        {"204", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", {}}, false},
        {"304", {"HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", {}}, false},
        {"404", reply(404, "not found"), false},
        {"500", reply(500, "error"), false},
        {"503", reply(503), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](int) { return c.answer; });
        EXPECT_EQ(UpdateCheck::isNewerVersionAvailable(server.address(), "1.0.0"), c.expected);
        EXPECT_EQ(server.requestHeads().size(), 1u);
    }
}

TEST(UpdateCheck, AsksWithOneBodilessGetOfTheFixedPathAndVersion)
{
    // A trailing slash in the configured address must not change the path the server sees.
    for (const juce::String suffix : {"", "/"})
    {
        SCOPED_TRACE(suffix);
        LoopbackHttpServer server([](int) { return reply(200); });
        UpdateCheck::isNewerVersionAvailable(server.address() + suffix, "1.0.0");

        const auto heads = server.requestHeads();
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(firstLine(heads[0]), "GET /kestrune_update.php?v=1.0.0 HTTP/1.1");
        EXPECT_TRUE(juce::String(heads[0]).contains("\r\nHost: " + server.hostAndPort() + "\r\n"));
        EXPECT_FALSE(hasHeader(heads[0], "Content-Length"));
        EXPECT_FALSE(hasHeader(heads[0], "Transfer-Encoding"));
        EXPECT_FALSE(hasHeader(heads[0], "Content-Type"));
    }
}

struct RedirectCase
{
    int hops;
    int redirectStatus;
    bool expected;
};

TEST(UpdateCheck, FollowsAtMostFiveRedirects)
{
    // Every hop is a fresh connection to the same server; after `hops` redirects it answers 202.
    const RedirectCase cases[] = {
        {1, 302, true}, {5, 301, true},  {5, 302, true},  {5, 307, true},
        {5, 308, true}, {6, 302, false}, {6, 301, false}, {9, 302, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hops) + " redirects with status " + std::to_string(c.redirectStatus));
        LoopbackHttpServer server(
            [&](int index) {
                return index < c.hops ? redirect(c.redirectStatus, "/hop/" + std::to_string(index + 1))
                                      : reply(202);
            });

        EXPECT_EQ(UpdateCheck::isNewerVersionAvailable(server.address(), "1.0.0"), c.expected);

        // The client stops at the first redirect beyond five, and every hop stays a GET.
        const auto heads = server.requestHeads();
        ASSERT_EQ(heads.size(), static_cast<size_t>(std::min(c.hops, 6) + (c.expected ? 1 : 0)));
        EXPECT_EQ(firstLine(heads[0]), "GET /kestrune_update.php?v=1.0.0 HTTP/1.1");
        for (size_t i = 1; i < heads.size(); ++i)
            EXPECT_EQ(firstLine(heads[i]), "GET /hop/" + std::to_string(i) + " HTTP/1.1");
    }
}

TEST(UpdateCheck, NothingListeningIsNoUpdate)
{
    // Measured on the 2-core build machine: about 0.1 s, nearly all of it the transport's first
    // poll interval.
    const auto start = Clock::now();
    EXPECT_FALSE(UpdateCheck::isNewerVersionAvailable(closedLoopbackAddress(), "1.0.0"));
    EXPECT_LT(secondsSince(start), 3.0);
}

struct StallCase
{
    int timeoutMs;
    double boundSeconds;
};

TEST(UpdateCheck, ServerThatAcceptsAndNeverAnswersEndsAfterTheTimeOut)
{
    // Measured: 3.0 s for the 3000 ms default, 1.0 s for 1000 ms and for a time-out of 0, which
    // must not mean "wait for ever". The server would hold on for 20 s.
    const StallCase cases[] = {{3000, 10.0}, {1000, 5.0}, {0, 5.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE("time-out " + std::to_string(c.timeoutMs) + " ms");
        LoopbackHttpServer server([](int) { return Answer{}; });

        const auto start = Clock::now();
        EXPECT_FALSE(UpdateCheck::isNewerVersionAvailable(server.address(), "1.0.0", c.timeoutMs));
        const double elapsed = secondsSince(start);
        EXPECT_LT(elapsed, c.boundSeconds);
        EXPECT_EQ(server.requestHeads().size(), 1u);
        RecordProperty("elapsed_ms_timeout_" + std::to_string(c.timeoutMs), static_cast<int>(elapsed * 1000));
    }
}

TEST(UpdateCheck, ReturnsOnTheStatusWithoutReadingTheBody)
{
    // A 4 MB body that would take over three minutes to arrive. The check must come back as soon as
    // the answer starts and hang up: the server then sees the connection close after a few chunks.
    constexpr size_t bodyBytes = 4 * 1024 * 1024;
    LoopbackHttpServer server(
        [](int)
        {
            Answer answer = reply(202);
            answer.head =
                "HTTP/1.1 202 Accepted\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
            answer.body = std::string(16, 'x');
            answer.trickleBytes = bodyBytes - answer.body.size();
            return answer;
        });

    const auto start = Clock::now();
    EXPECT_TRUE(UpdateCheck::isNewerVersionAvailable(server.address(), "1.0.0"));
    EXPECT_LT(secondsSince(start), 2.0);

    // The server stops trickling when it sees the hang-up; a client that read on would keep it going.
    const auto waitStart = Clock::now();
    while (server.connectionsClosed() == 0 && secondsSince(waitStart) < 5.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.connectionsClosed(), 1);
    EXPECT_LT(server.bodyBytesSent(), bodyBytes / 16);
}
} // namespace
