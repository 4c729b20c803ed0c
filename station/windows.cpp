// tavlo-station-windows: the windows of the station, drawn for the station's
// service (tavlo-stationd), which starts this program on the active
// session's display as a system user of the package's own and talks to it
// over the socket it inherits as descriptor 3 (windowsmsg.h). It shows what
// the service says and nothing more: the lock over the whole screen with
// the keyboard and the pointer held, or the corner window with the time
// left, and the notices; the screen watch says where they go as the
// monitors change. It answers every "still there?" with what it shows, and
// says so of its own whenever that changes; it leaves when the socket
// closes. It holds nothing that the PC's state depends on: killed at any
// moment, it is started again and told the whole state at once.
//
// Until the service has said otherwise, it shows the lock. What it does
// with the screen (a change of the monitors, the grab taken or refused) is
// one line each on standard error, which is the service's log.

#include "clock.h"
#include "grab.h"
#include "layout.h"
#include "lockwindow.h"
#include "noticewindow.h"
#include "screens.h"
#include "stationlog.h"
#include "timerwindow.h"
#include "windowsmsg.h"

#include "functions.h"
#include "translations.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace station {

namespace {

enum { ID_GRAB_RETRY = 501, ID_SETTLE };

// How often a grab held by another program is tried again.
constexpr int kGrabRetryMs = 200;
// How long a lock stays up at least, once shown (see Windows::Show).
constexpr Millis kLockSettleMs = 250;

const char kWindowsUsage[] =
    "Használat: tavlo-station-windows\n"
    "\n"
    "A Tavlo gépzárának ablakai. Csak a tavlo-stationd szolgáltatás indítja, a\n"
    "munkamenet képernyőjével és a vele való kapcsolattal; kézzel nem indítható.\n";

void WriteLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string Describe(const ScreenShape& shape) {
    return std::to_string(shape.root.width) + "×" + std::to_string(shape.root.height) + ", " +
           std::to_string(shape.monitors.size()) + " monitor";
}

} // namespace

class Windows : public wxEvtHandler, public wxEventLoopSourceHandler {
public:
    explicit Windows(int socket);
    ~Windows() override;

private:
    void Log(const std::string& line) { m_log.Write(BootMillis(), line); }
    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override { OnReadWaiting(); }

    void Show(const ShowMessage& show);
    void ShowLocked();
    void ShowRunning();
    void Popup(const NoticeMessage& notice);
    LockTexts CurrentLockTexts() const;
    std::vector<wxTopLevelWindow*> RunningWindows() const;
    ScreenShape ShapeNow();
    void OnScreenChanged();
    // What the windows show now, as the service is told it.
    StateMessage StateNow(std::uint32_t serial) const;
    void Report(std::uint32_t serial);
    void OnGrabRetry(wxTimerEvent& event);
    void OnSettled(wxTimerEvent& event);

    StationLog m_log{WriteLine};
    int m_socket;
    wxEventLoopSource* m_source = nullptr;
    ShowMessage m_show;
    Grab m_grab;
    ScreenWatch m_screens{[this] { OnScreenChanged(); }};
    ScreenShape m_shape;
    // The windows are the toolkit's, destroyed by it at the end.
    LockWindow* m_lock;
    TimerWindow* m_timer;
    NoticeWindow* m_warning;
    NoticeWindow* m_message;
    wxTimer m_grabRetry, m_settle;
    bool m_lockShown = false;
    Millis m_lockSince = 0;               // when the lock was last shown
    std::vector<NoticeMessage> m_pending; // notices for a time still to be shown
    StateMessage m_told;
};

Windows::Windows(int socket)
    : m_socket(socket), m_grabRetry(this, ID_GRAB_RETRY), m_settle(this, ID_SETTLE) {
    Bind(wxEVT_TIMER, &Windows::OnGrabRetry, this, ID_GRAB_RETRY);
    Bind(wxEVT_TIMER, &Windows::OnSettled, this, ID_SETTLE);
    m_shape = ShapeNow();
    m_lock = new LockWindow();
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
    // Hidden before it leaves the overlay: a compositing window manager
    // repaints what a hidden window uncovers, but not what a window that
    // merely vanished with its program leaves behind.
    m_lock->Hide();
    m_grab.KeepAbove({});
    m_grab.Uncover();
    m_grab.Release();
    m_log.Flush();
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
            if (Decode(packet, &notice))
                Popup(notice);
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

StateMessage Windows::StateNow(std::uint32_t serial) const {
    StateMessage state;
    state.serial = serial;
    state.lockShown = m_lockShown && m_lock->IsShown();
    state.grabHeld = state.lockShown && m_grab.Held();
    if (m_lockShown && !m_grab.Held())
        state.problem = m_grab.Problem();
    return state;
}

void Windows::Report(std::uint32_t serial) {
    m_told = StateNow(serial);
    SendWindowsPacket(m_socket, Encode(m_told));
}

ScreenShape Windows::ShapeNow() {
    ScreenShape shape = m_screens.Shape();
    if (shape.root.Empty()) {
        // No view of our own: the toolkit's size of the screen.
        const wxSize size = wxGetDisplaySize();
        shape.root = Area{0, 0, size.GetWidth(), size.GetHeight()};
    }
    return shape;
}

void Windows::OnScreenChanged() {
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

void Windows::Show(const ShowMessage& show) {
    m_show = show;
    // A lock taken down a few milliseconds after it was shown (a grant that
    // comes just after the lock, the server's answer to a greeting) would
    // be hidden before the toolkit has heard that it is mapped; the late
    // word of the map then leaves the toolkit sure that the window is
    // shown while it is not, and the next lock is never drawn. So a lock
    // stays up for a moment at least.
    const Millis since = BootMillis() - m_lockSince;
    if (!show.locked && m_lockShown && since < kLockSettleMs) {
        if (!m_settle.IsRunning())
            m_settle.StartOnce(static_cast<int>(kLockSettleMs - since));
        return;
    }
    m_settle.Stop();
    if (show.locked) {
        m_pending.clear();
        ShowLocked();
    } else {
        ShowRunning();
        for (const NoticeMessage& notice : m_pending)
            Popup(notice);
        m_pending.clear();
    }
    // Whatever changed is told at once, not at the next question.
    const StateMessage now = StateNow(0);
    if (now.lockShown != m_told.lockShown || now.grabHeld != m_told.grabHeld)
        Report(0);
}

void Windows::Popup(const NoticeMessage& notice) {
    if (m_lockShown) {
        // A notice for the time that starts once the lock has settled
        // comes up with the corner window; one for a lock is no one's.
        if (!m_show.locked)
            m_pending.push_back(notice);
        return;
    }
    (notice.warning ? m_warning : m_message)
        ->Popup(wxString::FromUTF8(notice.heading), wxString::FromUTF8(notice.text),
                UsableArea(m_shape));
    m_grab.KeepAbove(RunningWindows());
}

LockTexts Windows::CurrentLockTexts() const {
    LockTexts texts;
    texts.name = m_show.machine;
    texts.notice = m_show.notice;
    texts.connection = m_show.connection;
    texts.problem = !m_show.problem.empty() ? m_show.problem : m_grab.Problem();
    return texts;
}

std::vector<wxTopLevelWindow*> Windows::RunningWindows() const {
    return {m_timer, m_warning, m_message};
}

void Windows::ShowLocked() {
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
    m_lockSince = BootMillis();
    m_timer->Hide();
    m_warning->Hide();
    m_message->Hide();
    if (!m_grab.Held())
        Log("a billentyűzet és az egér nem foglalható le: " + m_grab.Problem());
}

void Windows::ShowRunning() {
    const TimerWindow::Urgency urgency = m_show.urgency == 2   ? TimerWindow::Urgency::LastMinute
                                         : m_show.urgency == 1 ? TimerWindow::Urgency::Soon
                                                               : TimerWindow::Urgency::Normal;
    m_timer->SetTime(m_show.left, m_show.user, m_show.machine, urgency);
    if (!m_lockShown)
        return;
    m_grabRetry.Stop();
    m_timer->PlaceInCorner(UsableArea(m_shape));
    m_timer->ShowWithoutActivating();
    m_lock->Hide();
    m_grab.Uncover();
    m_grab.Release();
    m_grab.KeepAbove(RunningWindows());
    m_lockShown = false;
}

void Windows::OnSettled(wxTimerEvent&) {
    Show(m_show);
}

void Windows::OnGrabRetry(wxTimerEvent&) {
    if (!m_lockShown) {
        m_grabRetry.Stop();
        return;
    }
    if (m_grab.Take()) {
        m_grabRetry.Stop();
        Log("a billentyűzet és az egér lefoglalva");
        Report(0);
    }
    m_lock->SetTexts(CurrentLockTexts());
}

class WindowsApp : public wxApp {
public:
    bool OnInit() override {
        // The toolkit's own complaints go to standard error (the service's
        // log): a message box of its own could wait for a click under the
        // lock.
        delete wxLog::SetActiveTarget(new wxLogStderr());
        LoadToolkitTranslations();
        // It never ends by itself while the service is there, also while
        // every window of it is hidden.
        SetExitOnFrameDelete(false);
        m_windows = std::make_unique<Windows>(kWindowsSocketFd);
        // The service ends it by closing the socket, or with SIGKILL; a
        // SIGTERM (the service's own end) takes the windows down in order.
        // Called from the loop, not from the signal.
        SetSignalHandler(SIGTERM, [](int) { wxTheApp->ExitMainLoop(); });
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
    const bool help = argc == 2 && std::string(argv[1]) == "--help";
    // Only the service starts it, with its socket as descriptor 3.
    struct stat socket {};
    if (help || argc > 1 || fstat(station::kWindowsSocketFd, &socket) != 0 ||
        !S_ISSOCK(socket.st_mode)) {
        std::fputs(station::kWindowsUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // The lock takes the keyboard and the pointer on X11; the toolkit must
    // not pick another of GTK's backends.
    setenv("GDK_BACKEND", "x11", 1);
    // A service that closes while a packet is being sent must not end it
    // before it has seen the socket close.
    std::signal(SIGPIPE, SIG_IGN);
    return wxEntry(argc, argv);
}
