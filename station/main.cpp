// tavlo-station: the program on each client PC. The application object
// wires the parts together: the link brings the server's messages, the
// session says what they and the passing time mean, and the lock, the
// corner window and the notices show it. The lock is the first state and
// the one to fall back to: whatever is in doubt keeps the PC locked.
//
// Every change of state is also written as one line on standard error,
// with the moment on the monotonic clock, for whoever looks after the PC.

#include "grab.h"
#include "keeper.h"
#include "link.h"
#include "lockwindow.h"
#include "noticewindow.h"
#include "session.h"
#include "settings.h"
#include "timerwindow.h"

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

void Log(const std::string& line) {
    const Millis now = Now();
    std::fprintf(stderr, "tavlo-station: [%lld.%03lld] %s\n", static_cast<long long>(now / 1000),
                 static_cast<long long>(now % 1000), line.c_str());
    std::fflush(stderr);
}

} // namespace

class Station : public wxEvtHandler {
public:
    explicit Station(const CommandLine& commandLine);
    ~Station() override;

private:
    // Shows what the session says at this moment.
    void Apply();
    void ShowLocked();
    void ShowRunning(Millis now, Millis warning);
    LockTexts CurrentLockTexts() const;
    void OnMessage(const std::string& text);
    void OnMoment(wxTimerEvent& event);
    void OnGrabRetry(wxTimerEvent& event);

    Session m_session;
    Settings m_settings;
    std::string m_settingsProblem;
    std::string m_lastDrop;
    Grab m_grab;
    LockScreen m_lock;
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
    m_timer = new TimerWindow();
    m_warning = new NoticeWindow(Txt("Tavlo – figyelmeztetés"), true, 30);
    m_message = new NoticeWindow(Txt("Tavlo – üzenet"), false, 70);
    if (!m_settingsProblem.empty()) {
        Log("beállítási hiba: " + m_settingsProblem);
    } else {
        Link::Handlers handlers;
        handlers.connected = [this] {
            m_session.Connected();
            m_lastDrop.clear();
            Log("kapcsolódva a szerverhez: " + m_link->Where());
            Apply();
        };
        handlers.disconnected = [this](const std::string& why) {
            const bool was = m_session.IsConnected();
            m_session.Disconnected();
            // A server that cannot be reached is said once, not every few
            // seconds.
            if (was || why != m_lastDrop)
                Log("nincs kapcsolat a szerverrel (" + m_link->Where() + "): " + why);
            m_lastDrop = why;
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
    m_grab.KeepAbove({});
    m_grab.Release();
}

void Station::OnMessage(const std::string& text) {
    const Millis now = Now();
    Log("üzenet: " + text);
    const Received received = m_session.Receive(text, now);
    Apply();
    // An empty text (the attendant cancelled the message) shows nothing.
    if (received == Received::Text && !m_session.Locked() && !m_session.Text().empty())
        m_message->Popup(Txt("Üzenet a pulttól"), wxString::FromUTF8(m_session.Text()));
}

LockTexts Station::CurrentLockTexts() const {
    LockTexts texts;
    texts.notice = m_session.Notice();
    if (!m_settingsProblem.empty()) {
        texts.connection = "Nincs kapcsolat a szerverrel.";
        texts.problem = "Beállítási hiba: " + m_settingsProblem;
    } else {
        texts.connection = m_session.ConnectionText() + " (" + m_link->Where() + ")";
        texts.problem = m_grab.Problem();
    }
    return texts;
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
        m_lock.SetTexts(CurrentLockTexts());
        return;
    }
    // The keyboard and the pointer first, then the windows: nothing typed
    // or clicked in between reaches the desktop.
    if (!m_grab.Take())
        m_grabRetry.Start(kGrabRetryMs);
    m_lock.Show(CurrentLockTexts());
    m_grab.KeepAbove(m_lock.Windows());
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
    m_timer->SetTime(FormatTimeLeft(left), m_session.User(), urgency);
    if (m_lockShown) {
        m_grabRetry.Stop();
        m_timer->PlaceInCorner();
        m_timer->ShowWithoutActivating();
        m_grab.KeepAbove({});
        m_lock.Hide();
        m_grab.Release();
        m_lockShown = false;
        Log("feloldva, hátralévő idő: " + FormatTimeLeft(left));
    }
    if (warning != 0) {
        m_warning->Popup(wxString::FromUTF8("Már csak " + FormatTimeLeft(left) + " van hátra!"),
                         Txt("Kérjük, mentse el a munkáját. Az idő végén a gép zárolódik; "
                             "újabb időért forduljon a pulthoz."));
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
    m_lock.SetTexts(CurrentLockTexts());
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
    if (!station::DisplayThere()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tavlo-station: a képernyő nem érhető el (DISPLAY=%s)\n",
                     display ? display : "");
        return 1;
    }
    // A server that closes while a byte is being sent must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    return wxEntry(argc, argv);
}
