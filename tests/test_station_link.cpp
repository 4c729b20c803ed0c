// The station's link in the toolkit's event loop, against a loopback listener
// that plays the server: the greeting on every connection, frames however
// they are cut, a fresh connection after bytes that are no frame, after a
// frame no server sends and after a loss, and a server that is not there yet.
#include "harness.h"

#include "functions.h"
#include "link.h"
#include "net.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using testing_support::RunEvents;
using testing_support::WaitFor;

namespace {

// A listening socket on loopback, accepting connections as the server does.
class FakeServer {
public:
    explicit FakeServer(int port = 0) {
        m_listener = support::ListenLoopback(port, true, &m_port);
        if (m_listener < 0)
            ADD_FAILURE() << "cannot listen on loopback";
    }
    ~FakeServer() {
        for (int fd : m_connections)
            ::close(fd);
        ::close(m_listener);
    }
    int port() const { return m_port; }

    // The next connection (pumping the loop meanwhile), -1 after `ms`;
    // `*from` is its peer's address.
    int accept(int ms, std::string* from = nullptr) {
        int fd = -1;
        sockaddr_in peer{};
        WaitFor(
            [&] {
                socklen_t size = sizeof peer;
                fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
                return fd >= 0;
            },
            ms);
        if (fd >= 0) {
            m_connections.push_back(fd);
            if (from)
                *from = ::inet_ntoa(peer.sin_addr);
        }
        return fd;
    }
    // What arrives on `fd` until `count` bytes have come or `ms` have passed.
    static std::string read(int fd, std::size_t count, int ms) {
        std::string bytes;
        WaitFor(
            [&] {
                char buffer[256];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    bytes.append(buffer, static_cast<std::size_t>(n));
                return bytes.size() >= count;
            },
            ms);
        return bytes;
    }
    // Whether the other end closed `fd` within `ms`.
    static bool closedByPeer(int fd, int ms) {
        return WaitFor(
            [&] {
                char byte;
                return ::recv(fd, &byte, 1, 0) == 0;
            },
            ms);
    }
    static void send(int fd, const std::string& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close(int fd) {
        ::close(fd);
        m_connections.erase(std::find(m_connections.begin(), m_connections.end(), fd));
    }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_connections;
};

// What the link told its owner.
struct Heard {
    int ups = 0;
    std::vector<std::string> downs, messages;
};

std::unique_ptr<station::Link> StartLink(int port, Heard* heard) {
    station::Settings settings;
    settings.server = "127.0.0.1";
    settings.port = static_cast<unsigned short>(port);
    settings.from = "127.0.0.5";
    station::Link::Handlers handlers;
    handlers.connected = [heard] { ++heard->ups; };
    handlers.disconnected = [heard](const std::string& why) { heard->downs.push_back(why); };
    handlers.message = [heard](const std::string& text) { heard->messages.push_back(text); };
    auto link = std::make_unique<station::Link>(settings, handlers);
    link->Start();
    return link;
}

// Waits for the link's next connection and its greeting.
int AcceptGreeted(FakeServer& server, Heard& heard, int ups, int ms = 3000) {
    std::string from;
    const int fd = server.accept(ms, &from);
    EXPECT_GE(fd, 0) << "no connection";
    if (fd < 0)
        return -1;
    EXPECT_EQ(from, "127.0.0.5");
    EXPECT_EQ(FakeServer::read(fd, 1, 3000), "\xBE");
    EXPECT_TRUE(WaitFor([&] { return heard.ups == ups; }, 3000));
    return fd;
}

constexpr int kRetry = station::Link::kRetryMs + 2000;

} // namespace

TEST(StationLink, GreetsAndTakesFramesHoweverTheyAreCut) {
    FakeServer server;
    Heard heard;
    auto link = StartLink(server.port(), &heard);
    const int fd = AcceptGreeted(server, heard, 1);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(link->IsConnected());

    // A frame a byte at a time; two frames and a piece of a third at once.
    for (char byte : MakeFrame(UserMessage(Txt("Kiss Péter")))) {
        FakeServer::send(fd, std::string(1, byte));
        RunEvents(1);
    }
    const std::string timeUp = MakeFrame(TimeUpMessage());
    FakeServer::send(fd, MakeFrame(StartMessage(60000)) + timeUp + timeUp.substr(0, 7));
    ASSERT_TRUE(WaitFor([&] { return heard.messages.size() == 3; }));
    FakeServer::send(fd, timeUp.substr(7));
    ASSERT_TRUE(WaitFor([&] { return heard.messages.size() == 4; }));
    EXPECT_EQ(heard.messages,
              (std::vector<std::string>{"103Kiss Péter", "10160000", "199", "199"}));
    EXPECT_TRUE(heard.downs.empty());
}

TEST(StationLink, ConnectsAfreshAfterWhatNoServerSendsAndAfterALoss) {
    std::string tooLong("\xAD\xDE\xED\xFE\0\0\x80\0", 8); // an 8 MiB payload
    tooLong += std::string(1000, 'x');
    const struct {
        const char* name;
        std::string bytes; // "" closes the connection instead
        const char* why;
    } cases[] = {
        {"bytes that are no frame", "HTTP/1.1 200 OK\r\n", "a szerver nem üzenetkeretet küldött"},
        {"a frame longer than the server sends", tooLong, "a szerver nem üzenetkeretet küldött"},
        {"the server closes", "", "a kapcsolat megszakadt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        Heard heard;
        auto link = StartLink(server.port(), &heard);
        const int fd = AcceptGreeted(server, heard, 1);
        ASSERT_GE(fd, 0);
        // A whole frame before the trouble is still taken.
        FakeServer::send(fd, MakeFrame(TimeUpMessage()));
        if (c.bytes.empty())
            server.close(fd);
        else
            FakeServer::send(fd, c.bytes);
        ASSERT_TRUE(WaitFor([&] { return heard.downs.size() == 1; }));
        EXPECT_EQ(heard.downs[0], c.why);
        EXPECT_EQ(heard.messages, std::vector<std::string>{"199"});
        EXPECT_FALSE(link->IsConnected());
        if (!c.bytes.empty()) {
            EXPECT_TRUE(FakeServer::closedByPeer(fd, 3000)) << "the link kept the connection";
        }
        // A few seconds later: a new connection, greeted again.
        EXPECT_GE(AcceptGreeted(server, heard, 2, kRetry), 0);
    }
}

TEST(StationLink, KeepsTryingUntilTheServerIsThere) {
    int port = 0;
    {
        FakeServer reserved; // a port that nothing listens on once it is closed
        port = reserved.port();
    }
    Heard heard;
    auto link = StartLink(port, &heard);
    ASSERT_TRUE(WaitFor([&] { return !heard.downs.empty(); }, 3000));
    EXPECT_EQ(heard.downs[0], "a kapcsolat nem jött létre");
    FakeServer server(port);
    EXPECT_GE(AcceptGreeted(server, heard, 1, kRetry), 0);
}
