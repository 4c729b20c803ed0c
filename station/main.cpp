// tavlo-station: the program on each client PC. The application object
// wires the parts together: the link brings the server's messages, the
// session says what they and the passing time mean, the screen watch says
// where the windows go, and the lock, the corner window and the notices
// show it. The lock is the first state and the one to fall back to.
//
// What locks the PC, and what does not:
// - It starts locked, and stays locked until the server gives it time.
// - A settings file (or command line) that is missing or wrong keeps it
//   locked until it is mended; the lock screen says what is wrong.
// - From the server: a "101" of 0 or less, a "102" and a "199" lock it, and
//   so does a "101" whose time is not a number the server sends (it cannot
//   be trusted to give time). An unknown code changes nothing.
// - The PC's own count reaching zero locks it.
// - What is in doubt about the connection does not lock it: a connection
//   lost or never made, and bytes that are not a message frame (or a frame
//   longer than any the server sends), which are dropped with their
//   connection. The station connects afresh a few seconds later, and a
//   running grant runs on on the PC's own count, as while the server is
//   away: such bytes cannot give any time, and a paying user is not cut off
//   because a frame was damaged on its way.
//
// Every change of state is also written to the log on standard error (see
// StationLog), with the moment on the monotonic clock, for whoever looks
// after the PC.

#include "grab.h"
#include "keeper.h"
#include "layout.h"
#include "link.h"
#include "lockwindow.h"
#include "noticewindow.h"
#include "screens.h"
#include "session.h"
#include "settings.h"
#include "stationlog.h"
#include "texts.h"
#include "timerwindow.h"
#include "xwindows.h"

#include "functions.h"
#include "translations.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace station {

namespace {

enum { ID_MOMENT = 401, ID_GRAB_RETRY };

// How often a grab held by another program is tried again.
constexpr int kGrabRetryMs = 200;

Millis Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void WriteLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string Describe(const ScreenShape& shape) {
    return std::to_string(shape.root.width) + "×" + std::to_string(shape.root.height) + ", " +
           std::to_string(shape.monitors.size()) + " monitor";
}

} // namespace

class Station : public wxEvtHandler {
public:
    explicit Station(const CommandLine& commandLine);
    ~Station() override;

private:
    void Log(const std::string& line) { m_log.Write(Now(), line); }
    // Shows what the session says at this moment.
    void Apply();
    void ShowLocked();
    void ShowRunning(Millis now, Millis warning);
    LockTexts CurrentLockTexts() const;
    std::vector<wxTopLevelWindow*> RunningWindows() const;
    ScreenShape ShapeNow();
    void OnScreenChanged();
    void OnMessage(const std::string& text);
    void OnMoment(wxTimerEvent& event);
    void OnGrabRetry(wxTimerEvent& event);

    StationLog m_log{WriteLine};
    Session m_session;
    Settings m_settings;
    std::string m_settingsProblem;
    Grab m_grab;
    ScreenWatch m_screens{[this] { OnScreenChanged(); }};
    ScreenShape m_shape;
    // The windows are the toolkit's, destroyed by it at the end.
    LockWindow* m_lock;
    TimerWindow* m_timer;
    NoticeWindow* m_warning;
    NoticeWindow* m_message;
    std::unique_ptr<Link> m_link;
    wxTimer m_moment, m_grabRetry;
    bool m_lockShown = false;
};

Station::Station(const CommandLine& commandLine)
    : m_moment(this, ID_MOMENT), m_grabRetry(this, ID_GRAB_RETRY) {
    Bind(wxEVT_TIMER, &Station::OnMoment, this, ID_MOMENT);
    Bind(wxEVT_TIMER, &Station::OnGrabRetry, this, ID_GRAB_RETRY);
    m_settings = LoadSettings(commandLine, &m_settingsProblem);
    m_shape = ShapeNow();
    m_lock = new LockWindow();
    m_timer = new TimerWindow();
    m_warning = new NoticeWindow(Txt("Tavlo – figyelmeztetés"), true, 30);
    m_message = new NoticeWindow(Txt("Tavlo – üzenet"), false, 70);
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
        m_link = std::make_unique<Link>(m_settings, handlers);
    }
    // Locked before anything else happens.
    Apply();
    if (m_link)
        m_link->Start();
}

Station::~Station() {
    m_link.reset();
    // Hidden before it leaves the overlay: a compositing window manager
    // repaints what a hidden window uncovers, but not what a window that
    // merely vanished with its program leaves behind.
    m_lock->Hide();
    m_grab.KeepAbove({});
    m_grab.Uncover();
    m_grab.Release();
    m_log.Flush();
}

ScreenShape Station::ShapeNow() {
    ScreenShape shape = m_screens.Shape();
    if (shape.root.Empty()) {
        // No view of our own: the toolkit's size of the screen.
        const wxSize size = wxGetDisplaySize();
        shape.root = Area{0, 0, size.GetWidth(), size.GetHeight()};
    }
    return shape;
}

void Station::OnScreenChanged() {
    const ScreenShape shape = ShapeNow();
    if (shape == m_shape)
        return;
    m_shape = shape;
    // The lock takes the new shape whether it is shown or not: it is ready
    // for the next lock, and covers the new screen at once while locked.
    m_lock->SetLayout(LayOutLock(m_shape));
    const Area usable = UsableArea(m_shape);
    m_timer->PlaceInCorner(usable);
    m_warning->Place(usable);
    m_message->Place(usable);
    Log("a képernyő megváltozott: " + Describe(m_shape));
}

void Station::OnMessage(const std::string& text) {
    const Millis now = Now();
    Log("üzenet: " + text);
    const Received received = m_session.Receive(text, now);
    Apply();
    // An empty text (the attendant cancelled the message) shows nothing.
    if (received == Received::Text && !m_session.Locked() && !m_session.Text().empty()) {
        m_message->Popup(Txt("Üzenet a pulttól"), wxString::FromUTF8(m_session.Text()),
                         UsableArea(m_shape));
        m_grab.KeepAbove(RunningWindows());
    }
}

LockTexts Station::CurrentLockTexts() const {
    LockTexts texts;
    texts.name = m_settings.name;
    texts.notice = m_session.Notice();
    if (!m_settingsProblem.empty()) {
        texts.connection = "Nincs kapcsolat a szerverrel.";
        texts.problem = "Beállítási hiba: " + CleanText(m_settingsProblem, kMaxTextChars);
    } else {
        texts.connection = m_session.ConnectionText() + " (" + m_link->Where() + ")";
        texts.problem = m_grab.Problem();
    }
    return texts;
}

std::vector<wxTopLevelWindow*> Station::RunningWindows() const {
    return {m_timer, m_warning, m_message};
}

void Station::Apply() {
    const Millis now = Now();
    const Millis warning = m_session.Advance(now);
    if (m_session.Locked()) {
        m_moment.Stop();
        ShowLocked();
        return;
    }
    ShowRunning(now, warning);
    m_moment.StartOnce(static_cast<int>(m_session.NextMoment(now)));
}

void Station::ShowLocked() {
    if (m_lockShown) {
        m_lock->SetTexts(CurrentLockTexts());
        return;
    }
    // The keyboard and the pointer first, then the windows: nothing typed
    // or clicked in between reaches the desktop.
    if (!m_grab.Take())
        m_grabRetry.Start(kGrabRetryMs);
    m_lock->SetLayout(LayOutLock(m_shape));
    m_lock->SetTexts(CurrentLockTexts());
    m_grab.KeepAbove({});
    m_grab.Cover(m_lock);
    m_lock->Show();
    m_lockShown = true;
    m_timer->Hide();
    m_warning->Hide();
    m_message->Hide();
    Log(std::string("zárolva: ") + LockCauseText(m_session.Cause()));
    if (!m_grab.Held())
        Log("a billentyűzet és az egér nem foglalható le: " + m_grab.Problem());
}

void Station::ShowRunning(Millis now, Millis warning) {
    const Millis left = m_session.Left(now);
    const TimerWindow::Urgency urgency = left <= kLastWarning    ? TimerWindow::Urgency::LastMinute
                                         : left <= kFirstWarning ? TimerWindow::Urgency::Soon
                                                                 : TimerWindow::Urgency::Normal;
    m_timer->SetTime(FormatTimeLeft(left), m_session.User(), m_settings.name, urgency);
    if (m_lockShown) {
        m_grabRetry.Stop();
        m_timer->PlaceInCorner(UsableArea(m_shape));
        m_timer->ShowWithoutActivating();
        m_lock->Hide();
        m_grab.Uncover();
        m_grab.Release();
        m_grab.KeepAbove(RunningWindows());
        m_lockShown = false;
        Log("feloldva, hátralévő idő: " + FormatTimeLeft(left));
    }
    if (warning != 0) {
        m_warning->Popup(wxString::FromUTF8(WarningText(left)), wxString::FromUTF8(kWarningAdvice),
                         UsableArea(m_shape));
        m_grab.KeepAbove(RunningWindows());
        Log("figyelmeztetés, hátralévő idő: " + FormatTimeLeft(left));
    }
}

void Station::OnMoment(wxTimerEvent&) {
    Apply();
}

void Station::OnGrabRetry(wxTimerEvent&) {
    if (!m_lockShown) {
        m_grabRetry.Stop();
        return;
    }
    if (m_grab.Take()) {
        m_grabRetry.Stop();
        Log("a billentyűzet és az egér lefoglalva");
    }
    m_lock->SetTexts(CurrentLockTexts());
}

class StationApp : public wxApp {
public:
    bool OnInit() override {
        // The toolkit's own complaints go to standard error with ours: a
        // message box of its own could sit in front of the user (or under
        // the lock) waiting for a click.
        delete wxLog::SetActiveTarget(new wxLogStderr());
        LoadToolkitTranslations();
        // The station never ends by itself, also while every window of it
        // is hidden.
        SetExitOnFrameDelete(false);
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i].utf8_string());
        m_station = std::make_unique<Station>(ReadCommandLine(args));
        // A request to end (pkill, the session's end) ends the loop, so that
        // the windows are taken down in order rather than left to the X
        // server. Called from the loop, not from the signal.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            SetSignalHandler(signal, [](int) { wxTheApp->ExitMainLoop(); });
        return true;
    }
    int OnExit() override {
        m_station.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<Station> m_station;
};

} // namespace station

wxIMPLEMENT_APP_NO_MAIN(station::StationApp);

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const station::CommandLine commandLine = station::ReadCommandLine(args);
    if (commandLine.help) {
        std::fputs(station::kUsage, stdout);
        return 0;
    }
    if (commandLine.keepRunning)
        return station::KeepRunning(argc, argv);
    // The lock takes the keyboard and the pointer on X11; the toolkit must
    // not pick another of GTK's backends.
    setenv("GDK_BACKEND", "x11", 1);
    const char* display = std::getenv("DISPLAY");
    if (!station::DisplayThere()) {
        std::fprintf(stderr, "tavlo-station: a képernyő nem érhető el (DISPLAY=%s)\n",
                     display ? display : "");
        return 1;
    }
    // One station per display: a second one would only cover the first
    // one's lock with a window of its own.
    station::DisplayClaim claim;
    if (!claim.Take(station::kClaimPatienceMs)) {
        std::fprintf(stderr,
                     "tavlo-station: ezen a képernyőn (DISPLAY=%s) már fut a tavlo-station; ez "
                     "a példány kilép\n",
                     display ? display : "");
        return station::kExitAlreadyRunning;
    }
    // A server that closes while a byte is being sent must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    return wxEntry(argc, argv);
}
