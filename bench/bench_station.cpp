// Benchmarks of the built station as a client PC runs it, with this program
// playing the server: it listens on 127.0.0.1:7000 (in the run's own network
// namespace), the station connects from 127.0.0.5, and the messages are
// sent the moment the measurement starts. The lock window's mapping is
// watched on the X display as a window manager sees it (MapNotify and
// UnmapNotify of the root's children).
//
//   tavlo-bench-station STATION REFERENCE
//
// 6: "101" sent → lock window unmapped and "199" sent → lock window mapped,
// beside a plain Xlib window being unmapped and mapped; start → lock window
// mapped; resident memory and CPU while locked and while running, beside the
// reference window program. Prints rows of the result table.
#include "common.h"

#include "net.h"
#include "process.h"
#include "protocol.h"
#include "x11.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace bench;

namespace {

const char kBench[] = "6 Station (real station, this program as its server)";
const char kReferenceTitle[] = "Tavlo bench reference";
const char kLockTitle[] = "Tavlo – zárolva";

int g_failures = 0;
void Fail(const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
}

// A connection to the display that sees every top-level window being mapped
// and unmapped.
class Watcher {
public:
    Watcher() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) {
            XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
            XSync(m_display, True);
        }
    }
    ~Watcher() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }
    // Forgets the events so far.
    void Forget() { XSync(m_display, True); }

    // Waits for `type` (MapNotify or UnmapNotify) of `window`, or of a window
    // titled `title` when `window` is 0; when it was seen, `since` after
    // `timeoutMs` without it.
    Clock::time_point Wait(int type, Window window, const std::string& title,
                           Clock::time_point since, int timeoutMs, Window* found = nullptr) {
        const Clock::time_point until = since + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                const Clock::time_point at = Clock::now();
                if (event.type != type)
                    continue;
                const Window w = type == MapNotify ? event.xmap.window : event.xunmap.window;
                if (window ? w == window : support::WindowTitle(m_display, w) == title) {
                    if (found)
                        *found = w;
                    return at;
                }
            }
            const double left = Ms(until - Clock::now());
            if (left <= 0)
                return since;
            pollfd p{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left) + 1);
        }
    }

private:
    support::IgnoreXErrors m_ignore;
    Display* m_display;
};

int Accept(int listener, int timeoutMs) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Send(int fd, const wxString& message) {
    const std::string frame = MakeFrame(message);
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

std::unique_ptr<support::Child> Start(const std::string& program,
                                      const std::vector<std::string>& args) {
    support::ChildOptions options;
    options.err = support::ChildOptions::Err::AppendFile;
    options.errFile = "/dev/null";
    options.outFile = "/dev/null";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<support::Child>(argv, options);
}

std::string MiB(double kib) {
    return Fmt(kib / 1024.0) + " MiB";
}

std::string Cpu(double seconds, int wall) {
    return Fmt(seconds) + " s (" + Fmt(100.0 * seconds / wall) + " %)";
}

// A plain X window of our own, mapped and unmapped by a second connection:
// the least the X server and a watcher need to see a window come and go.
struct PlainWindow {
    Summary map, unmap;
};

PlainWindow MeasurePlainWindow(Watcher& watcher, int count) {
    PlainWindow result;
    Display* own = XOpenDisplay(nullptr);
    if (!own) {
        Fail("no second display connection");
        return result;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const int screen = DefaultScreen(own);
    const Window window = XCreateWindow(
        own, RootWindow(own, screen), 0, 0, static_cast<unsigned>(DisplayWidth(own, screen)),
        static_cast<unsigned>(DisplayHeight(own, screen)), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect, &attributes);
    std::vector<double> maps, unmaps;
    for (int i = 0; i < count; ++i) {
        Clock::time_point t = Clock::now();
        XMapWindow(own, window);
        XFlush(own);
        Clock::time_point at = watcher.Wait(MapNotify, window, "", t, 2000);
        maps.push_back(Ms(at - t));
        SleepMs(50);
        t = Clock::now();
        XUnmapWindow(own, window);
        XFlush(own);
        at = watcher.Wait(UnmapNotify, window, "", t, 2000);
        unmaps.push_back(Ms(at - t));
        SleepMs(50);
    }
    XDestroyWindow(own, window);
    XCloseDisplay(own);
    result.map = Summarize(maps);
    result.unmap = Summarize(unmaps);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tavlo-bench-station STATION REFERENCE\n");
        return 2;
    }
    const std::string station = argv[1], reference = argv[2];
    const bool quick = Quick();
    const int rounds = quick ? 5 : 20;
    const int idleSeconds = quick ? 10 : 30;

    Watcher watcher;
    if (!watcher.get()) {
        std::fprintf(stderr, "tavlo-bench-station: no X display\n");
        return 1;
    }
    const int listener = support::ListenLoopback(SERVER_PORT, false);
    if (listener < 0) {
        std::fprintf(stderr, "tavlo-bench-station: port %d is taken\n", SERVER_PORT);
        return 1;
    }

    // A GTK program pays for probing OpenGL once per display; a first start
    // of the reference takes that, so both programs below start as on a PC's
    // running desktop.
    {
        auto warm = Start(reference, {});
        watcher.Wait(MapNotify, 0, kReferenceTitle, Clock::now(), 20000);
        warm->stop();
    }
    Clock::time_point t = Clock::now();
    auto ref = Start(reference, {});
    const double refShown = Ms(watcher.Wait(MapNotify, 0, kReferenceTitle, t, 20000) - t);

    Note("station: start, connect, lock window");
    t = Clock::now();
    auto st = Start(station, {"--server", "127.0.0.1", "--from", "127.0.0.5"});
    Window lock = 0;
    const Clock::time_point mapped = watcher.Wait(MapNotify, 0, kLockTitle, t, 20000, &lock);
    const double stationShown = Ms(mapped - t);
    if (!lock)
        Fail("the station showed no lock window within 20 s");
    const int fd = Accept(listener, 10000);
    char greeting = 0;
    if (fd < 0 || ::recv(fd, &greeting, 1, 0) != 1 ||
        static_cast<unsigned char>(greeting) != GREETING_BYTE)
        Fail("the station did not connect and greet");
    SleepMs(1000);
    const long rssLocked = RssKiB(st->pid()), anonLocked = RssAnonKiB(st->pid());
    const long rssRef = RssKiB(ref->pid()), anonRef = RssAnonKiB(ref->pid());

    Note("station: idle while locked, %d s", idleSeconds);
    double cpu0 = CpuSeconds(st->pid()), ref0 = CpuSeconds(ref->pid());
    SleepMs(idleSeconds * 1000.0);
    const double cpuLocked = CpuSeconds(st->pid()) - cpu0;
    const double cpuRefLocked = CpuSeconds(ref->pid()) - ref0;

    Note("station: %d unlocks and locks", rounds);
    std::vector<double> unlocks, locks;
    for (int i = 0; i < rounds && lock; ++i) {
        watcher.Forget();
        t = Clock::now();
        Send(fd, StartMessage(600000));
        Clock::time_point at = watcher.Wait(UnmapNotify, lock, "", t, 3000);
        if (at == t)
            Fail("the lock window stayed after a 101");
        unlocks.push_back(Ms(at - t));
        SleepMs(300);
        t = Clock::now();
        Send(fd, TimeUpMessage());
        at = watcher.Wait(MapNotify, lock, "", t, 3000);
        if (at == t)
            Fail("the lock window did not come after a 199");
        locks.push_back(Ms(at - t));
        SleepMs(300);
    }

    Note("station: running, %d s", idleSeconds);
    Send(fd, StartMessage(3600000));
    SleepMs(1500);
    cpu0 = CpuSeconds(st->pid());
    ref0 = CpuSeconds(ref->pid());
    SleepMs(idleSeconds * 1000.0);
    const double cpuRunning = CpuSeconds(st->pid()) - cpu0;
    const double cpuRefRunning = CpuSeconds(ref->pid()) - ref0;
    const long rssRunning = RssKiB(st->pid()), anonRunning = RssAnonKiB(st->pid());

    Note("plain X window: %d maps and unmaps", rounds);
    const PlainWindow plain = MeasurePlainWindow(watcher, rounds);
    if (fd >= 0)
        ::close(fd);
    st->stop();
    ref->stop();
    ::close(listener);

    const std::string n = " (" + std::to_string(rounds) + ")";
    Row(kBench, "\"101\" sent → lock window unmapped, median / worst" + n,
        FmtPair(Summarize(unlocks)), "plain X window unmapped → seen", FmtPair(plain.unmap));
    Row(kBench, "\"199\" sent → keyboard and pointer taken, lock window mapped, median / worst" + n,
        FmtPair(Summarize(locks)), "plain X window mapped → seen", FmtPair(plain.map));
    Row(kBench, "start → lock window mapped (a later start)", Fmt(stationShown) + " ms",
        "reference window program", Fmt(refShown) + " ms");
    Row(kBench, "RSS (anonymous) 1 s after start-up, locked and connected",
        MiB(static_cast<double>(rssLocked)) + " (" + MiB(static_cast<double>(anonLocked)) + ")",
        "reference window program",
        MiB(static_cast<double>(rssRef)) + " (" + MiB(static_cast<double>(anonRef)) + ")");
    Row(kBench, "RSS (anonymous) while running, after the unlocks and locks",
        MiB(static_cast<double>(rssRunning)) + " (" + MiB(static_cast<double>(anonRunning)) + ")",
        "reference window program",
        MiB(static_cast<double>(rssRef)) + " (" + MiB(static_cast<double>(anonRef)) + ")");
    Row(kBench, "CPU for " + std::to_string(idleSeconds) + " s, locked and connected",
        Cpu(cpuLocked, idleSeconds), "reference window program", Cpu(cpuRefLocked, idleSeconds));
    Row(kBench,
        "CPU for " + std::to_string(idleSeconds) + " s, running (the corner window every second)",
        Cpu(cpuRunning, idleSeconds), "reference window program", Cpu(cpuRefRunning, idleSeconds));
    return g_failures == 0 ? 0 : 1;
}
