// Benchmarks of the built station as a client PC runs it, with this program
// playing the server: it listens on 127.0.0.1:7000 (in the run's own network
// namespace), and the station (its service, with its windows process as
// this program's own user, and logind played by the stand-in with a session
// on this display) connects from 127.0.0.5; the messages are sent the
// moment the measurement starts, so the service is in between every
// message and what the screen shows. What is timed is what the screen
// shows: the lock lives in the X server's overlay window, above every other
// window, so its coming and going is read from the screen's pixels (the
// lock's background colour at a few points), as the user would see it.
//
//   tavlo-bench-station STATIOND WINDOWS REFERENCE
//
// 6: "101" sent → the lock gone from the screen and "199" sent → the lock
// painted, beside a plain Xlib window of one colour being unmapped and
// mapped; start → the lock painted, with no window manager and under
// Openbox and Xfwm4 where they are installed (each started on the display
// for the run); a "104" of 1 MiB sent during a grant of 2 s → how late the
// lock is; the screen grown with RandR while locked → covered; the windows
// process killed while locked → the lock painted again; resident memory
// and CPU of the service and of the windows process while locked and while
// running, beside the reference window program. Prints rows of the result
// table.
#include "common.h"

#include "logind_mock.h"
#include "files.h"
#include "net.h"
#include "process.h"
#include "protocol.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace bench;

namespace {

const char kBench[] = "6 Station (real service and windows, this program as its server)";
const char kReferenceTitle[] = "Tavlo bench reference";
constexpr unsigned long kLockColour = 0x1d2733;

int g_failures = 0;
void Fail(const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
}

// What the screen shows at a few points, read from the root window (a
// compositing window manager's drawing and the overlay included).
class ScreenLook {
public:
    ScreenLook() : m_display(XOpenDisplay(nullptr)) {}
    ~ScreenLook() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }
    int Width() const { return DisplayWidth(m_display, DefaultScreen(m_display)); }
    int Height() const { return DisplayHeight(m_display, DefaultScreen(m_display)); }

    unsigned long Pixel(int x, int y) const {
        XImage* image =
            XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xFFFFFFFF;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    // Whether every corner and the bottom middle show `colour`.
    bool Shows(unsigned long colour) const {
        const int w = Width(), h = Height();
        const int points[][2] = {{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}, {w / 2, h - 5}};
        for (const auto& p : points)
            if (Pixel(p[0], p[1]) != colour)
                return false;
        return true;
    }
    // When the screen came to show `colour` everywhere (`shown`) or stopped
    // showing it, looked at every half millisecond (a tighter loop would
    // take the CPU from the station it measures); `since` after `timeoutMs`
    // without it.
    Clock::time_point Wait(bool shown, unsigned long colour, Clock::time_point since,
                           int timeoutMs) const {
        const Clock::time_point until = since + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const Clock::time_point at = Clock::now();
            if (Shows(colour) == shown)
                return at;
            if (at >= until)
                return since;
            SleepMs(0.5);
        }
    }

private:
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
    return SendAll(fd, frame.data(), frame.size());
}

std::unique_ptr<support::Child> Start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env = {}) {
    support::ChildOptions options;
    options.err = support::ChildOptions::Err::AppendFile;
    options.errFile = "/dev/null";
    options.outFile = "/dev/null";
    options.env = env;
    return std::make_unique<support::Child>(argv, options);
}

// The station as a PC runs it: its service, the windows process as this
// program's own user, logind's stand-in on a bus of the run's own.
struct Station {
    std::string stationd, windows, state;
    std::vector<std::string> env;
    std::unique_ptr<support::Child> Start(const std::vector<std::string>& settings) const {
        const passwd* self = getpwuid(geteuid());
        std::vector<std::string> argv{
            stationd, "--windows-user", self->pw_name, "--windows-program", windows, "--state-dir",
            state,    "--config",       "/nonexistent"};
        argv.insert(argv.end(), settings.begin(), settings.end());
        return ::Start(argv, env);
    }
};

// The service's windows process: its child (0 while there is none).
pid_t WindowsOf(pid_t service) {
    DIR* proc = opendir("/proc");
    pid_t found = 0;
    while (proc && !found) {
        const dirent* entry = readdir(proc);
        if (!entry)
            break;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 5, "PPid:") == 0) {
                if (std::atol(line.c_str() + 5) == service)
                    found = static_cast<pid_t>(std::atol(entry->d_name));
                break;
            }
    }
    if (proc)
        closedir(proc);
    return found;
}

std::string MiB(double kib) {
    return Fmt(kib / 1024.0) + " MiB";
}

std::string Cpu(double seconds, int wall) {
    return Fmt(seconds) + " s (" + Fmt(100.0 * seconds / wall) + " %)";
}

// A plain X window of one colour over the whole screen, mapped and unmapped
// by a second connection: the least the X server needs to show a window and
// take it away.
struct PlainWindow {
    Summary map, unmap;
};

PlainWindow MeasurePlainWindow(const ScreenLook& screen, int count) {
    PlainWindow result;
    Display* own = XOpenDisplay(nullptr);
    if (!own) {
        Fail("no second display connection");
        return result;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kLockColour;
    const int number = DefaultScreen(own);
    const Window window = XCreateWindow(
        own, RootWindow(own, number), 0, 0, static_cast<unsigned>(DisplayWidth(own, number)),
        static_cast<unsigned>(DisplayHeight(own, number)), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    std::vector<double> maps, unmaps;
    for (int i = 0; i < count; ++i) {
        Clock::time_point t = Clock::now();
        XMapRaised(own, window);
        XFlush(own);
        maps.push_back(Ms(screen.Wait(true, kLockColour, t, 2000) - t));
        SleepMs(50);
        t = Clock::now();
        XUnmapWindow(own, window);
        XFlush(own);
        unmaps.push_back(Ms(screen.Wait(false, kLockColour, t, 2000) - t));
        SleepMs(50);
    }
    XDestroyWindow(own, window);
    XCloseDisplay(own);
    result.map = Summarize(maps);
    result.unmap = Summarize(unmaps);
    return result;
}

// Whether the window manager has said that it runs (_NET_SUPPORTING_WM_CHECK).
bool WindowManagerRuns(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool runs =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        count > 0;
    if (data)
        XFree(data);
    return runs;
}

// Starts of the service with no server (a port that refuses) until its
// windows process has painted the lock, median of `count`, under the window manager `wm` ("" for
// none); a negative value when the window manager cannot be started.
double PaintedAfterStart(const ScreenLook& screen, const Station& station, const std::string& wm,
                         int count) {
    std::unique_ptr<support::Child> manager;
    if (!wm.empty()) {
        const std::string path = "/usr/bin/" + wm;
        if (::access(path.c_str(), X_OK) != 0)
            return -1;
        manager =
            Start(wm == "xfwm4" ? std::vector<std::string>{path, "--compositor=on", "--vblank=off",
                                                           "--sm-client-disable"}
                                : std::vector<std::string>{path, "--sm-disable"});
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        while (!WindowManagerRuns(screen.get()) && Clock::now() < until)
            SleepMs(50);
        if (!WindowManagerRuns(screen.get()))
            return -1;
        SleepMs(500);
    }
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // Counted from a screen that does not show the lock (a compositing
        // window manager may show the last picture for a moment).
        const Clock::time_point before = Clock::now();
        if (screen.Wait(false, kLockColour, before, 5000) == before && screen.Shows(kLockColour)) {
            Fail("the screen shows the lock's colour before the station starts");
            break;
        }
        const Clock::time_point t = Clock::now();
        auto st = station.Start({"--server", "127.0.0.1", "--port", "9"});
        const Clock::time_point at = screen.Wait(true, kLockColour, t, 20000);
        if (at == t)
            Fail("the lock was not painted within 20 s of the start");
        times.push_back(Ms(at - t));
        st->stop();
        screen.Wait(false, kLockColour, Clock::now(), 5000);
        SleepMs(200);
    }
    if (manager) {
        manager->stop();
        // The window manager's root properties go with it.
        const Atom check = XInternAtom(screen.get(), "_NET_SUPPORTING_WM_CHECK", False);
        XDeleteProperty(screen.get(), DefaultRootWindow(screen.get()), check);
        XSync(screen.get(), False);
    }
    return Summarize(times).median;
}

// The screen grown with RandR while locked: from 1024×768 (set for this) to
// the display's own size, until the new part shows the lock; median of
// `count`, or a negative value where RandR cannot do it.
double CoveredAfterGrowth(const ScreenLook& screen, int count) {
    const int width = screen.Width(), height = screen.Height();
    if (width <= 1024 || height <= 768 ||
        std::system("xrandr --newmode tavlo-bench 60 1024 1030 1040 1050 768 770 772 774 "
                    ">/dev/null 2>&1; xrandr --addmode screen tavlo-bench >/dev/null 2>&1") < 0)
        return -1;
    const std::string grow = "xrandr --output screen --mode " + std::to_string(width) + "x" +
                             std::to_string(height) + " --fb " + std::to_string(width) + "x" +
                             std::to_string(height) + " >/dev/null 2>&1";
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        if (std::system(
                "xrandr --output screen --mode tavlo-bench --fb 1024x768 >/dev/null 2>&1") != 0)
            return -1;
        SleepMs(300);
        const Clock::time_point t = Clock::now();
        if (std::system(grow.c_str()) != 0)
            return -1;
        const Clock::time_point at = screen.Wait(true, kLockColour, t, 3000);
        if (at == t)
            Fail("the grown screen was not covered within 3 s");
        times.push_back(Ms(at - t));
        SleepMs(300);
    }
    return Summarize(times).median;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavlo-bench-station STATIOND WINDOWS REFERENCE\n");
        return 2;
    }
    const std::string reference = argv[3];
    const bool quick = Quick();
    const int rounds = quick ? 5 : 20;
    const int starts = quick ? 3 : 10;
    const int idleSeconds = quick ? 10 : 30;
    // Window managers are started and the screen's size is changed only on
    // the run's own display, never on a desktop's.
    const bool ownDisplay = std::getenv("TAVLO_BENCH_TYPE") != nullptr;

    ScreenLook screen;
    if (!screen.get()) {
        std::fprintf(stderr, "tavlo-bench-station: no X display\n");
        return 1;
    }
    support::LogindMock logind;
    const char* display = std::getenv("DISPLAY");
    if (!logind.ok() || !logind.AddSession("c1", geteuid(), "bench", false) ||
        !logind.SetText("c1", "Type", "x11") || !logind.SetText("c1", "Display", display) ||
        !logind.Activate("c1")) {
        std::fprintf(stderr, "tavlo-bench-station: logind's stand-in: %s\n",
                     logind.problem().c_str());
        return 1;
    }
    const std::string state = support::MakeTempDir("tavlo-bench-state");
    if (state.empty()) {
        std::fprintf(stderr, "tavlo-bench-station: no folder for the kept grant\n");
        return 1;
    }
    const Station station{argv[1], argv[2], state, {logind.Env()}};
    const int listener = support::ListenLoopback(SERVER_PORT, false);
    if (listener < 0) {
        std::fprintf(stderr, "tavlo-bench-station: port %d is taken\n", SERVER_PORT);
        return 1;
    }

    // A GTK program pays for probing OpenGL once per display; a first start
    // of the reference takes that, so both programs below start as on a PC's
    // running desktop.
    {
        auto warm = Start({reference});
        SleepMs(3000);
        warm->stop();
    }
    auto ref = Start({reference});

    Note("station: start → lock painted, %d starts each", starts);
    const double paintedBare = PaintedAfterStart(screen, station, "", starts);
    double paintedOpenbox = -1, paintedXfwm4 = -1;
    if (ownDisplay) {
        paintedOpenbox = PaintedAfterStart(screen, station, "openbox", starts);
        paintedXfwm4 = PaintedAfterStart(screen, station, "xfwm4", starts);
    }

    Note("station: start, connect, lock");
    const Clock::time_point started = Clock::now();
    auto st = station.Start({"--server", "127.0.0.1", "--from", "127.0.0.5"});
    if (screen.Wait(true, kLockColour, started, 20000) == started)
        Fail("the station showed no lock within 20 s");
    pid_t windows = WindowsOf(st->pid());
    const int fd = Accept(listener, 10000);
    char greeting = 0;
    if (fd < 0 || ::recv(fd, &greeting, 1, 0) != 1 ||
        static_cast<unsigned char>(greeting) != GREETING_BYTE)
        Fail("the station did not connect and greet");
    SleepMs(1000);
    const long rssLocked = RssKiB(st->pid()), anonLocked = RssAnonKiB(st->pid());
    const long rssWindowsLocked = RssKiB(windows), anonWindowsLocked = RssAnonKiB(windows);
    const long rssRef = RssKiB(ref->pid()), anonRef = RssAnonKiB(ref->pid());

    Note("station: idle while locked, %d s", idleSeconds);
    double cpu0 = CpuSeconds(st->pid()), ref0 = CpuSeconds(ref->pid());
    double windows0 = CpuSeconds(windows);
    SleepMs(idleSeconds * 1000.0);
    const double cpuLocked = CpuSeconds(st->pid()) - cpu0;
    const double cpuWindowsLocked = CpuSeconds(windows) - windows0;
    const double cpuRefLocked = CpuSeconds(ref->pid()) - ref0;

    // The windows process killed while locked (as XKillClient or a crash
    // ends it): the screen without the lock, then the new one's lock.
    Note("station: the windows process killed while locked, %d times", starts);
    std::vector<double> relocks;
    for (int i = 0; i < starts; ++i) {
        windows = WindowsOf(st->pid());
        if (windows <= 0) {
            Fail("no windows process under the service");
            break;
        }
        const Clock::time_point t = Clock::now();
        ::kill(windows, SIGKILL);
        screen.Wait(false, kLockColour, t, 2000);
        const Clock::time_point at = screen.Wait(true, kLockColour, t, 5000);
        if (at == t)
            Fail("no lock within 5 s of the windows process killed");
        relocks.push_back(Ms(at - t));
        SleepMs(1500);
    }
    windows = WindowsOf(st->pid());

    const double grown = ownDisplay ? CoveredAfterGrowth(screen, quick ? 3 : 10) : -1;

    Note("station: %d unlocks and locks", rounds);
    std::vector<double> unlocks, locks;
    for (int i = 0; i < rounds && fd >= 0; ++i) {
        Clock::time_point t = Clock::now();
        Send(fd, StartMessage(600000));
        Clock::time_point at = screen.Wait(false, kLockColour, t, 3000);
        if (at == t)
            Fail("the lock stayed after a 101");
        unlocks.push_back(Ms(at - t));
        SleepMs(300);
        t = Clock::now();
        Send(fd, TimeUpMessage());
        at = screen.Wait(true, kLockColour, t, 3000);
        if (at == t)
            Fail("the lock did not come after a 199");
        locks.push_back(Ms(at - t));
        SleepMs(300);
    }

    Note("station: a text of 1 MiB during grants of 2 s, %d rounds", quick ? 2 : 5);
    std::vector<double> lateBare, lateText;
    for (int i = 0; i < (quick ? 2 : 5) && fd >= 0; ++i) {
        for (bool text : {false, true}) {
            const Clock::time_point t = Clock::now();
            Send(fd, StartMessage(2000));
            if (text)
                Send(fd, TextMessage(wxString('x', 1 << 20)));
            screen.Wait(false, kLockColour, t, 3000);
            const Clock::time_point at = screen.Wait(true, kLockColour, t, 10000);
            if (at == t)
                Fail("the lock did not come at the end of a grant of 2 s");
            (text ? lateText : lateBare).push_back(Ms(at - t) - 2000);
            SleepMs(500);
        }
    }

    Note("station: running, %d s", idleSeconds);
    Send(fd, StartMessage(3600000));
    SleepMs(1500);
    windows = WindowsOf(st->pid());
    cpu0 = CpuSeconds(st->pid());
    windows0 = CpuSeconds(windows);
    ref0 = CpuSeconds(ref->pid());
    SleepMs(idleSeconds * 1000.0);
    const double cpuRunning = CpuSeconds(st->pid()) - cpu0;
    const double cpuWindowsRunning = CpuSeconds(windows) - windows0;
    const double cpuRefRunning = CpuSeconds(ref->pid()) - ref0;
    const long rssRunning = RssKiB(st->pid()), anonRunning = RssAnonKiB(st->pid());
    const long rssWindowsRunning = RssKiB(windows), anonWindowsRunning = RssAnonKiB(windows);
    st->stop();
    std::system(("rm -rf " + std::string(state)).c_str());

    Note("plain X window: %d maps and unmaps", rounds);
    const PlainWindow plain = MeasurePlainWindow(screen, rounds);
    if (fd >= 0)
        ::close(fd);
    ref->stop();
    ::close(listener);

    const std::string n = " (" + std::to_string(rounds) + ")";
    const auto ms = [](double v) { return v < 0 ? std::string("–") : Fmt(v) + " ms"; };
    Row(kBench, "\"101\" sent → the lock gone from the screen, median / worst" + n,
        FmtPair(Summarize(unlocks)), "plain X window unmapped → gone", FmtPair(plain.unmap));
    Row(kBench, "\"199\" sent → keyboard and pointer taken, the lock painted, median / worst" + n,
        FmtPair(Summarize(locks)), "plain X window mapped → shown", FmtPair(plain.map));
    Row(kBench,
        "start → the lock painted, median: no window manager / Openbox / Xfwm4 (compositing)",
        ms(paintedBare) + " / " + ms(paintedOpenbox) + " / " + ms(paintedXfwm4), "", "");
    Row(kBench,
        "end of a grant of 2 s → the lock painted, median / worst: after a \"104\" of 1 MiB",
        FmtPair(Summarize(lateText)), "the same grant without the text",
        FmtPair(Summarize(lateBare)));
    Row(kBench, "the screen grown by RandR (1024×768 → the display's size) → covered, median",
        ms(grown), "", "");
    Row(kBench, "windows process killed while locked → the lock painted again, median / worst",
        FmtPair(Summarize(relocks)), "", "");
    const auto rss = [](long all, long anon) {
        return MiB(static_cast<double>(all)) + " (" + MiB(static_cast<double>(anon)) + ")";
    };
    Row(kBench, "RSS (anonymous) of the service 1 s after start-up, locked and connected",
        rss(rssLocked, anonLocked), "reference window program", rss(rssRef, anonRef));
    Row(kBench, "RSS (anonymous) of the windows process then",
        rss(rssWindowsLocked, anonWindowsLocked), "reference window program", rss(rssRef, anonRef));
    Row(kBench, "RSS (anonymous) while running, after the unlocks and locks: service / windows",
        rss(rssRunning, anonRunning) + " / " + rss(rssWindowsRunning, anonWindowsRunning),
        "reference window program", rss(rssRef, anonRef));
    Row(kBench,
        "CPU for " + std::to_string(idleSeconds) + " s, locked and connected: service / windows",
        Cpu(cpuLocked, idleSeconds) + " / " + Cpu(cpuWindowsLocked, idleSeconds),
        "reference window program", Cpu(cpuRefLocked, idleSeconds));
    Row(kBench,
        "CPU for " + std::to_string(idleSeconds) +
            " s, running (the corner window every second): service / windows",
        Cpu(cpuRunning, idleSeconds) + " / " + Cpu(cpuWindowsRunning, idleSeconds),
        "reference window program", Cpu(cpuRefRunning, idleSeconds));
    return g_failures == 0 ? 0 : 1;
}
