// tavlo-stationd: the station's system service, which owns the client PC's
// time. It wires the parts together on one loop: the link brings the
// server's messages, the session says what they and the passing time mean
// (counted on CLOCK_BOOTTIME, the running grant kept on disk across a
// restart of the service), the seat says who is at the PC, and the windows
// process, which the room user cannot signal, shows it on that session's
// display. The service itself has no window and links nothing of the
// toolkit.
//
// The lock is the first state and the one to fall back to: whatever is in
// doubt keeps the PC locked. When the lock cannot be kept in a session while
// the PC has no time (the windows ended again and again, no access to the
// display, another program holding the keyboard: ExposureAccount says when
// that is too long), or the session is one that no program can lock (a
// Wayland session), the session is ended through logind, and the display
// manager starts a fresh one, locked from its start.
//
// Every change of state is one line on standard error (the journal under
// systemd), with the moment on CLOCK_BOOTTIME.

#include "clock.h"
#include "exposure.h"
#include "loop.h"
#include "seat.h"
#include "link.h"
#include "session.h"
#include "settings.h"
#include "stationlog.h"
#include "texts.h"
#include "windowsmsg.h"
#include "windowsproc.h"
#include "xauthority.h"

#include <systemd/sd-daemon.h>

#include <fcntl.h>
#include <sys/file.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace station {

namespace {

constexpr char kDefaultWindowsUser[] = "_tavlo-station";
constexpr char kDefaultStateDir[] = "/var/lib/tavlo-station";
// How often logind is tried again when the system bus cannot be reached.
constexpr Millis kSeatRetryMs = 1000;
// A session whose end was asked for and that is still there is asked
// again after this long.
constexpr Millis kEndAgainMs = 5000;
// How often systemd hears that the loop runs (the unit's WatchdogSec= is
// several times this).
constexpr Millis kWatchdogMs = 5000;

void WriteLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The folder of the kept grant: the command line's, systemd's
// STATE_DIRECTORY (the unit's StateDirectory=), else the package's.
std::string StateDir(const CommandLine& commandLine) {
    if (!commandLine.stateDir.empty())
        return commandLine.stateDir;
    const char* state = std::getenv("STATE_DIRECTORY");
    if (state && *state)
        return std::string(state).substr(0, std::string(state).find(':'));
    return kDefaultStateDir;
}

// One service keeps a PC's time: a second one (started by hand beside the
// unit's) would fight the first over the display's keyboard, and the
// session would be ended for a lock that is not whole. Each holds the lock
// of its state folder for as long as it runs. -1 when another holds it, with
// the reason in `*problem`; a folder that cannot hold a lock file does not
// stop the service (the PC is locked all the same, the grant store says
// what is wrong with the folder), and gives -2.
int HoldStateDir(const std::string& dir, std::string* problem) {
    const std::string path = dir + "/lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -2;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    if (!held)
        return -2;
    *problem = "ezen a gépen már fut egy tavlo-stationd (" + path + "); ez a példány kilép";
    return -1;
}

} // namespace

class Service {
public:
    Service(Loop& loop, const CommandLine& commandLine);
    ~Service();

private:
    // What the active session is to the service.
    enum class Kind {
        None,      // no session, or not the room's (a greeter, remote, a text console)
        X11,       // a local X11 session: locked by the windows process
        Unlockable // a local graphical session that no program can lock
    };

    void Log(const std::string& line) { m_log.Write(BootMillis(), line); }
    void OpenSeat();
    void LookAtSeat();
    void Apply();
    ShowMessage CurrentShow() const;
    void OnMessage(const std::string& text);
    void Evaluate();
    std::string WhyNotWhole() const;
    void EndSession(const std::string& why);

    Loop& m_loop;
    StationLog m_log{WriteLine};
    Session m_session;
    Settings m_settings;
    std::string m_settingsProblem;
    GrantStore m_grants;
    std::unique_ptr<Link> m_link;
    std::unique_ptr<Seat> m_seat;
    std::unique_ptr<WindowsProcess> m_windows;
    std::string m_windowsProblem;
    ExposureAccount m_exposure;

    bool m_hasActive = false;
    SeatSession m_active;
    Kind m_kind = Kind::None;
    std::string m_kindWhy;      // why the session cannot be locked
    std::string m_lastSeatNote; // the last word about the seat, said once
    std::string m_activeSaid;   // the active session, as last said
    bool m_wasLocked = true;
    bool m_open = false; // the lock was needed and not whole at the last look

    std::string m_endedSession;
    Millis m_endedAt = 0;
    Loop::Id m_moment = 0, m_exposureTimer = 0, m_seatRetry = 0;
};

Service::Service(Loop& loop, const CommandLine& commandLine)
    : m_loop(loop), m_grants(StateDir(commandLine), BootId()) {
    m_settings = LoadSettings(commandLine, &m_settingsProblem);
    Log("indul: a futó idő megőrzése: " + m_grants.Path());

    // A grant kept by the service before a restart runs on.
    std::string why;
    const Millis now = BootMillis();
    const Millis kept = m_grants.Left(now, &why);
    if (kept > 0) {
        m_session.Resume(kept, now);
        Log("a megőrzött idő fut tovább, hátralévő idő: " + FormatTimeLeft(kept));
    } else if (!why.empty()) {
        Log("nincs megőrzött idő: " + why);
    }

    WindowsUser user;
    const std::string windowsUser =
        commandLine.windowsUser.empty() ? kDefaultWindowsUser : commandLine.windowsUser;
    const std::string windowsProgram =
        commandLine.windowsProgram.empty() ? TAVLO_WINDOWS_PROGRAM : commandLine.windowsProgram;
    if (!FindWindowsUser(windowsUser, &user, &m_windowsProblem)) {
        m_windowsProblem = "az ablakok felhasználója nem található: " + m_windowsProblem;
    } else if (geteuid() != 0 && user.uid != geteuid()) {
        m_windowsProblem =
            "más felhasználóként (" + user.name + ") csak rootként indíthatók az ablakok";
    } else {
        WindowsProcess::Events events;
        events.changed = [this] { Evaluate(); };
        events.log = [this](const std::string& line) { Log(line); };
        m_windows = std::make_unique<WindowsProcess>(loop, windowsProgram, user, events);
    }
    if (!m_windowsProblem.empty())
        Log(m_windowsProblem + "; zárolni nem tud, idő nélkül a munkamenetet befejezi");

    if (!m_settingsProblem.empty()) {
        Log("beállítási hiba: " + m_settingsProblem);
    } else {
        Link::Handlers handlers;
        handlers.connected = [this] {
            m_session.Connected();
            Log("kapcsolódva a szerverhez: " + m_link->Where());
            Apply();
        };
        handlers.disconnected = [this](const std::string& why) {
            m_session.Disconnected();
            // A server that cannot be reached says so every few seconds; the
            // log counts the repeats.
            Log("nincs kapcsolat a szerverrel (" + m_link->Where() + "): " + why);
            Apply();
        };
        handlers.message = [this](const std::string& text) { OnMessage(text); };
        m_link = std::make_unique<Link>(loop, m_settings, handlers);
    }
    m_exposure.Begin(now);
    if (m_session.Locked())
        Log(std::string("zárolva: ") + LockCauseText(m_session.Cause()));
    m_wasLocked = m_session.Locked();
    OpenSeat();
    Apply();
    if (m_link)
        m_link->Start();
}

Service::~Service() {
    m_loop.Cancel(m_moment);
    m_loop.Cancel(m_exposureTimer);
    m_loop.Cancel(m_seatRetry);
    m_link.reset();
    m_windows.reset();
    m_seat.reset();
    Log("leáll");
    m_log.Flush();
}

void Service::OpenSeat() {
    m_seatRetry = 0;
    std::string problem;
    m_seat = OpenLogindSeat(
        m_loop, [this] { LookAtSeat(); }, &problem);
    if (!m_seat) {
        if (problem != m_lastSeatNote)
            Log("a logind nem érhető el: " + problem + "; újrapróbálom");
        m_lastSeatNote = problem;
        m_seatRetry = m_loop.After(kSeatRetryMs, [this] { OpenSeat(); });
        return;
    }
    LookAtSeat();
}

void Service::LookAtSeat() {
    SeatSession session;
    std::string problem;
    const bool has = m_seat && m_seat->Active(&session, &problem);
    const Millis now = BootMillis();
    if (!has && !problem.empty()) {
        // logind cannot be asked (the bus restarting): what is shown stays
        // as it is until it can, rather than leaving the screen open.
        if (problem != m_lastSeatNote)
            Log(problem);
        m_lastSeatNote = problem;
        return;
    }
    m_lastSeatNote.clear();
    if (!has) {
        if (m_hasActive)
            Log("nincs aktív munkamenet a gépen");
        m_hasActive = false;
        m_kind = Kind::None;
        if (m_windows)
            m_windows->Stop();
        Evaluate();
        return;
    }
    // Said again when what is known of it changes too (logind lets a
    // session's type and display be set after it has begun).
    const std::string said = "aktív munkamenet: " + session.id + " (" + session.user + ", " +
                             session.type +
                             (session.display.empty() ? "" : ", " + session.display) + ", " +
                             session.sessionClass + (session.remote ? ", távoli" : "") + ")";
    if (!m_hasActive || said != m_activeSaid)
        Log(said);
    m_activeSaid = said;
    if (!m_hasActive || session.id != m_active.id)
        m_exposure.Begin(now);
    m_hasActive = true;
    m_active = session;

    // Only a local user's graphical session has a screen of this PC to lock.
    Kind kind = Kind::None;
    std::string why;
    WindowsTarget target;
    if (!session.remote && session.sessionClass == "user") {
        if (session.type == "wayland" || session.type == "mir") {
            kind = Kind::Unlockable;
            why = "a(z) " + session.type +
                  " munkamenetben egy program sem foglalhatja le a billentyűzetet";
        } else if (session.type == "x11" || !session.display.empty()) {
            kind = Kind::X11;
            target.session = session.id;
            target.display = session.display;
            if (target.display.empty())
                target.display = FindSessionDisplay(session.id);
            std::string problem;
            if (target.display.empty()) {
                why = "a munkamenet képernyője még nem ismert";
            } else if (!FindXServer(target.display, &target.server, &problem) ||
                       !XServerTrusted(target.server, session.uid, session.id, &problem)) {
                why = problem;
                target.display.clear();
            }
        }
    }
    m_kind = kind;
    if (why != m_kindWhy && !why.empty())
        Log(why);
    m_kindWhy = why;
    if (m_windows) {
        if (kind == Kind::X11 && !target.display.empty())
            m_windows->Run(target);
        else
            m_windows->Stop();
    }
    Evaluate();
}

ShowMessage Service::CurrentShow() const {
    ShowMessage show;
    const Millis now = BootMillis();
    show.locked = m_session.Locked();
    show.machine = m_settings.name;
    show.notice = m_session.Notice();
    if (!m_settingsProblem.empty()) {
        show.connection = "Nincs kapcsolat a szerverrel.";
        show.problem = "Beállítási hiba: " + CleanText(m_settingsProblem, kMaxTextChars);
    } else {
        show.connection = m_session.ConnectionText() + " (" + m_link->Where() + ")";
    }
    if (!show.locked) {
        const Millis left = m_session.Left(now);
        show.left = FormatTimeLeft(left);
        show.user = m_session.User();
        show.urgency = left <= kLastWarning ? 2 : left <= kFirstWarning ? 1 : 0;
    }
    return show;
}

void Service::Apply() {
    const Millis now = BootMillis();
    const Millis warning = m_session.Advance(now);
    const bool locked = m_session.Locked();
    m_loop.Cancel(m_moment);
    m_moment = 0;
    if (locked != m_wasLocked) {
        if (locked) {
            Log(std::string("zárolva: ") + LockCauseText(m_session.Cause()));
            std::string problem;
            if (!m_grants.Forget(&problem))
                Log("a megőrzött idő nem törölhető: " + problem);
        } else {
            Log("feloldva, hátralévő idő: " + FormatTimeLeft(m_session.Left(now)));
        }
        m_wasLocked = locked;
    }
    if (!locked)
        m_moment = m_loop.After(m_session.NextMoment(now), [this] {
            m_moment = 0;
            Apply();
        });
    if (m_windows)
        m_windows->Show(CurrentShow());
    if (warning != 0) {
        const std::string left = FormatTimeLeft(m_session.Left(now));
        NoticeMessage notice;
        notice.warning = true;
        notice.heading = WarningText(m_session.Left(now));
        notice.text = kWarningAdvice;
        if (m_windows)
            m_windows->Notice(notice);
        Log("figyelmeztetés, hátralévő idő: " + left);
    }
    Evaluate();
}

void Service::OnMessage(const std::string& text) {
    const Millis now = BootMillis();
    Log("üzenet: " + text);
    const Received received = m_session.Receive(text, now);
    if (received == Received::Start) {
        // The grant as the server gave it, kept for a restart of the service.
        std::string problem;
        if (!m_grants.Keep(now, m_session.Left(now), &problem))
            Log("a futó idő nem őrizhető meg: " + problem);
    }
    Apply();
    // An empty text (the attendant cancelled the message) shows nothing.
    if (received == Received::Text && !m_session.Locked() && !m_session.Text().empty() &&
        m_windows) {
        NoticeMessage notice;
        notice.warning = false;
        notice.heading = "Üzenet a pulttól";
        notice.text = m_session.Text();
        m_windows->Notice(notice);
    }
}

std::string Service::WhyNotWhole() const {
    if (!m_kindWhy.empty())
        return m_kindWhy;
    if (!m_windows)
        return m_windowsProblem;
    if (m_windows->Pid() == 0)
        return "az ablakfolyamat újra meg újra leállt, vagy nem éri el a képernyőt";
    const StateMessage& state = m_windows->State();
    if (!state.problem.empty())
        return state.problem;
    if (!state.lockShown)
        return "a zárolóablak nem látszik";
    return "az ablakfolyamat nem válaszol";
}

void Service::Evaluate() {
    m_loop.Cancel(m_exposureTimer);
    m_exposureTimer = 0;
    const Millis now = BootMillis();
    const bool needed = m_kind != Kind::None && m_session.Locked();
    if (needed && m_kind == Kind::Unlockable) {
        EndSession(m_kindWhy);
        return;
    }
    const bool whole = m_kind == Kind::X11 && m_windows && m_windows->Whole();
    // Each moment the lock becomes whole, or stops being so, while the PC
    // has no time: when the desktop showed, to the millisecond.
    const bool open = needed && !whole;
    if (needed && open != m_open)
        Log(open ? "a zárolás nem teljes: " + WhyNotWhole()
                 : "a zárolás teljes: a képernyő takarva, a billentyűzet és az egér lefoglalva");
    m_open = needed && open;
    m_exposure.Set(now, needed, whole);
    if (m_exposure.MustEnd(now)) {
        EndSession("a zárolás nem tartható fenn (" + std::to_string(m_exposure.Counted(now)) +
                   " ms nyitva): " + WhyNotWhole());
        return;
    }
    const Millis due = m_exposure.Due(now);
    if (due >= 0)
        m_exposureTimer = m_loop.After(due, [this] {
            m_exposureTimer = 0;
            Evaluate();
        });
}

void Service::EndSession(const std::string& why) {
    if (!m_hasActive)
        return;
    const Millis now = BootMillis();
    if (m_endedSession == m_active.id && now - m_endedAt < kEndAgainMs) {
        m_exposureTimer = m_loop.After(kEndAgainMs - (now - m_endedAt), [this] {
            m_exposureTimer = 0;
            Evaluate();
        });
        return;
    }
    m_endedSession = m_active.id;
    m_endedAt = now;
    std::string problem;
    if (m_seat && m_seat->Terminate(m_active.id, &problem))
        Log("a(z) " + m_active.id + " munkamenet (" + m_active.user + ") befejezve: " + why);
    else
        Log("a(z) " + m_active.id + " munkamenet nem fejezhető be (" +
            (m_seat ? problem : std::string("a logind nem érhető el")) + "); oka: " + why);
    m_exposureTimer = m_loop.After(kEndAgainMs, [this] {
        m_exposureTimer = 0;
        Evaluate();
    });
}

} // namespace station

int main(int argc, char** argv) {
    const station::CommandLine commandLine =
        station::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.help) {
        std::fputs(station::kUsage, stdout);
        return 0;
    }
    // A server that closes while a byte is being sent, or a windows process
    // that has just ended, must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    std::string problem;
    const int held = station::HoldStateDir(station::StateDir(commandLine), &problem);
    if (held == -1) {
        std::fprintf(stderr, "tavlo-stationd: %s\n", problem.c_str());
        return 1;
    }
    station::Loop loop;
    if (!loop.Ok()) {
        std::fprintf(stderr, "tavlo-stationd: nem indítható: %s\n", loop.Problem().c_str());
        return 1;
    }
    loop.OnSignal(SIGTERM, [&loop](const signalfd_siginfo&) { loop.Quit(0); });
    loop.OnSignal(SIGINT, [&loop](const signalfd_siginfo&) { loop.Quit(0); });
    auto service = std::make_unique<station::Service>(loop, commandLine);
    // systemd hears that the service is up, and then that its loop runs.
    sd_notify(0, "READY=1");
    std::function<void()> watchdog = [&] {
        sd_notify(0, "WATCHDOG=1");
        loop.After(station::kWatchdogMs, watchdog);
    };
    watchdog();
    const int code = loop.Run();
    sd_notify(0, "STOPPING=1");
    service.reset();
    if (held >= 0)
        close(held);
    return code < 0 ? 1 : code;
}
