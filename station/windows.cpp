// tavlo-station-windows: the windows of the station, drawn for the station's
// service (tavlo-stationd), which starts this program on the active
// session's display as a system user of the package's own and talks to it
// over the socket it inherits as descriptor 3 (windowsmsg.h). It shows what
// the service says and nothing more: the lock over every monitor with the
// keyboard and the pointer held, or the corner window with the time left,
// and the notices. It answers every "still there?" with what it shows, and
// says so of its own whenever that changes; it leaves when the socket
// closes. It holds nothing that the PC's state depends on: killed at any
// moment, it is started again and told the whole state at once.
//
// Until the service has said otherwise, it shows the lock.

#include "grab.h"
#include "lockwindow.h"
#include "noticewindow.h"
#include "timerwindow.h"
#include "windowsmsg.h"

#include "functions.h"
#include "translations.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace station {

namespace {

enum { ID_GRAB_RETRY = 501 };

// How often a grab held by another program is tried again.
constexpr int kGrabRetryMs = 200;

const char kWindowsUsage[] =
    "Használat: tavlo-station-windows\n"
    "\n"
    "A Tavlo gépzárának ablakai. Csak a tavlo-stationd szolgáltatás indítja,\n"
    "a képernyő és a vele való kapcsolat átadásával; kézzel nem indítható.\n";

} // namespace

class Windows : public wxEvtHandler, public wxEventLoopSourceHandler {
public:
    explicit Windows(int socket);
    ~Windows() override;

private:
    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override { OnReadWaiting(); }

    void Show(const ShowMessage& show);
    void ShowLocked();
    void ShowRunning();
    LockTexts CurrentLockTexts() const;
    void Report(std::uint32_t serial);
    void OnGrabRetry(wxTimerEvent& event);

    int m_socket;
    wxEventLoopSource* m_source = nullptr;
    ShowMessage m_show;
    Grab m_grab;
    LockScreen m_lock;
    TimerWindow* m_timer;
    NoticeWindow* m_warning;
    NoticeWindow* m_message;
    wxTimer m_grabRetry;
    bool m_lockShown = false;
    StateMessage m_told;
};

Windows::Windows(int socket) : m_socket(socket), m_grabRetry(this, ID_GRAB_RETRY) {
    Bind(wxEVT_TIMER, &Windows::OnGrabRetry, this, ID_GRAB_RETRY);
    m_timer = new TimerWindow();
    m_warning = new NoticeWindow(Txt("Tavlo – figyelmeztetés"), true, 30);
    m_message = new NoticeWindow(Txt("Tavlo – üzenet"), false, 70);
    // Locked before anything else happens, then told what to show.
    ShowLocked();
    Report(0);
    m_source = wxEventLoopBase::AddSourceForFD(m_socket, this, wxEVENT_SOURCE_INPUT);
    if (!m_source)
        wxTheApp->ExitMainLoop();
}

Windows::~Windows() {
    delete m_source;
    m_grab.KeepAbove({});
    m_grab.Release();
}

void Windows::OnReadWaiting() {
    std::string packet;
    int got;
    while ((got = ReceiveWindowsPacket(m_socket, &packet)) == 1) {
        const std::string word = WindowsPacketWord(packet);
        if (word == "show") {
            ShowMessage show;
            if (Decode(packet, &show))
                Show(show);
        } else if (word == "notice") {
            NoticeMessage notice;
            if (Decode(packet, &notice) && !m_show.locked)
                (notice.warning ? m_warning : m_message)
                    ->Popup(wxString::FromUTF8(notice.heading), wxString::FromUTF8(notice.text));
        } else if (word == "ping") {
            PingMessage ping;
            if (Decode(packet, &ping))
                Report(ping.serial);
        }
    }
    if (got < 0) {
        // The service is gone (or has let this one go): nothing is shown
        // for anyone any more.
        delete m_source;
        m_source = nullptr;
        wxTheApp->ExitMainLoop();
    }
}

void Windows::Report(std::uint32_t serial) {
    StateMessage state;
    state.serial = serial;
    state.lockShown = m_lockShown && m_lock.IsShown();
    state.grabHeld = state.lockShown && m_grab.Held();
    if (m_lockShown && !m_grab.Held())
        state.problem = m_grab.Problem();
    m_told = state;
    SendWindowsPacket(m_socket, Encode(state));
}

void Windows::Show(const ShowMessage& show) {
    m_show = show;
    if (show.locked)
        ShowLocked();
    else
        ShowRunning();
    // Whatever changed is told at once, not at the next question.
    const StateMessage was = m_told;
    StateMessage now = was;
    now.lockShown = m_lockShown && m_lock.IsShown();
    now.grabHeld = now.lockShown && m_grab.Held();
    if (now.lockShown != was.lockShown || now.grabHeld != was.grabHeld)
        Report(0);
}

LockTexts Windows::CurrentLockTexts() const {
    LockTexts texts;
    texts.notice = m_show.notice;
    texts.connection = m_show.connection;
    texts.problem = !m_show.problem.empty() ? m_show.problem : m_grab.Problem();
    return texts;
}

void Windows::ShowLocked() {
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
}

void Windows::ShowRunning() {
    const TimerWindow::Urgency urgency = m_show.urgency == 2   ? TimerWindow::Urgency::LastMinute
                                         : m_show.urgency == 1 ? TimerWindow::Urgency::Soon
                                                               : TimerWindow::Urgency::Normal;
    m_timer->SetTime(m_show.left, m_show.user, urgency);
    if (!m_lockShown)
        return;
    m_grabRetry.Stop();
    m_timer->PlaceInCorner();
    m_timer->ShowWithoutActivating();
    m_grab.KeepAbove({});
    m_lock.Hide();
    m_grab.Release();
    m_lockShown = false;
}

void Windows::OnGrabRetry(wxTimerEvent&) {
    if (!m_lockShown) {
        m_grabRetry.Stop();
        return;
    }
    if (m_grab.Take()) {
        m_grabRetry.Stop();
        Report(0);
    }
    m_lock.SetTexts(CurrentLockTexts());
}

class WindowsApp : public wxApp {
public:
    bool OnInit() override {
        // The toolkit's own complaints go to standard error (the service's
        // journal): a message box of its own could wait for a click under
        // the lock.
        delete wxLog::SetActiveTarget(new wxLogStderr());
        LoadToolkitTranslations();
        // It never ends by itself while the service is there, also while
        // every window of it is hidden.
        SetExitOnFrameDelete(false);
        m_windows = std::make_unique<Windows>(kWindowsSocketFd);
        return true;
    }
    int OnExit() override {
        m_windows.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<Windows> m_windows;
};

} // namespace station

wxIMPLEMENT_APP_NO_MAIN(station::WindowsApp);

int main(int argc, char** argv) {
    // Only the service starts it, with its socket as descriptor 3.
    struct stat socket {};
    if (argc > 1 || fstat(station::kWindowsSocketFd, &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
        std::fputs(station::kWindowsUsage,
                   argc > 1 && std::string(argv[1]) == "--help" ? stdout : stderr);
        return argc > 1 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    // The lock takes the keyboard and the pointer on X11; the toolkit must
    // not pick another of GTK's backends.
    setenv("GDK_BACKEND", "x11", 1);
    // A service that closes while a packet is being sent must not end it
    // before it has seen the socket close.
    std::signal(SIGPIPE, SIG_IGN);
    return wxEntry(argc, argv);
}
