// The real server, as built, closed while eight machines are connected, one
// of them not reading while a large backlog of frames waits for it: by the
// exit button (alt+k) and by the window manager's close request. The process
// must end by itself, with status 0 and without a sanitizer report, and
// every machine must see its connection end.
#include "db.h"
#include "harness.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "protocol.h"
#include "mirol.h"
#include "process.h"
#include "x11.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

using testing_support::LoopbackClient;
using testing_support::ReadFile;
using testing_support::RunEvents;
using testing_support::TempWorkDir;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

// Runs a command, pumping our own events meanwhile (the server may be asking
// this process for the clipboard); returns its exit status.
int RunCommand(const std::vector<std::string>& args) {
    return support::Run(args, -1, [] { RunEvents(2); });
}

bool HaveXdotool() {
    return RunCommand({"xdotool", "version"}) == 0;
}

// A connection of our own to the display, to find the server's windows by
// title, give them the keyboard focus and ask them to close, the way a window
// manager would. Errors about windows that vanish meanwhile are ignored.
class Desktop {
public:
    Desktop() : m_display(XOpenDisplay(nullptr)) {}
    ~Desktop() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    // Waits until a window of that title is there (or, with `gone`, is not).
    Window wait(const std::string& title, bool gone = false, int ms = 5000) {
        Window window = 0;
        WaitFor(
            [&] {
                window = support::FindWindow(m_display, title);
                return gone ? window == 0 : window != 0;
            },
            ms);
        return window;
    }
    // Gives `window` the keyboard focus once it can take it.
    bool focus(Window window) {
        return WaitFor(
            [&] {
                XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
                XSync(m_display, False);
                Window focused = 0;
                int revert = 0;
                XGetInputFocus(m_display, &focused, &revert);
                return focused == window;
            },
            3000);
    }
    // What the window manager sends when the close box is pressed.
    void close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    support::IgnoreXErrors m_ignore;
    Display* m_display = nullptr;
};

// Presses keys on the focused window (xdotool sends them through XTEST, as
// a keyboard would).
bool Keys(const char* keys) {
    return RunCommand({"xdotool", "key", keys}) == 0;
}

// The built server in the working directory, its standard error in a file.
class Server {
public:
    explicit Server(const std::string& errFile) : m_child({TAVLO_SERVER_PATH}, Options(errFile)) {}
    bool started() const { return m_child.started(); }
    // The exit status once the process has ended by itself; -1 if it did
    // not end within `ms`, -2 if it ended through a signal.
    int waitExit(int ms) {
        return m_child.wait(ms, [] { RunEvents(1); });
    }

private:
    static support::ChildOptions Options(const std::string& errFile) {
        support::ChildOptions options;
        options.err = support::ChildOptions::Err::File;
        options.errFile = errFile;
        return options;
    }
    support::Child m_child;
};

// The payload length of the first frame other than "199" waiting on a
// connection that has not been read; 0 if there is none yet.
uint32_t BacklogFrameLength(int fd) {
    char buf[4096];
    bool waited = WaitFor(
        [&] {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
            return n >= 28;
        },
        3000);
    if (!waited)
        return 0;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    FrameReader reader;
    reader.Add(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string text;
    FrameReader::Result read;
    while ((read = reader.Next(&text)) == FrameReader::Result::Frame && text == "199") {
    }
    return read == FrameReader::Result::NeedMore && reader.Expected() > 0
               ? static_cast<uint32_t>(reader.Expected() - 16)
               : 0;
}

// Limits the kernel's TCP send buffers to 64 KiB while it lives, but only in
// a network namespace of our own (one that has no interface but loopback)
// and only as root; otherwise leaves them alone.
class SmallSendBuffers {
public:
    SmallSendBuffers() {
        if (::geteuid() != 0)
            return;
        const std::string devices = ReadFile("/proc/net/dev");
        int interfaces = 0;
        std::istringstream lines(devices);
        std::string line;
        while (std::getline(lines, line))
            interfaces += line.find(':') != std::string::npos;
        if (interfaces != 1 || devices.find("lo:") == std::string::npos)
            return;
        m_saved = ReadFile(kPath);
        support::WriteFile(kPath, "4096 16384 65536\n");
        m_active = ReadFile(kPath).find("65536") != std::string::npos;
    }
    ~SmallSendBuffers() {
        if (!m_saved.empty())
            support::WriteFile(kPath, m_saved);
    }
    bool active() const { return m_active; }

private:
    static constexpr const char* kPath = "/proc/sys/net/ipv4/tcp_wmem";
    std::string m_saved;
    bool m_active = false;
};

// Connects from `from`, retrying while the server is not yet listening.
std::unique_ptr<LoopbackClient>
ConnectWhenListening(const std::string& from,
                     LoopbackClient::Receive receive = LoopbackClient::Receive::Normal) {
    std::unique_ptr<LoopbackClient> client;
    WaitFor(
        [&] {
            client = std::make_unique<LoopbackClient>(from, receive);
            return client->connected();
        },
        15000);
    return client;
}

} // namespace

TEST(ReliabilityShutdown, RealServerClosedWithClientsConnectedAndFramesQueued) {
    if (!HaveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    // In a network namespace of our own, the kernel's send buffers are kept
    // small, so that the backlog waits in the server's own queue.
    SmallSendBuffers smallBuffers;
    struct Way {
        const char* name;
        bool exitButton;
        int pastes;
    };
    for (const Way way :
         {Way{"exit button (alt+k)", true, 6}, Way{"close box (WM_DELETE_WINDOW)", false, 2}}) {
        SCOPED_TRACE(way.name);
        TempWorkDir dir;
        dir.write("clients.lst", "127.0.0.1\n127.0.0.2\n127.0.0.3\n127.0.0.4\n"
                                 "127.0.0.5\n127.0.0.6\n127.0.0.7\n127.0.0.8\n");
        // A prepared usage log: without one the start-up's message box (no
        // log to restore the grants from) would wait for an answer first.
        ASSERT_EQ(support::Exec(dir.path() + "/tavlosettings.db",
                                ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql")),
                  "");
        const std::string errFile = dir.path() + "/server.err";
        Server server(errFile);
        ASSERT_TRUE(server.started());

        // Machine 1 reads nothing and has a small receive buffer.
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        clients.push_back(ConnectWhenListening("127.0.0.1", LoopbackClient::Receive::SmallBuffer));
        for (int i = 2; i <= 8; ++i)
            clients.push_back(ConnectWhenListening("127.0.0." + std::to_string(i)));
        for (auto& client : clients)
            ASSERT_TRUE(client && client->connected());
        // Placed: each reading machine hears "199" at the first tick.
        for (size_t i = 1; i < clients.size(); ++i)
            EXPECT_EQ(clients[i]->frames(1, 6000), std::vector<std::string>{"199"}) << i;

        // A backlog for machine 1: messages of 64 KiB (the most a text entry
        // takes) pasted from our clipboard into the send-message dialog of
        // row 0, which is selected at start-up.
        Desktop desktop;
        ASSERT_TRUE(desktop.ok());
        const Window main = desktop.wait(Utf8(MainWindowTitle()));
        ASSERT_NE(main, 0u);
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(wxString('m', 65532)));
        wxTheClipboard->Close();
        for (int i = 0; i < way.pastes; ++i) {
            ASSERT_TRUE(desktop.focus(main));
            ASSERT_TRUE(Keys("alt+z"));
            const Window dialog = desktop.wait("Üzenetküldés");
            ASSERT_NE(dialog, 0u) << "paste " << i;
            ASSERT_TRUE(desktop.focus(dialog));
            ASSERT_TRUE(Keys("ctrl+v"));
            RunEvents(50); // the server asks us for the clipboard
            ASSERT_TRUE(Keys("Return"));
            ASSERT_EQ(desktop.wait("Üzenetküldés", true), 0u);
        }
        // The first of them is on its way: its header follows the "199"
        // frames of the ticks so far.
        ASSERT_EQ(BacklogFrameLength(clients[0]->fd()), 3u + 65532u + 1u);

        // Input from the others that the server has not read yet.
        for (size_t i = 1; i < clients.size(); ++i)
            clients[i]->send("\xBE\x41");

        const auto closing = std::chrono::steady_clock::now();
        if (way.exitButton) {
            ASSERT_TRUE(desktop.focus(main));
            ASSERT_TRUE(Keys("alt+k"));
        } else {
            desktop.close(main);
        }
        const int status = server.waitExit(20000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
        EXPECT_EQ(status, 0) << "-1: still running, -2: ended by a signal";
        for (size_t i = 0; i < clients.size(); ++i)
            EXPECT_TRUE(clients[i]->waitClosed(5000)) << "machine " << i + 1;
        const std::string err = ReadFile(errFile);
        EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
        std::printf("shutdown by %s: 8 machines connected, %d KiB of messages for one that reads "
                    "nothing (%s), unread input from the others; exit status %d after %.2f s, "
                    "every connection closed\n",
                    way.name, way.pastes * 64,
                    smallBuffers.active() ? "kernel send buffers 64 KiB" : "kernel buffers as set",
                    status, seconds);
    }
}
