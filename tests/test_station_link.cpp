// The station service's link to the server, on the service's own loop,
// against a loopback listener that plays the server: the greeting on every
// connection, frames however they are cut, from the chosen local address, a
// fresh connection a few seconds after bytes that are no frame, after a
// frame no server sends and after a loss, and a server that is not there
// yet.
#include "link.h"
#include "loop.h"
#include "loop_run.h"

#include "net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace station;

namespace {

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_listener = support::ListenLoopback(0, true, &m_port);
        ASSERT_GE(m_listener, 0);
    }
    void TearDown() override {
        m_link.reset();
        if (m_peer >= 0)
            close(m_peer);
        close(m_listener);
    }

    void Open(const std::string& from = "") {
        Settings settings;
        settings.server = "127.0.0.1";
        settings.port = static_cast<unsigned short>(m_port);
        settings.from = from;
        Link::Handlers handlers;
        handlers.connected = [this] { ++m_connects; };
        handlers.disconnected = [this](const std::string& why) { m_drops.push_back(why); };
        handlers.message = [this](const std::string& text) { m_messages.push_back(text); };
        m_link = std::make_unique<Link>(m_loop, settings, handlers);
        m_link->Start();
    }
    // The link's connection, as the server takes it; its greeting read.
    bool Accept() {
        if (m_peer >= 0)
            close(m_peer);
        m_peer = -1;
        if (!RunUntil(m_loop, [this] {
                m_peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                return m_peer >= 0;
            }))
            return false;
        unsigned char greeting = 0;
        return RunUntil(m_loop, [&] { return recv(m_peer, &greeting, 1, MSG_DONTWAIT) == 1; }) &&
               greeting == 0xBE;
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    static std::string Frame(const std::string& text) { return MakeFrameBytes(text); }

    Loop m_loop;
    int m_listener = -1, m_port = 0, m_peer = -1;
    std::unique_ptr<Link> m_link;
    int m_connects = 0;
    std::vector<std::string> m_drops, m_messages;
};

} // namespace

TEST_F(LinkTest, GreetsAndTakesFramesHoweverTheyAreCut) {
    Open();
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(RunUntil(m_loop, [this] { return m_connects == 1; }));
    EXPECT_TRUE(m_link->IsConnected());
    EXPECT_EQ(m_link->Where(), "127.0.0.1:" + std::to_string(m_port));
    const std::string bytes = Frame("103Kiss Anna") + Frame("101300000") + Frame("104");
    for (std::size_t at = 0; at < bytes.size(); at += 5) {
        Send(bytes.substr(at, 5));
        RunFor(m_loop, 2);
    }
    ASSERT_TRUE(RunUntil(m_loop, [this] { return m_messages.size() == 3; }));
    EXPECT_EQ(m_messages, (std::vector<std::string>{"103Kiss Anna", "101300000", "104"}));
    EXPECT_TRUE(m_drops.empty());
}

TEST_F(LinkTest, BytesThatAreNoFrameOrAClosedConnectionConnectAfresh) {
    Open("127.0.0.7");
    ASSERT_TRUE(Accept());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getpeername(m_peer, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    char from[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &peer.sin_addr, from, sizeof from), "127.0.0.7");

    Send(Frame("101") + "garbage");
    ASSERT_TRUE(RunUntil(m_loop, [this] { return !m_drops.empty(); }));
    EXPECT_EQ(m_drops.back(), "a szerver nem üzenetkeretet küldött");
    EXPECT_EQ(m_messages, std::vector<std::string>{"101"});
    // A frame that declares more than the server ever sends is refused at
    // its header.
    const Millis dropped = BootMillis();
    ASSERT_TRUE(Accept());
    EXPECT_GE(BootMillis() - dropped, Link::kRetryMs - 100);
    Send(std::string("\xAD\xDE\xED\xFE\xFF\xFF\xFF\x7F", 8));
    ASSERT_TRUE(RunUntil(m_loop, [this] { return m_drops.size() == 2; }));
    EXPECT_EQ(m_drops.back(), "a szerver nem üzenetkeretet küldött");
    ASSERT_TRUE(Accept());
    close(m_peer);
    m_peer = -1;
    ASSERT_TRUE(RunUntil(m_loop, [this] { return m_drops.size() == 3; }));
    EXPECT_EQ(m_drops.back(), "a kapcsolat megszakadt");
    EXPECT_EQ(m_connects, 3);
}

TEST_F(LinkTest, KeepsTryingUntilTheServerIsThere) {
    // A port that nothing listens on once it is closed.
    close(m_listener);
    m_listener = -1;
    Open();
    ASSERT_TRUE(RunUntil(m_loop, [this] { return !m_drops.empty(); }));
    EXPECT_EQ(m_drops[0], "a kapcsolat nem jött létre");
    EXPECT_FALSE(m_link->IsConnected());
    m_listener = support::ListenLoopback(m_port, true);
    ASSERT_GE(m_listener, 0);
    ASSERT_TRUE(RunUntil(
        m_loop, [this] { return m_connects == 1; }, Link::kRetryMs + 2000));
    EXPECT_TRUE(Accept());
}
