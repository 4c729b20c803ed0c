// tavlo-client against a stand-in server: a plain listening socket on the
// server's port that writes frames built by MakeFrame and watches what the
// tool prints, sends and how it ends.

#include "harness.h"

#include "protocol.h"
#include "process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits up to `ms` for `fd` to become readable (or hung up).
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// The tool as a child process, its standard output and error on pipes.
class Tool {
public:
    explicit Tool(const std::vector<std::string>& args) : m_child(Args(args), Options()) {}

    bool started() const { return m_child.started(); }

    // The next line of standard output, without its line end; "" with a
    // failure after `ms` without a whole line.
    std::string line(int ms = 5000) {
        std::string text;
        if (!m_child.readLine(&text, ms))
            ADD_FAILURE() << "no line from the tool; stdout so far \"" << m_child.pendingOut()
                          << "\", stderr \"" << m_child.errText() << "\"";
        return text;
    }

    // Waits for the tool to end and returns its exit code, or -1 when it
    // did not exit normally within `ms`. Collects the rest of both outputs.
    int exitCode(int ms = 5000) {
        const int status = m_child.wait(ms);
        return status >= 0 ? status : -1;
    }

    // Output not yet taken by line(); everything written to stderr.
    const std::string& restOfStdout() { return m_child.pendingOut(); }
    const std::string& stderrText() { return m_child.errText(); }

private:
    static std::vector<std::string> Args(const std::vector<std::string>& args) {
        std::vector<std::string> all{TAVLO_CLIENT_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    static support::ChildOptions Options() {
        support::ChildOptions options;
        options.err = support::ChildOptions::Err::Pipe;
        return options;
    }

    support::Child m_child;
};

// The stand-in server: listens on 127.0.0.1:7000 and accepts one client.
class FakeServer {
public:
    FakeServer() {
        // Other test programs may hold the port for a while.
        const auto until = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(7000);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(m_listen, 4) == 0)
                return;
            const int error = errno;
            ::close(m_listen);
            m_listen = -1;
            if (error != EADDRINUSE || MsLeft(until) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~FakeServer() {
        closeClient();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    bool listening() const { return m_listen >= 0; }

    // Accepts the tool's connection; returns its source address, "" if none came.
    std::string accept(int ms = 5000) {
        if (!Readable(m_listen, ms))
            return "";
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        m_client = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (m_client < 0)
            return "";
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        return text;
    }

    void write(const std::string& bytes) {
        ASSERT_EQ(::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Reads exactly `count` bytes from the client, waiting up to `ms`.
    std::string read(size_t count, int ms = 5000) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        std::string got;
        char buf[256];
        while (got.size() < count && Readable(m_client, MsLeft(until))) {
            const ssize_t n = ::recv(m_client, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    void closeClient() {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }
    // Ends the connection with a reset instead of an orderly close.
    void resetClient() {
        linger lin{1, 0};
        ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
        closeClient();
    }

private:
    int m_listen = -1;
    int m_client = -1;
};

std::string Frame(const char* utf8) {
    return MakeFrame(wxString::FromUTF8(utf8));
}

class ClientToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()) << "cannot listen on port 7000"; }

    // Starts the tool from 127.0.0.3 with `extra` options and accepts it.
    std::unique_ptr<Tool> connect(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--from", "127.0.0.3"});
        auto tool = std::make_unique<Tool>(extra);
        EXPECT_TRUE(tool->started());
        EXPECT_EQ(server.accept(), "127.0.0.3");
        return tool;
    }

    FakeServer server;
};

TEST_F(ClientToolTest, SendsItsBytesAndPrintsEachMessageAsItArrives) {
    auto tool = connect({"--send", "BE,41"});
    EXPECT_EQ(server.read(2), "\xBE\x41");

    // One frame written, one line read, before the next is written: a tool
    // that printed only after buffering several would stall here.
    const char* texts[] = {"199", "1011800000", "104Szia, Árvíztűrő tükörfúrógép", "102"};
    for (const char* text : texts) {
        server.write(Frame(text));
        EXPECT_EQ(tool->line(), text);
    }

    // Two frames in one segment give two lines; a frame that arrives in
    // pieces gives one.
    server.write(Frame("103Anna") + Frame("104é"));
    EXPECT_EQ(tool->line(), "103Anna");
    EXPECT_EQ(tool->line(), "104é");
    const std::string split = Frame("104darabokban");
    const size_t cuts[] = {0, 3, 9, 14, split.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        server.write(split.substr(cuts[i], cuts[i + 1] - cuts[i]));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(tool->line(), "104darabokban");

    server.closeClient();
    EXPECT_EQ(tool->exitCode(), 0);
    EXPECT_EQ(tool->restOfStdout(), "");
    EXPECT_NE(tool->stderrText().find("tavlo-client: connection closed by the server"),
              std::string::npos)
        << tool->stderrText();
}

TEST_F(ClientToolTest, CountEndsTheToolWhileTheConnectionStaysOpen) {
    auto tool = connect({"--count", "2"});
    server.write(Frame("199") + Frame("199") + Frame("102"));
    EXPECT_EQ(tool->exitCode(), 0);
    EXPECT_EQ(tool->restOfStdout(), "199\n199\n");
}

// How the connection ends decides the exit code and the message.
TEST_F(ClientToolTest, AbnormalEndsAreFailures) {
    struct Case {
        const char* name;
        void (*end)(FakeServer&);
        const char* message;
    };
    const Case cases[] = {
        {"reset", [](FakeServer& s) { s.resetClient(); }, "connection lost"},
        {"not a frame", [](FakeServer& s) { s.write("this is no frame at all"); },
         "something other than a message frame"},
        {"a frame declared beyond the limit",
         [](FakeServer& s) { s.write(std::string("\xAD\xDE\xED\xFE\xFF\xFF\xFF\x7F", 8)); },
         "a frame longer than 4194304 bytes"},
        {"cut inside a frame",
         [](FakeServer& s) {
             s.write(Frame("104félbe").substr(0, 11));
             s.closeClient();
         },
         "closed in the middle of a message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = connect();
        server.write(Frame("199"));
        EXPECT_EQ(tool->line(), "199");
        c.end(server);
        EXPECT_EQ(tool->exitCode(), 1);
        EXPECT_NE(tool->stderrText().find(c.message), std::string::npos) << tool->stderrText();
        server.closeClient();
    }
}

TEST(ClientTool, CannotConnectIsAFailureNamingTheAddresses) {
    // A bound socket that does not listen: connecting to its port is refused,
    // whoever else uses port 7000 meanwhile.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    struct Case {
        const char* from;
        std::string message;
    };
    const Case cases[] = {
        {"127.0.0.3", "tavlo-client: cannot connect to 127.0.0.1:" + port + " from 127.0.0.3"},
        // Not an address of this machine: the source cannot be bound.
        {"192.0.2.7", "tavlo-client: cannot connect to 127.0.0.1:" + port + " from 192.0.2.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Tool tool({"--from", c.from, "--port", port});
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_NE(tool.stderrText().find(c.message), std::string::npos) << tool.stderrText();
        EXPECT_EQ(tool.restOfStdout(), "");
    }
    ::close(blocker);
}

TEST(ClientTool, BadCommandLineGivesUsageAndExitCode2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},     {"--port"},        {"--port", "seven"},
        {"--port", "70000"},  {"--port=0"},      {"--from", "localhost"},
        {"--send", "BE,,41"}, {"--send", "1BE"}, {"--send", "ZZ"},
        {"--count", "-1"},    {"7000"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Tool tool(args);
        EXPECT_EQ(tool.exitCode(), 2);
        EXPECT_NE(tool.stderrText().find("Usage: tavlo-client"), std::string::npos);
        EXPECT_EQ(tool.restOfStdout(), "");
    }

    Tool help({"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_EQ(help.restOfStdout().rfind("Usage: tavlo-client", 0), 0u);
}

} // namespace
