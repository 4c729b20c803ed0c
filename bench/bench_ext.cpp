// Benchmarks of the built server as people run it: tavlo-server started in a
// prepared working directory on the X display, real clients on loopback, the
// attendant's keys sent through XTest.
//
//   tavlo-bench-ext SERVER REFERENCE WORKDIR
//
// 4: time from start to the window being mapped and resident memory, of the
// server and of the reference window program, then the CPU both use while
// idle side by side. 1: eight client machines and the tick's fan-out of
// "199" over 20 real ticks, beside a bare 3-second toolkit timer. 5: hand-outs
// typed into the real window. Prints rows of the result table.
#include "common.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace bench;

namespace {

const char kServerTitle[] = "Tavlo - Szerver 0.5.1";
const char kReferenceTitle[] = "Tavlo bench reference";
const char kMinutesTitle[] = "Idő beállítása";

int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// A connection to the display that notes top-level windows as they are
// mapped. It is closed whenever a program under test is about to end: Xvfb
// resets when its last client leaves, and only then does the next program
// start as it would on a fresh display (GTK probes GLX at start-up, and on
// Xvfb that probe only succeeds for the first program after a reset).
class XConnection {
public:
    ~XConnection() { Close(); }
    bool Open() {
        Close();
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        XSetErrorHandler(IgnoreXError);
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        return true;
    }
    void Close() {
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
    }
    Display* get() const { return m_display; }

    // Waits until a window titled `title` is mapped after `since` and returns
    // when it was seen; a window that is already there counts as seen now.
    // Returns `since` after `timeoutMs` without one.
    Clock::time_point WaitMapped(const std::string& title, Clock::time_point since, int timeoutMs,
                                 Window* window = nullptr) {
        const Clock::time_point until = since + std::chrono::milliseconds(timeoutMs);
        Window found = Existing(title);
        Clock::time_point at = Clock::now();
        while (!found) {
            while (!found && XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                at = Clock::now();
                if (event.type == MapNotify && Title(event.xmap.window) == title)
                    found = event.xmap.window;
            }
            const double left = Ms(until - Clock::now());
            if (found || left <= 0)
                break;
            pollfd p{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left) + 1);
        }
        if (window)
            *window = found;
        return found ? at : since;
    }

private:
    Window Existing(const std::string& title) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children,
                       &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, children[i], &attributes) &&
                    attributes.map_state == IsViewable && Title(children[i]) == title)
                    found = children[i];
            }
            XFree(children);
        }
        return found;
    }

    // The window's UTF-8 title (_NET_WM_NAME), else its WM_NAME.
    std::string Title(Window window) {
        std::string title;
        const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, netName, 0, 1024, False, utf8, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        char* name = nullptr;
        if (title.empty() && XFetchName(m_display, window, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }

    Display* m_display = nullptr;
};

struct Launched {
    pid_t pid = -1;
    Clock::time_point started;
};

// Starts `program` in `dir` with standard output and error appended to
// `log`, or standard output into a pipe whose read end goes to `*output`.
Launched Launch(const std::string& program, const std::string& dir, const std::string& log,
                const char* argument = nullptr, int* output = nullptr) {
    int pipeEnds[2] = {-1, -1};
    if (output && ::pipe(pipeEnds) != 0)
        output = nullptr;
    Launched l;
    l.started = Clock::now();
    l.pid = ::fork();
    if (l.pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(output ? pipeEnds[1] : out, 1);
        ::dup2(out, 2);
        for (int fd = 3; fd < 256; ++fd)
            ::close(fd);
        ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (output) {
        ::close(pipeEnds[1]);
        ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        *output = pipeEnds[0];
    }
    return l;
}

void Stop(Launched& l) {
    if (l.pid <= 0)
        return;
    ::kill(l.pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(l.pid, nullptr, WNOHANG) == l.pid) {
            l.pid = -1;
            return;
        }
        SleepMs(10);
    }
    ::kill(l.pid, SIGKILL);
    ::waitpid(l.pid, nullptr, 0);
    l.pid = -1;
}

// Presses (and releases) a key through XTest, with modifiers held.
void Key(Display* display, KeySym key, std::vector<KeySym> modifiers = {}) {
    for (KeySym m : modifiers)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *m), False, CurrentTime);
    XFlush(display);
}

void Focus(Display* display, Window window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    SleepMs(150);
}

std::string Percent(double cpuSeconds, double wallSeconds) {
    return Fmt(100.0 * cpuSeconds / wallSeconds) + " %";
}

std::string MiB(double kib) {
    return Fmt(kib / 1024.0) + " MiB";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavlo-bench-ext SERVER REFERENCE WORKDIR\n");
        return 2;
    }
    // The programs start in the working directory: make their paths absolute.
    auto absolute = [](const char* path) {
        char* full = ::realpath(path, nullptr);
        const std::string result = full ? full : path;
        std::free(full);
        return result;
    };
    const std::string server = absolute(argv[1]);
    const std::string reference = absolute(argv[2]);
    const std::string workdir = absolute(argv[3]);
    const std::string log = workdir + "/bench-programs.log";
    const std::string dbFile = workdir + "/tavlosettings.db";
    const bool quick = Quick();
    const int idleSeconds = quick ? 10 : 60;
    const int ticks = quick ? 5 : 20;
    const int startRounds = quick ? 2 : 4; // the first one only warms caches up
    int failures = 0;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    };

    ::alarm(quick ? 200 : 400); // whatever happens, the run ends
    XConnection display;
    if (!display.Open()) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    display.Close();

    Note("loopback echo reference");
    const Summary echo = EchoRoundTrip(2000);

    // --- 4. Footprint: time to shown, memory after start-up ------------------
    Note("start-up: %d rounds of server and reference", startRounds);
    std::vector<double> shown[2], rss[2], anon[2];
    for (int round = 0; round < startRounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            Launched l = Launch(which == 0 ? server : reference, workdir, log);
            display.Open();
            const Clock::time_point at =
                display.WaitMapped(which == 0 ? kServerTitle : kReferenceTitle, l.started, 20000);
            if (at == l.started)
                fail("a program under test showed no window within 20 s");
            SleepMs(1000);
            if (round > 0) {
                shown[which].push_back(Ms(at - l.started));
                rss[which].push_back(static_cast<double>(RssKiB(l.pid)));
                anon[which].push_back(static_cast<double>(RssAnonKiB(l.pid)));
            }
            display.Close();
            Stop(l);
            SleepMs(300); // the display resets
        }
    }

    // --- 4. Idle CPU: both programs side by side, nothing to do -------------
    Note("idle: %d s", idleSeconds);
    Launched srv = Launch(server, workdir, log);
    display.Open();
    if (display.WaitMapped(kServerTitle, srv.started, 20000) == srv.started)
        fail("the server showed no window");
    Launched ref = Launch(reference, workdir, log);
    if (display.WaitMapped(kReferenceTitle, ref.started, 20000) == ref.started)
        fail("the reference showed no window");
    SleepMs(2000);
    const double cpuSrv0 = CpuSeconds(srv.pid), cpuRef0 = CpuSeconds(ref.pid);
    const long ctxSrv0 = ContextSwitches(srv.pid), ctxRef0 = ContextSwitches(ref.pid);
    SleepMs(idleSeconds * 1000.0);
    const double idleSrv = CpuSeconds(srv.pid) - cpuSrv0;
    const double idleRef = CpuSeconds(ref.pid) - cpuRef0;
    const long wakeSrv = ContextSwitches(srv.pid) - ctxSrv0;
    const long wakeRef = ContextSwitches(ref.pid) - ctxRef0;
    const long rssIdle = RssKiB(srv.pid), anonIdle = RssAnonKiB(srv.pid);
    Stop(ref);

    // --- 1. Tick fan-out to eight clients without time ----------------------
    // Beside it, the reference program runs a bare 3-second toolkit timer that
    // writes the same 20-byte frame into a pipe on every expiry.
    Note("tick fan-out: 8 clients, %d ticks", ticks);
    std::vector<int> fds;
    for (int slot = 0; slot < 8; ++slot) {
        fds.push_back(ConnectFrom("127.0.0." + std::to_string(slot + 1), 7000));
        if (fds.back() < 0)
            fail("a client cannot connect");
    }
    int timerPipe = -1;
    Launched ticker = Launch(reference, workdir, log, "--tick", &timerPipe);
    fds.push_back(timerPipe);
    const double cpuTick0 = CpuSeconds(srv.pid);
    const Clock::time_point tickStart = Clock::now();
    FanOut fan;
    Summary timerPeriod;
    std::size_t other = 0;
    Receiver rx(fds);
    {
        const Clock::time_point until = tickStart + std::chrono::seconds(3 * (ticks + 3));
        auto enough = [&] {
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (rx.FrameCount(i) < static_cast<std::size_t>(ticks))
                    return false;
            return true;
        };
        while (!enough() && Clock::now() < until)
            SleepMs(20);
        std::vector<std::vector<Clock::time_point>> times(8);
        for (int slot = 0; slot < 8; ++slot) {
            for (const Received& r : rx.Frames(slot)) {
                if (r.text == "199")
                    times[slot].push_back(r.at);
                else
                    ++other;
            }
            if (rx.Broken(slot))
                fail("a client's connection broke");
        }
        fan = AnalyseTicks(times);
        std::vector<std::vector<Clock::time_point>> timer(1);
        for (const Received& r : rx.Frames(8))
            timer[0].push_back(r.at);
        timerPeriod = AnalyseTicks(timer).period;
    }
    Stop(ticker);
    const double tickWall = MsSince(tickStart) / 1000.0;
    const double tickCpu = CpuSeconds(srv.pid) - cpuTick0;
    const long rssTicks = RssKiB(srv.pid), anonTicks = RssAnonKiB(srv.pid);
    if (fan.ticks < ticks || fan.incomplete > 0 || other > 0) {
        std::fprintf(stderr, "tick fan-out: %d whole ticks, %d incomplete, %zu other frames\n",
                     fan.ticks, fan.incomplete, other);
        fail("tick fan-out");
    }

    // --- 5. Hand-out by keyboard on the real window --------------------------
    // Row 0 is the selected row from start-up on and slot 0 is connected: the
    // start button's mnemonic opens the minutes dialog and the answer is typed.
    // Every other hand-out confirms with Return in the entry, as an attendant
    // types it; the others move to the OK button first and press Return there.
    // Keys are sent only to a display of the run's own (TAVLO_BENCH_TYPE=1),
    // never into somebody's desktop session.
    const char* type = std::getenv("TAVLO_BENCH_TYPE");
    const bool typing = type && std::strcmp(type, "1") == 0;
    const int handOuts = typing ? (quick ? 4 : 8) : 0;
    Note("hand-out by keyboard: %d times", handOuts);
    std::vector<double> keyToClient[2], keyToRow[2];
    Window mainWindow = 0;
    display.WaitMapped(kServerTitle, Clock::now(), 1000, &mainWindow);
    if (!mainWindow && typing)
        fail("the server's window is not found");
    for (int i = 0; i < handOuts && mainWindow; ++i) {
        const int minutes = 30 + i;
        const int onButton = i % 2;
        const long long lastId = MaxLogId(dbFile);
        const std::size_t framesBefore = rx.Frames(0).size();
        Focus(display.get(), mainWindow);
        const Clock::time_point pressed = Clock::now();
        Key(display.get(), XK_i, {XK_Alt_L});
        Window dialog = 0;
        if (display.WaitMapped(kMinutesTitle, pressed, 3000, &dialog) == pressed) {
            fail("the minutes dialog did not appear");
            break;
        }
        Focus(display.get(), dialog);
        Key(display.get(), XK_a, {XK_Control_L});
        for (char c : std::to_string(minutes))
            Key(display.get(), XK_0 + (c - '0'));
        if (onButton) {
            Key(display.get(), XK_Tab); // Cancel
            Key(display.get(), XK_Tab); // OK
        }
        SleepMs(100);
        std::future<Clock::time_point> visible =
            std::async(std::launch::async, [&] { return WaitRowVisible(dbFile, lastId, 5000); });
        SleepMs(50);
        const Clock::time_point confirmed = Clock::now();
        Key(display.get(), XK_Return);
        const std::string expected = "101" + std::to_string(minutes * 60 * 1000);
        Clock::time_point clientAt{};
        for (int wait = 0; wait < 2500 && clientAt == Clock::time_point{}; ++wait) {
            const std::vector<Received> frames = rx.Frames(0);
            for (std::size_t k = framesBefore; k < frames.size(); ++k)
                if (frames[k].text == expected)
                    clientAt = frames[k].at;
            SleepMs(1);
        }
        const Clock::time_point rowAt = visible.get();
        if (clientAt == Clock::time_point{} || rowAt == Clock::time_point{}) {
            fail("a typed hand-out brought no \"101\" frame or no new row");
            continue;
        }
        keyToClient[onButton].push_back(Ms(clientAt - confirmed));
        keyToRow[onButton].push_back(Ms(rowAt - confirmed));
        SleepMs(300);
    }
    const Summary referenceInsert = PlainInserts(workdir + "/bench-reference.db", 7);
    display.Close();
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    Stop(srv);

    // Figures that the in-process benchmarks print as their references.
    if (const char* shared = std::getenv("TAVLO_BENCH_SHARED")) {
        if (std::FILE* out = std::fopen(shared, "w")) {
            std::fprintf(out, "spread=%s\nperiod=%s\nrss=%s\n", FmtPair(fan.spread).c_str(),
                         FmtPeriod(fan.period).c_str(), MiB(Summarize(rss[0]).median).c_str());
            std::fclose(out);
        }
    }

    // --- The table rows -------------------------------------------------------
    const std::string b1 = "1 Tick fan-out, 8 clients (real server)";
    Row(b1,
        "spread first → last client per tick, median / worst (" + std::to_string(fan.ticks) +
            " ticks)",
        FmtPair(fan.spread), "loopback echo of a 20-byte frame, median / worst", FmtPair(echo));
    Row(b1, "tick period, median / worst", FmtPeriod(fan.period),
        "bare 3000 ms toolkit timer in the reference program", FmtPeriod(timerPeriod));
    Row(b1, "server CPU while serving 8 clients",
        Fmt(tickCpu) + " s in " + Fmt(tickWall) + " s (" + Percent(tickCpu, tickWall) + ")",
        "server idle, no client (below)", Percent(idleSrv, idleSeconds));
    Row(b1, "server RSS (anonymous) after the ticks",
        MiB(static_cast<double>(rssTicks)) + " (" + MiB(static_cast<double>(anonTicks)) + ")",
        "server after the idle run",
        MiB(static_cast<double>(rssIdle)) + " (" + MiB(static_cast<double>(anonIdle)) + ")");

    const std::string b4 = "4 Footprint (real server)";
    const std::string runs = " (" + std::to_string(shown[0].size()) + " starts)";
    Row(b4, "start → window mapped, median / worst" + runs, FmtPair(Summarize(shown[0])),
        "reference window program", FmtPair(Summarize(shown[1])));
    Row(b4, "RSS (anonymous) 1 s after start-up, median" + runs,
        MiB(Summarize(rss[0]).median) + " (" + MiB(Summarize(anon[0]).median) + ")",
        "reference window program",
        MiB(Summarize(rss[1]).median) + " (" + MiB(Summarize(anon[1]).median) + ")");
    Row(b4, "CPU idle for " + std::to_string(idleSeconds) + " s (no client)",
        Fmt(idleSrv) + " s (" + Percent(idleSrv, idleSeconds) + ")", "reference window program",
        Fmt(idleRef) + " s (" + Percent(idleRef, idleSeconds) + ")");
    Row(b4, "GUI-thread context switches per second, idle",
        Fmt(static_cast<double>(wakeSrv) / idleSeconds), "reference window program",
        Fmt(static_cast<double>(wakeRef) / idleSeconds));

    const std::string b5 = "5 Hand-out (real server, keys through XTest)";
    const char* how[2] = {"Return in the minutes entry", "Return on the focused OK button"};
    for (int k = 0; k < 2 && typing; ++k) {
        Row(b5,
            std::string(how[k]) + " → client receives \"101…\", median / worst (" +
                std::to_string(keyToClient[k].size()) + " hand-outs)",
            FmtPair(Summarize(keyToClient[k])), "loopback echo of a 20-byte frame", FmtPair(echo));
        Row(b5, std::string(how[k]) + " → row visible to another connection",
            FmtPair(Summarize(keyToRow[k])), "plain sqlite3 insert, committed",
            FmtPair(referenceInsert));
    }

    if (!typing)
        Row(b5, "typed hand-outs", "skipped: not on the run's own Xvfb display", "—", "—");

    if (failures)
        std::fprintf(stderr, "tavlo-bench-ext: %d failure(s)\n", failures);
    return failures ? 1 : 0;
}
