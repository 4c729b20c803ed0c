// Benchmarks of the built server as people run it: tavlo-server started in a
// prepared working directory on the X display, real clients on loopback, the
// attendant's keys sent through XTest.
//
//   tavlo-bench-ext SERVER REFERENCE WORKDIR
//   tavlo-bench-ext --starts ROUNDS SERVER REFERENCE WORKDIR [OTHER-SERVER...]
//
// The second form compares start-up alone (below), with other builds of the
// server beside it if given, and prints its own table.
//
// 4: time from start to the window being mapped and resident memory, of the server and of the
// reference window program (also built with the server's layout), each as the first program on a
// display of its own and as a later start; start-up with a usage log of a million rows, and with
// one of a room where a machine was never used, beside an empty one; then the CPU both programs use
// while idle side by side. 1: eight client machines and the tick's fan-out of "199" over 20 real
// ticks, beside a bare 3-second toolkit timer. 5: hand-outs typed into the real window. Prints rows
// of the result table.
#include "common.h"

#include "db.h"
#include "functions.h"
#include "mirol.h"
#include "process.h"
#include "x11.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace bench;

namespace {

const char kReferenceTitle[] = "Tavlo bench reference";
const char kMinutesTitle[] = "Idő beállítása";

// What the run works with, and its count of failed checks.
struct Setup {
    std::string server, reference, workdir, log, dbFile;
    const std::string serverTitle = MainWindowTitle().utf8_string();
    bool quick = false;
    int failures = 0;
    void fail(const char* what) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
};

// The X Damage extension's few calls, taken from the library at run time
// (GTK's X backend loads it anyway): nothing else needs its headers.
struct DamageCalls {
    using QueryExtension = Bool (*)(Display*, int*, int*);
    using Create = XID (*)(Display*, Drawable, int);
    QueryExtension queryExtension = nullptr;
    Create create = nullptr;
    // The library's XDamageNotifyEvent, up to its drawable.
    struct NotifyEvent {
        int type;
        unsigned long serial;
        Bool sendEvent;
        Display* display;
        Drawable drawable;
    };
    static constexpr int kReportNonEmpty = 3;

    static const DamageCalls& Get() {
        static const DamageCalls calls = [] {
            DamageCalls c;
            if (void* library = ::dlopen("libXdamage.so.1", RTLD_NOW)) {
                c.queryExtension =
                    reinterpret_cast<QueryExtension>(::dlsym(library, "XDamageQueryExtension"));
                c.create = reinterpret_cast<Create>(::dlsym(library, "XDamageCreate"));
            }
            return c;
        }();
        return calls;
    }
};

// A connection to a display that notes top-level windows as they are
// mapped, and when they are first painted: every top-level window made on
// the display gets a damage object, whose first report is the window's
// first paint (GTK leaves a window's background to its own drawing, so the
// mapping itself reports nothing).
class XConnection {
public:
    ~XConnection() { Close(); }
    // The display named `name`, or DISPLAY's.
    bool Open(const std::string& name = "") {
        Close();
        m_display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!m_display)
            return false;
        const DamageCalls& damage = DamageCalls::Get();
        int eventBase = 0, errorBase = 0;
        // XDamageNotify is the extension's first event.
        m_damageEvent = damage.queryExtension && damage.create &&
                                damage.queryExtension(m_display, &eventBase, &errorBase)
                            ? eventBase
                            : -1;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        return true;
    }
    void Close() {
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
        m_painted.clear();
    }
    Display* get() const { return m_display; }
    // Whether first paints can be seen (the display has the Damage extension).
    bool SeesPaints() const { return m_damageEvent >= 0; }
    // Forgets the events so far, so that a window of an earlier program
    // cannot be taken for the next one's.
    void Forget() {
        XSync(m_display, True);
        m_painted.clear();
    }

    // Waits until a window titled `title` is mapped after `since` and returns
    // when it was seen; a window that is already there counts as seen now.
    // Returns `since` after `timeoutMs` without one.
    Clock::time_point WaitMapped(const std::string& title, Clock::time_point since, int timeoutMs,
                                 Window* window = nullptr) {
        Window found = support::FindWindow(m_display, title);
        Clock::time_point at = Clock::now();
        Pump(
            since + std::chrono::milliseconds(timeoutMs),
            [&](const XEvent& event) {
                at = Clock::now();
                if (event.type == MapNotify &&
                    support::WindowTitle(m_display, event.xmap.window) == title)
                    found = event.xmap.window;
                return found != 0;
            },
            found != 0);
        if (window)
            *window = found;
        return found ? at : since;
    }

    // When `window`, mapped, was first painted (seen in the events so far or
    // waited for); `since` after `timeoutMs` without a paint, or when paints
    // cannot be seen.
    Clock::time_point WaitPainted(Window window, Clock::time_point since, int timeoutMs) {
        if (!SeesPaints())
            return since;
        Pump(
            since + std::chrono::milliseconds(timeoutMs),
            [&](const XEvent&) { return m_painted.count(window) != 0; },
            m_painted.count(window) != 0);
        const auto painted = m_painted.find(window);
        return painted == m_painted.end() ? since : painted->second;
    }

private:
    // Handles the display's events until `done` says so after one of them
    // (or `doneAlready`), or until `until`.
    template <class Done> void Pump(Clock::time_point until, Done done, bool doneAlready) {
        bool finished = doneAlready;
        while (!finished) {
            while (!finished && XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                Note(event);
                finished = done(event);
            }
            const double left = Ms(until - Clock::now());
            if (finished || left <= 0)
                break;
            pollfd p{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left) + 1);
        }
    }
    void Note(const XEvent& event) {
        if (!SeesPaints())
            return;
        if (event.type == CreateNotify) {
            DamageCalls::Get().create(m_display, event.xcreatewindow.window,
                                      DamageCalls::kReportNonEmpty);
            XFlush(m_display);
        } else if (event.type == m_damageEvent) {
            const auto& damaged = reinterpret_cast<const DamageCalls::NotifyEvent&>(event);
            m_painted.emplace(damaged.drawable, Clock::now());
        }
    }

    support::IgnoreXErrors m_ignore;
    Display* m_display = nullptr;
    int m_damageEvent = -1;
    std::map<Window, Clock::time_point> m_painted;
};

struct Launched {
    std::unique_ptr<support::Child> child;
    Clock::time_point started;
    pid_t pid() const { return child ? child->pid() : -1; }
};

// Starts `program` in `dir` with standard output and error appended to
// `log`, or standard output on a pipe (`outPipe`), and `env` in its
// environment.
Launched Launch(const std::string& program, const std::string& dir, const std::string& log,
                const std::vector<std::string>& args = {}, bool outPipe = false,
                const std::vector<std::string>& env = {}) {
    support::ChildOptions options;
    options.dir = dir;
    options.env = env;
    options.err = support::ChildOptions::Err::AppendFile;
    options.errFile = log;
    if (!outPipe)
        options.outFile = log;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    Launched l;
    l.started = Clock::now();
    l.child = std::make_unique<support::Child>(argv, options);
    return l;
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

// --- 4. Start-up: time to the mapped window and memory --------------------

// The server, the reference window (a frame, the same list, a status bar),
// and the reference window built with the server's whole layout (the two
// framed groups and the five buttons too): what the server's window costs
// the toolkit by itself, without a timer, a socket, a database or a catalog.
enum Program { kServer, kReference, kLayoutReference, kPrograms };
enum DisplayState { kFresh, kWarm };

struct StartFigures {
    // [program][display]
    std::vector<double> shown[kPrograms][2], rss[kPrograms][2], anon[kPrograms][2];
};

// An Xvfb of its own for one start, so that the program is the first one on
// its display. The run's display keeps its state between programs
// (-noreset), as an attendant's desktop does: GTK probes GLX at start-up and
// keeps the answer on the display, so only the first program on a display
// pays for the probe (and maps the GL libraries).
class FreshDisplay {
public:
    explicit FreshDisplay(const std::string& log) {
        // A number is ours once its lock file holds our Xvfb's process id
        // and it answers: the lock files are shared with other runs.
        for (int n = 90; n < 250 && m_name.empty(); ++n) {
            const std::string name = ":" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (::access(lock.c_str(), F_OK) == 0)
                continue;
            support::ChildOptions options;
            options.err = support::ChildOptions::Err::AppendFile;
            options.errFile = log;
            options.outFile = log;
            auto xvfb = std::make_unique<support::Child>(
                std::vector<std::string>{"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten",
                                         "tcp", "-noreset"},
                options);
            for (int i = 0; i < 200 && xvfb->wait(0) == -1; ++i) {
                if (LockHolder(lock) == xvfb->pid() && Answers(name)) {
                    m_name = name;
                    m_xvfb = std::move(xvfb);
                    break;
                }
                SleepMs(50);
            }
        }
    }
    ~FreshDisplay() {
        if (m_xvfb)
            m_xvfb->stop();
    }
    FreshDisplay(const FreshDisplay&) = delete;
    FreshDisplay& operator=(const FreshDisplay&) = delete;

    bool ok() const { return !m_name.empty(); }
    const std::string& name() const { return m_name; }

private:
    static pid_t LockHolder(const std::string& lock) {
        std::ifstream in(lock);
        long pid = 0;
        return in >> pid ? static_cast<pid_t>(pid) : -1;
    }
    static bool Answers(const std::string& name) {
        Display* display = XOpenDisplay(name.c_str());
        if (display)
            XCloseDisplay(display);
        return display != nullptr;
    }

    std::string m_name;
    std::unique_ptr<support::Child> m_xvfb;
};

// One start of `which` on `display` (connected to the display named
// `name`, or to DISPLAY's and open already when `name` is empty); its
// figures are kept when `keep`. The program is left running.
Launched StartOnce(Setup& s, XConnection& display, const std::string& name, Program which,
                   DisplayState state, bool keep, StartFigures& f) {
    std::vector<std::string> env;
    if (!name.empty())
        env.push_back("DISPLAY=" + name);
    std::vector<std::string> args;
    if (which == kLayoutReference)
        args.push_back("--layout");
    Launched l =
        Launch(which == kServer ? s.server : s.reference, s.workdir, s.log, args, false, env);
    if (!name.empty())
        display.Open(name); // after the start: the program is the display's first client
    const Clock::time_point at =
        display.WaitMapped(which == kServer ? s.serverTitle : kReferenceTitle, l.started, 20000);
    if (at == l.started)
        s.fail("a program under test showed no window within 20 s");
    SleepMs(1000);
    if (keep) {
        f.shown[which][state].push_back(Ms(at - l.started));
        f.rss[which][state].push_back(static_cast<double>(RssKiB(l.pid())));
        f.anon[which][state].push_back(static_cast<double>(RssAnonKiB(l.pid())));
    }
    return l;
}

// Each round starts each program on the run's display, which the programs
// before it have used (as every start after the first on an attendant's
// desktop), and in the first `freshRounds` rounds first on a display of its
// own, as the first program there. The programs take turns in an order that
// changes every round, so that none always follows the same one; the first
// round only warms the caches up.
StartFigures MeasureStarts(Setup& s, XConnection& display, int rounds, int freshRounds) {
    StartFigures f;
    display.Open();
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < kPrograms; ++turn) {
            const Program which = static_cast<Program>((turn + round) % kPrograms);
            if (round < freshRounds) {
                FreshDisplay fresh(s.log);
                if (!fresh.ok()) {
                    s.fail("cannot start an Xvfb of its own");
                    continue;
                }
                XConnection onFresh;
                Launched first = StartOnce(s, onFresh, fresh.name(), which, kFresh, round > 0, f);
                first.child->stop();
            }
            display.Forget();
            Launched later = StartOnce(s, display, "", which, kWarm, round > 0, f);
            later.child->stop();
        }
    }
    display.Close();
    return f;
}

// --- 4. Start-up alone: tavlo-bench-ext --starts ROUNDS ... ---------------

struct Quartiles {
    double q1 = 0, median = 0, q3 = 0;
};

Quartiles QuartilesOf(std::vector<double> samples) {
    Quartiles q;
    if (samples.empty())
        return q;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double fraction) {
        const double position = fraction * static_cast<double>(samples.size() - 1);
        const std::size_t below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, samples.size() - 1);
        return samples[below] +
               (position - static_cast<double>(below)) * (samples[above] - samples[below]);
    };
    q.q1 = at(0.25);
    q.median = at(0.5);
    q.q3 = at(0.75);
    return q;
}

std::string FmtQuartiles(const Quartiles& q, const char* unit) {
    return Fmt(q.median) + unit + " (" + Fmt(q.q1) + "–" + Fmt(q.q3) + ")";
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " / " + five;
}

// One program of the start-up comparison.
struct StartProgram {
    std::string label, path;
    std::vector<std::string> args;
    std::string title;
    std::vector<double> mapped, painted;
};

// The server, the two references and any other builds of the server, each
// started in turn on the run's display (a later start) and ended once its
// window is painted; the order rotates every round, and the first round only
// warms the caches up. Prints each program's times to the mapped and to the
// painted window, medians and quartiles, and the server's ratios to the
// references, round by round (the programs of one round ran under much the
// same load) and their medians. Returns the count of failures.
int CompareStarts(Setup& s, int rounds, const std::vector<std::string>& others) {
    std::vector<StartProgram> programs{
        {"server", s.server, {}, s.serverTitle, {}, {}},
        {"reference", s.reference, {}, kReferenceTitle, {}, {}},
        {"reference --layout", s.reference, {"--layout"}, kReferenceTitle, {}, {}}};
    for (const std::string& other : others)
        programs.push_back({other, other, {}, s.serverTitle, {}, {}});
    XConnection display;
    display.Open();
    if (!display.SeesPaints())
        Note("the display has no Damage extension: no paint times");
    const std::string loadBefore = LoadAverage();
    for (int round = 0; round <= rounds; ++round) {
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            StartProgram& p = programs[(turn + static_cast<std::size_t>(round)) % programs.size()];
            display.Forget();
            Launched l = Launch(p.path, s.workdir, s.log, p.args);
            Window window = 0;
            const Clock::time_point mapped = display.WaitMapped(p.title, l.started, 20000, &window);
            const Clock::time_point painted =
                mapped == l.started ? l.started : display.WaitPainted(window, l.started, 5000);
            if (mapped == l.started)
                s.fail(("no window of " + p.label + " within 20 s").c_str());
            else if (round > 0) {
                p.mapped.push_back(Ms(mapped - l.started));
                if (painted != l.started)
                    p.painted.push_back(Ms(painted - l.started));
            }
            l.child->stop();
            SleepMs(200);
        }
    }
    display.Close();

    std::printf(
        "Start-up, %d rounds after one that warms up, %zu programs in turns (order rotating "
        "each round), later starts on one display; load average (1 / 5 min) %s before, "
        "%s after, %u cores\n\n",
        rounds, programs.size(), loadBefore.c_str(), LoadAverage().c_str(),
        std::thread::hardware_concurrency());
    std::printf("| Program | start → window mapped | start → window painted |\n|---|---|---|\n");
    for (const StartProgram& p : programs)
        std::printf("| %s | %s | %s |\n", p.label.c_str(),
                    FmtQuartiles(QuartilesOf(p.mapped), " ms").c_str(),
                    p.painted.empty() ? "—" : FmtQuartiles(QuartilesOf(p.painted), " ms").c_str());
    std::printf("\nMedians (quartiles). The ratios of a program to a reference, round by "
                "round:\n");
    auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            r.push_back(a[i] / b[i]);
        return r;
    };
    for (std::size_t which = 0; which < programs.size(); ++which) {
        if (which == 1 || which == 2)
            continue;
        for (std::size_t ref : {std::size_t{1}, std::size_t{2}}) {
            for (bool paint : {false, true}) {
                const std::vector<double>& a =
                    paint ? programs[which].painted : programs[which].mapped;
                const std::vector<double>& b = paint ? programs[ref].painted : programs[ref].mapped;
                if (a.size() != b.size() || a.empty())
                    continue;
                const std::vector<double> r = ratios(a, b);
                std::string each;
                for (double x : r)
                    each += (each.empty() ? "" : " ") + Fmt(x);
                std::printf("- %s / %s, %s: %s; median %s\n", programs[which].label.c_str(),
                            programs[ref].label.c_str(), paint ? "painted" : "mapped", each.c_str(),
                            FmtQuartiles(QuartilesOf(r), "×").c_str());
            }
        }
    }
    return s.failures;
}

// --- 4. Start-up with a long usage log ------------------------------------

// Whether the server started in `dir` knows machine 0 (127.0.0.1) as one
// with time: connected through the next tick, it is not told "199".
bool RestoresMachine0(Setup& s, XConnection& display, const std::string& dir) {
    Launched l = Launch(s.server, dir, s.log);
    display.WaitMapped(s.serverTitle, l.started, 20000);
    const int fd = ConnectFrom("127.0.0.1", 7000);
    std::size_t timeUps = 0;
    {
        Receiver rx({fd});
        SleepMs(3500);
        for (const Received& r : rx.Frames(0))
            timeUps += r.text == "199";
    }
    ::close(fd);
    l.child->stop();
    return fd >= 0 && timeUps == 0;
}

// The working directories of the long-log starts: an empty log, a long one
// of eight machines, and a long one of a room whose machine 7 was never used
// (whose newest row is looked for in vain).
enum LogKind { kEmptyLog, kLongLog, kUnusedMachine, kLogKinds };

struct LongLogFigures {
    long rows = 0;
    std::vector<double> shown[kLogKinds];
    // The first start on each log, which gives a long log its machine index
    // (an empty one has had it since the first server started on it).
    double first[kLogKinds] = {};
    bool restored[kLogKinds] = {};
};

// The server started in turn on each log, on a display that keeps its state
// (as every later start on an attendant's desktop); the first round only
// warms the caches up.
LongLogFigures MeasureLongLog(Setup& s, XConnection& display, int rounds) {
    LongLogFigures f;
    f.rows = s.quick ? 200000 : 1000000;
    const std::string dirs[kLogKinds] = {CopyWorkdir(s.workdir, "log-empty"),
                                         CopyWorkdir(s.workdir, "log-long"),
                                         CopyWorkdir(s.workdir, "log-unused")};
    for (int which : {kLongLog, kUnusedMachine}) {
        const std::string file = dirs[which] + "/tavlosettings.db";
        std::string error = FillLog(file, f.rows, which == kLongLog ? 8 : 7);
        // The servers started before have given the working directory's log
        // its machine index, which the copies inherit: without it, the long
        // logs are as an earlier version of the server left them.
        if (error.empty())
            error = support::Exec(file, "drop index if exists log_machine;");
        if (!error.empty()) {
            s.fail(("cannot fill the long log: " + error).c_str());
            return f;
        }
    }
    display.Open();
    for (int round = 0; round < rounds + 1; ++round) {
        for (int which = 0; which < kLogKinds; ++which) {
            display.Forget();
            Launched l = Launch(s.server, dirs[which], s.log);
            const Clock::time_point at = display.WaitMapped(s.serverTitle, l.started, 20000);
            if (at == l.started)
                s.fail("the server showed no window within 20 s");
            else if (round > 0)
                f.shown[which].push_back(Ms(at - l.started));
            else
                f.first[which] = Ms(at - l.started);
            l.child->stop();
        }
    }
    for (int which = 0; which < kLogKinds; ++which)
        f.restored[which] = RestoresMachine0(s, display, dirs[which]);
    if (f.restored[kEmptyLog] || !f.restored[kLongLog] || !f.restored[kUnusedMachine])
        s.fail("the long logs' running grants were not restored (or the empty log's were)");
    display.Close();
    return f;
}

// --- 4. Idle CPU: both programs side by side, nothing to do ---------------

struct IdleFigures {
    double cpuServer = 0, cpuReference = 0;
    long wakeServer = 0, wakeReference = 0;
    long rss = 0, anon = 0;
};

IdleFigures MeasureIdle(Setup& s, XConnection& display, const Launched& srv, int seconds) {
    IdleFigures f;
    Launched ref = Launch(s.reference, s.workdir, s.log);
    if (display.WaitMapped(kReferenceTitle, ref.started, 20000) == ref.started)
        s.fail("the reference showed no window");
    SleepMs(2000);
    const double cpuSrv0 = CpuSeconds(srv.pid()), cpuRef0 = CpuSeconds(ref.pid());
    const long ctxSrv0 = ContextSwitches(srv.pid()), ctxRef0 = ContextSwitches(ref.pid());
    SleepMs(seconds * 1000.0);
    f.cpuServer = CpuSeconds(srv.pid()) - cpuSrv0;
    f.cpuReference = CpuSeconds(ref.pid()) - cpuRef0;
    f.wakeServer = ContextSwitches(srv.pid()) - ctxSrv0;
    f.wakeReference = ContextSwitches(ref.pid()) - ctxRef0;
    f.rss = RssKiB(srv.pid());
    f.anon = RssAnonKiB(srv.pid());
    ref.child->stop();
    return f;
}

// --- 1. Tick fan-out to eight clients without time ------------------------

struct TickFigures {
    FanOut fan;          // by the kernel's receive time stamps
    FanOut fanByReader;  // by when our reading thread had each frame
    Summary timerPeriod; // the reference's bare toolkit timer
    std::size_t other = 0;
    double cpu = 0, wall = 0;
    long rss = 0, anon = 0;
};

// Waits until every connection of `rx` has `ticks` frames (or the time is
// up) and takes each client's receipts of "199".
TickFigures CollectTicks(Setup& s, Receiver& rx, std::size_t clients, int ticks,
                         Clock::time_point until) {
    auto enough = [&] {
        for (std::size_t i = 0; i <= clients; ++i)
            if (rx.FrameCount(i) < static_cast<std::size_t>(ticks))
                return false;
        return true;
    };
    while (!enough() && Clock::now() < until)
        SleepMs(20);
    TickFigures f;
    std::vector<std::vector<Clock::time_point>> kernel(clients), reader(clients);
    for (std::size_t slot = 0; slot < clients; ++slot) {
        for (const Received& r : rx.Frames(slot)) {
            if (r.text == "199") {
                kernel[slot].push_back(r.kernelAt);
                reader[slot].push_back(r.at);
            } else {
                ++f.other;
            }
        }
        if (rx.Broken(slot))
            s.fail("a client's connection broke");
    }
    f.fan = AnalyseTicks(kernel);
    f.fanByReader = AnalyseTicks(reader);
    std::vector<std::vector<Clock::time_point>> timer(1);
    for (const Received& r : rx.Frames(clients))
        timer[0].push_back(r.at);
    f.timerPeriod = AnalyseTicks(timer).period;
    return f;
}

// Beside the server, the reference program runs a bare 3-second toolkit
// timer that writes the same 20-byte frame into a pipe on every expiry
// (`timer` is its output, the receiver's last connection).
TickFigures MeasureTicks(Setup& s, const Launched& srv, Receiver& rx, std::size_t clients,
                         int ticks) {
    const double cpu0 = CpuSeconds(srv.pid());
    const Clock::time_point start = Clock::now();
    TickFigures f =
        CollectTicks(s, rx, clients, ticks, start + std::chrono::seconds(3 * (ticks + 3)));
    f.wall = MsSince(start) / 1000.0;
    f.cpu = CpuSeconds(srv.pid()) - cpu0;
    f.rss = RssKiB(srv.pid());
    f.anon = RssAnonKiB(srv.pid());
    if (f.fan.ticks < ticks || f.fan.incomplete > 0 || f.other > 0) {
        std::fprintf(stderr, "tick fan-out: %d whole ticks, %d incomplete, %zu other frames\n",
                     f.fan.ticks, f.fan.incomplete, f.other);
        s.fail("tick fan-out");
    }
    return f;
}

// --- 5. Hand-out by keyboard on the real window ---------------------------

// How a typed answer is confirmed: Return in the entry (as an attendant
// types it), or Return after Tab moved the focus on. From the entry, one Tab
// reaches Cancel and the second OK.
enum Confirm { kInEntry, kOnOk, kOnCancel };

struct TypedHandOut {
    bool ok = false;
    std::string text;    // the "101…" that slot 0 received
    std::string granted; // the granted seconds of the new row
    double toClient = 0, toRow = 0;
};

// Opens the minutes dialog with the start button's mnemonic on the main
// window (row 0 is selected from start-up on, slot 0 connected), types
// `minutes` and confirms as `how` says.
TypedHandOut HandOutByKeys(Setup& s, XConnection& display, Window main, Receiver& rx, int minutes,
                           Confirm how) {
    TypedHandOut h;
    const long long lastId = MaxLogId(s.dbFile);
    const std::size_t framesBefore = rx.Frames(0).size();
    Focus(display.get(), main);
    const Clock::time_point pressed = Clock::now();
    Key(display.get(), XK_i, {XK_Alt_L});
    Window dialog = 0;
    if (display.WaitMapped(kMinutesTitle, pressed, 3000, &dialog) == pressed)
        return h;
    Focus(display.get(), dialog);
    Key(display.get(), XK_a, {XK_Control_L});
    for (char c : std::to_string(minutes))
        Key(display.get(), XK_0 + (c - '0'));
    for (int tab = 0; tab < (how == kOnOk ? 2 : how == kOnCancel ? 1 : 0); ++tab)
        Key(display.get(), XK_Tab);
    SleepMs(100);
    std::future<Clock::time_point> visible =
        std::async(std::launch::async, [&] { return WaitRowVisible(s.dbFile, lastId, 5000); });
    SleepMs(50);
    const Clock::time_point confirmed = Clock::now();
    Key(display.get(), XK_Return);
    Clock::time_point clientAt{};
    for (int wait = 0; wait < 2500 && clientAt == Clock::time_point{}; ++wait) {
        const std::vector<Received> frames = rx.Frames(0);
        for (std::size_t k = framesBefore; k < frames.size(); ++k)
            if (frames[k].text.compare(0, 3, "101") == 0) {
                clientAt = frames[k].at;
                h.text = frames[k].text;
            }
        SleepMs(1);
    }
    const Clock::time_point rowAt = visible.get();
    h.granted = support::Db(s.dbFile, support::Db::Open::ReadOnly)
                    .scalar("select granted from log where id > " + std::to_string(lastId));
    h.ok = clientAt != Clock::time_point{} && rowAt != Clock::time_point{};
    h.toClient = Ms(clientAt - confirmed);
    h.toRow = Ms(rowAt - confirmed);
    SleepMs(300);
    return h;
}

struct HandOutFigures {
    std::vector<double> toClient[2], toRow[2]; // [kInEntry, kOnOk]
    std::string oneTab;                        // what Return after one Tab did
};

// Every other hand-out confirms in the entry; the others on the OK button.
// Each is checked by what the client and the log received: the minutes
// typed, not the 0 minutes of Cancel. One more, after a single Tab, shows
// where that Tab lands.
HandOutFigures MeasureHandOuts(Setup& s, XConnection& display, Window main, Receiver& rx,
                               int count) {
    HandOutFigures f;
    for (int i = 0; i < count; ++i) {
        const int minutes = 30 + i;
        const Confirm how = i % 2 ? kOnOk : kInEntry;
        const TypedHandOut h = HandOutByKeys(s, display, main, rx, minutes, how);
        if (!h.ok || h.text != "101" + std::to_string(minutes * 60 * 1000) ||
            h.granted != std::to_string(minutes * 60)) {
            std::fprintf(stderr,
                         "typed hand-out of %d minutes: client got \"%s\", row granted %s\n",
                         minutes, h.text.c_str(), h.granted.c_str());
            s.fail("a typed hand-out did not hand out the minutes typed");
            continue;
        }
        f.toClient[how].push_back(h.toClient);
        f.toRow[how].push_back(h.toRow);
    }
    if (count > 0) {
        const TypedHandOut h = HandOutByKeys(s, display, main, rx, 45, kOnCancel);
        f.oneTab = h.text == "1010" && h.granted == "0"
                       ? "Cancel: \"1010\" sent, row of 0 s"
                       : "\"" + h.text + "\" sent, row of " + h.granted + " s";
    }
    return f;
}

struct Served {
    IdleFigures idle;
    TickFigures ticks;
    HandOutFigures handOut;
    Summary insert; // the plain insert beside the hand-outs
    bool typing = false;
};

// One server in the working directory: idle beside the reference program,
// then eight clients and its ticks, then hand-outs typed into its window.
Served MeasureServing(Setup& s, XConnection& display, int idleSeconds, int ticks) {
    Served f;
    Note("idle: %d s", idleSeconds);
    Launched srv = Launch(s.server, s.workdir, s.log);
    display.Open();
    if (display.WaitMapped(s.serverTitle, srv.started, 20000) == srv.started)
        s.fail("the server showed no window");
    f.idle = MeasureIdle(s, display, srv, idleSeconds);

    Note("tick fan-out: 8 clients, %d ticks", ticks);
    std::vector<int> fds;
    for (int slot = 0; slot < 8; ++slot) {
        fds.push_back(ConnectFrom("127.0.0." + std::to_string(slot + 1), 7000));
        if (fds.back() < 0)
            s.fail("a client cannot connect");
    }
    Launched ticker = Launch(s.reference, s.workdir, s.log, {"--tick"}, true);
    fds.push_back(ticker.child->outFd());
    Receiver rx(fds);
    f.ticks = MeasureTicks(s, srv, rx, 8, ticks);
    ticker.child->stop();

    // Keys are sent only to a display of the run's own (TAVLO_BENCH_TYPE=1),
    // never into somebody's desktop session.
    const char* type = std::getenv("TAVLO_BENCH_TYPE");
    f.typing = type && std::strcmp(type, "1") == 0;
    const int handOuts = f.typing ? (s.quick ? 4 : 8) : 0;
    Note("hand-out by keyboard: %d times", handOuts);
    Window mainWindow = 0;
    display.WaitMapped(s.serverTitle, Clock::now(), 1000, &mainWindow);
    if (!mainWindow && f.typing)
        s.fail("the server's window is not found");
    f.handOut = MeasureHandOuts(s, display, mainWindow, rx, mainWindow ? handOuts : 0);
    f.insert = PlainInserts(s.workdir + "/bench-reference.db", 7);
    display.Close();
    for (int slot = 0; slot < 8; ++slot)
        if (fds[slot] >= 0)
            ::close(fds[slot]);
    srv.child->stop();
    return f;
}

// --- The table rows ---------------------------------------------------------

void PrintTickRows(const TickFigures& t, const IdleFigures& idle, int idleSeconds,
                   const Summary& echo) {
    const std::string b1 = "1 Tick fan-out, 8 clients (real server)";
    Row(b1,
        "spread first → last client per tick, kernel receive time stamps, median / worst (" +
            std::to_string(t.fan.ticks) + " ticks)",
        FmtPair(t.fan.spread), "loopback echo of a 20-byte frame, median / worst", FmtPair(echo));
    Row(b1, "the same per write to a client (spread / 7), median",
        Fmt(t.fan.spread.median * 1000 / 7) + " µs",
        "spread as our reading thread saw it (its own loop), median / worst",
        FmtPair(t.fanByReader.spread));
    Row(b1, "tick period, median / worst", FmtPeriod(t.fan.period),
        "bare 3000 ms toolkit timer in the reference program", FmtPeriod(t.timerPeriod));
    Row(b1, "server CPU while serving 8 clients",
        Fmt(t.cpu) + " s in " + Fmt(t.wall) + " s (" + Percent(t.cpu, t.wall) + ")",
        "server idle, no client (below)", Percent(idle.cpuServer, idleSeconds));
    Row(b1, "server RSS (anonymous) after the ticks",
        MiB(static_cast<double>(t.rss)) + " (" + MiB(static_cast<double>(t.anon)) + ")",
        "server after the idle run",
        MiB(static_cast<double>(idle.rss)) + " (" + MiB(static_cast<double>(idle.anon)) + ")");
}

void PrintStartRows(const StartFigures& f, const LongLogFigures& longLog) {
    const std::string b4 = "4 Footprint (real server)";
    const char* when[2] = {"first program on a display of its own (GTK probes OpenGL)",
                           "later start, display already probed (an attendant's desktop)"};
    for (int state : {kFresh, kWarm}) {
        const std::string runs =
            ", median / worst (" + std::to_string(f.shown[kServer][state].size()) + " starts)";
        Row(b4, std::string("start → window mapped, ") + when[state] + runs,
            FmtPair(Summarize(f.shown[kServer][state])), "reference window program",
            FmtPair(Summarize(f.shown[kReference][state])));
        Row(b4, std::string("the same, beside the reference built with the server's layout"),
            FmtPair(Summarize(f.shown[kServer][state])),
            "reference window with the server's groups and buttons",
            FmtPair(Summarize(f.shown[kLayoutReference][state])));
        const double server = Summarize(f.shown[kServer][state]).median;
        Row(b4, std::string("ratio of the medians, ") + when[state],
            Fmt(server / Summarize(f.shown[kReference][state]).median) + "× / " +
                Fmt(server / Summarize(f.shown[kLayoutReference][state]).median) + "×",
            "reference window program / with the server's layout", "1×");
        Row(b4, std::string("RSS (anonymous) 1 s after start-up, ") + when[state] + ", median",
            MiB(Summarize(f.rss[kServer][state]).median) + " (" +
                MiB(Summarize(f.anon[kServer][state]).median) + ")",
            "reference window program",
            MiB(Summarize(f.rss[kReference][state]).median) + " (" +
                MiB(Summarize(f.anon[kReference][state]).median) + ")");
    }
    const Summary empty = Summarize(longLog.shown[kEmptyLog]);
    const Summary full = Summarize(longLog.shown[kLongLog]);
    const Summary unused = Summarize(longLog.shown[kUnusedMachine]);
    const std::string rows = std::to_string(longLog.rows);
    const std::string runs = " (" + std::to_string(full.count) + " starts each, later starts)";
    Row(b4, "start → window mapped, usage log of " + rows + " rows" + runs, FmtPair(full),
        "same, empty usage log", FmtPair(empty));
    Row(b4, "start → window mapped, usage log of " + rows + " rows, machine 7 never used" + runs,
        FmtPair(unused), "same, empty usage log", FmtPair(empty));
    Row(b4, "difference of the medians, long log − empty log / machine never used − empty log",
        Fmt(full.median - empty.median) + " / " + Fmt(unused.median - empty.median) + " ms",
        "allowed", "50 ms");
    Row(b4,
        "first start on each long log written without the machine index, which makes it (once), "
        "long log / machine never used",
        Fmt(longLog.first[kLongLog]) + " / " + Fmt(longLog.first[kUnusedMachine]) + " ms",
        "first start on the empty log", Fmt(longLog.first[kEmptyLog]) + " ms");
    Row(b4,
        "machine 0 after start-up, long log / machine never used / empty log (its \"199\" at the "
        "first tick)",
        std::string(longLog.restored[kLongLog] ? "restored, running" : "NOT restored") + " / " +
            (longLog.restored[kUnusedMachine] ? "restored, running" : "NOT restored") + " / " +
            (longLog.restored[kEmptyLog] ? "restored" : "no time, told \"199\""),
        "the log's latest row for machine 0", "runs for two more hours / none");
}

void PrintIdleRows(const IdleFigures& idle, int seconds) {
    const std::string b4 = "4 Footprint (real server)";
    Row(b4, "CPU idle for " + std::to_string(seconds) + " s (no client)",
        Fmt(idle.cpuServer) + " s (" + Percent(idle.cpuServer, seconds) + ")",
        "reference window program",
        Fmt(idle.cpuReference) + " s (" + Percent(idle.cpuReference, seconds) + ")");
    Row(b4, "GUI-thread context switches per second, idle",
        Fmt(static_cast<double>(idle.wakeServer) / seconds), "reference window program",
        Fmt(static_cast<double>(idle.wakeReference) / seconds));
}

void PrintHandOutRows(const HandOutFigures& h, bool typing, const Summary& echo,
                      const Summary& insert) {
    const std::string b5 = "5 Hand-out (real server, keys through XTest)";
    if (!typing) {
        Row(b5, "typed hand-outs", "skipped: not on the run's own Xvfb display", "—", "—");
        return;
    }
    const char* how[2] = {"Return in the minutes entry",
                          "Return on the OK button (two Tabs from the entry)"};
    for (int k = 0; k < 2; ++k) {
        Row(b5,
            std::string(how[k]) +
                " → client receives \"101…\" with the minutes typed, "
                "median / worst (" +
                std::to_string(h.toClient[k].size()) + " hand-outs)",
            FmtPair(Summarize(h.toClient[k])), "loopback echo of a 20-byte frame", FmtPair(echo));
        Row(b5, std::string(how[k]) + " → row visible to another connection",
            FmtPair(Summarize(h.toRow[k])), "plain sqlite3 insert, committed", FmtPair(insert));
    }
    Row(b5, "Return after one Tab from the entry (where the focus is)", h.oneTab, "—", "—");
}

// Figures that the in-process benchmarks print as their references.
void ShareFigures(const TickFigures& t, const StartFigures& f) {
    const char* shared = std::getenv("TAVLO_BENCH_SHARED");
    std::FILE* out = shared ? std::fopen(shared, "w") : nullptr;
    if (!out)
        return;
    std::fprintf(out, "spread=%s\nperiod=%s\nrss=%s\n", FmtPair(t.fan.spread).c_str(),
                 FmtPeriod(t.fan.period).c_str(),
                 MiB(Summarize(f.rss[kServer][kFresh]).median).c_str());
    std::fclose(out);
}

std::string FullPath(const char* path) {
    char* full = ::realpath(path, nullptr);
    const std::string result = full ? full : path;
    std::free(full);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // --starts ROUNDS: the start-up comparison alone, with any other builds
    // of the server beside it.
    const bool startsOnly = argc >= 3 && std::strcmp(argv[1], "--starts") == 0;
    const int first = startsOnly ? 3 : 1;
    const int startsRounds = startsOnly ? std::atoi(argv[2]) : 0;
    if (startsOnly ? argc < first + 3 || startsRounds < 1 : argc != 4) {
        std::fprintf(stderr, "usage: tavlo-bench-ext SERVER REFERENCE WORKDIR\n"
                             "       tavlo-bench-ext --starts ROUNDS SERVER REFERENCE WORKDIR "
                             "[OTHER-SERVER...]\n");
        return 2;
    }
    // The programs start in the working directory: their paths are absolute.
    Setup s;
    s.server = FullPath(argv[first]);
    s.reference = FullPath(argv[first + 1]);
    s.workdir = FullPath(argv[first + 2]);
    s.log = s.workdir + "/bench-programs.log";
    s.dbFile = s.workdir + "/tavlosettings.db";
    s.quick = Quick();
    const int idleSeconds = s.quick ? 10 : 60;
    const int ticks = s.quick ? 5 : 20;
    // The first round only warms caches up. A start on a display of its own
    // needs an Xvfb of its own: fewer of those.
    const int startRounds = s.quick ? 3 : 16;
    const int freshRounds = s.quick ? 2 : 4;

    XConnection display;
    if (!display.Open()) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    display.Close();
    if (startsOnly) {
        std::vector<std::string> others;
        for (int i = first + 3; i < argc; ++i)
            others.push_back(FullPath(argv[i]));
        return CompareStarts(s, startsRounds, others) ? 1 : 0;
    }
    ::alarm(s.quick ? 300 : 600); // whatever happens, the run ends

    Note("loopback echo reference");
    const Summary echo = EchoRoundTrip(2000);
    Note("start-up: %d rounds of the server and the two references (%d on a display of their own)",
         startRounds, freshRounds);
    const StartFigures starts = MeasureStarts(s, display, startRounds, freshRounds);
    Note("start-up with a long usage log");
    const LongLogFigures longLog = MeasureLongLog(s, display, s.quick ? 3 : 11);

    const Served served = MeasureServing(s, display, idleSeconds, ticks);

    ShareFigures(served.ticks, starts);
    PrintTickRows(served.ticks, served.idle, idleSeconds, echo);
    PrintStartRows(starts, longLog);
    PrintIdleRows(served.idle, idleSeconds);
    PrintHandOutRows(served.handOut, served.typing, echo, served.insert);
    if (s.failures)
        std::fprintf(stderr, "tavlo-bench-ext: %d failure(s)\n", s.failures);
    return s.failures ? 1 : 0;
}
