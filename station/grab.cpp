#include "grab.h"

#include "texts.h"
#include "xwindows.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <chrono>

namespace station {

namespace {

// Errors on our own connection (a window that went away while it was being
// raised) are expected and harmless; every other connection's errors go to
// the handler that was there before, GDK's.
Display* g_ownDisplay = nullptr;
XErrorHandler g_previousHandler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
    if (display == g_ownDisplay)
        return 0;
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

using Clock = std::chrono::steady_clock;

} // namespace

struct Grab::Impl : public wxEventLoopSourceHandler {
    Display* display = nullptr;
    wxEventLoopSource* source = nullptr;
    bool keyboard = false, pointer = false;
    bool composite = false;
    Window overlay = 0; // held while the lock is covered
    Window lock = 0;    // the lock's window
    bool lockInOverlay = false;
    std::vector<Window> kept; // the running windows kept above others
    Clock::time_point lastRaise;
    wxTimer raiseLater;

    bool Open() {
        if (display)
            return true;
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        g_ownDisplay = display;
        if (!g_previousHandler)
            g_previousHandler = XSetErrorHandler(OnXError);
        int event = 0, error = 0, major = 0, minor = 2;
        composite = XCompositeQueryExtension(display, &event, &error) &&
                    XCompositeQueryVersion(display, &major, &minor) &&
                    (major > 0 || minor >= 3); // the overlay came with 0.3
        // Keys and clicks held by the grab come to this connection; they are
        // read as they come and dropped. So do the root's children's maps
        // and restackings, which may call for a raise.
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        source =
            wxEventLoopBase::AddSourceForFD(ConnectionNumber(display), this, wxEVENT_SOURCE_INPUT);
        raiseLater.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RaiseAll(); });
        return true;
    }

    // Whether a window that another program mapped or restacked may now be
    // above ours.
    bool Guarded(Window window) const {
        return window == lock || std::find(kept.begin(), kept.end(), window) != kept.end();
    }

    void RaiseAll() {
        // The lock in the overlay needs no raising: nothing reaches above it.
        if (lock && !lockInOverlay)
            XRaiseWindow(display, lock);
        for (Window w : kept)
            XRaiseWindow(display, w);
        XFlush(display);
        lastRaise = Clock::now();
    }

    // Reads every event that has come, and puts our windows back on top when
    // some other window was mapped or restacked.
    void Drain() {
        bool covered = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = 0;
            if (event.type == MapNotify)
                window = event.xmap.window;
            else if (event.type == ConfigureNotify)
                window = event.xconfigure.window;
            else if (event.type == CirculateNotify)
                window = event.xcirculate.window;
            else
                continue;
            if (!Guarded(window) && window != overlay)
                covered = true;
        }
        if (!covered)
            return;
        if (lock && !lockInOverlay) {
            // The lock without the overlay: back on top at once, always.
            RaiseAll();
            return;
        }
        if (kept.empty() || raiseLater.IsRunning())
            return;
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastRaise).count();
        if (since >= kRaiseGapMs)
            RaiseAll();
        else
            raiseLater.StartOnce(static_cast<int>(kRaiseGapMs - since));
    }

    void OnReadWaiting() override { Drain(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
};

Grab::Grab() : m_impl(std::make_unique<Impl>()) {}

Grab::~Grab() {
    Uncover();
    Release();
    m_impl->raiseLater.Stop();
    delete m_impl->source;
    if (m_impl->display) {
        XCloseDisplay(m_impl->display);
        g_ownDisplay = nullptr;
    }
}

bool Grab::Take() {
    Impl& g = *m_impl;
    if (!g.Open())
        return false;
    const Window root = DefaultRootWindow(g.display);
    if (!g.keyboard)
        g.keyboard = XGrabKeyboard(g.display, root, False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime) == GrabSuccess;
    if (!g.pointer)
        g.pointer =
            XGrabPointer(g.display, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    XFlush(g.display);
    g.Drain();
    return Held();
}

void Grab::Release() {
    Impl& g = *m_impl;
    if (!g.display)
        return;
    if (g.keyboard)
        XUngrabKeyboard(g.display, CurrentTime);
    if (g.pointer)
        XUngrabPointer(g.display, CurrentTime);
    g.keyboard = g.pointer = false;
    XFlush(g.display);
}

bool Grab::Held() const {
    return m_impl->keyboard && m_impl->pointer;
}

std::string Grab::Problem() const {
    const Impl& g = *m_impl;
    return GrabProblemText(g.display != nullptr, g.keyboard, g.pointer);
}

void Grab::Cover(wxTopLevelWindow* lock) {
    Impl& g = *m_impl;
    if (!g.Open())
        return;
    // The window is made on the toolkit's connection: the X server must
    // have it before this connection can move it.
    SyncToolkit();
    g.lock = static_cast<Window>(XWindowOf(lock));
    if (!g.lock)
        return;
    if (g.composite && !g.lockInOverlay) {
        if (!g.overlay)
            g.overlay = XCompositeGetOverlayWindow(g.display, DefaultRootWindow(g.display));
        if (g.overlay) {
            // Moved while it is not shown, so the toolkit sees nothing of it:
            // it maps the window where it is, inside the overlay.
            const wxPoint at = lock->GetPosition();
            XReparentWindow(g.display, g.lock, g.overlay, at.x, at.y);
            g.lockInOverlay = true;
        }
    }
    XSync(g.display, False);
    g.RaiseAll();
    g.Drain(); // what the sync read into Xlib's queue, which the socket no longer announces
}

void Grab::Uncover() {
    Impl& g = *m_impl;
    if (!g.display || !g.lock)
        return;
    if (g.lockInOverlay) {
        // Out of the overlay before it is let go: the X server destroys the
        // overlay once no program holds it, and every window inside it with
        // it, under the toolkit's feet. The toolkit has hidden the window by
        // now (its requests are done first).
        SyncToolkit();
        const Window root = DefaultRootWindow(g.display);
        int x = 0, y = 0;
        Window child = 0;
        if (XTranslateCoordinates(g.display, g.lock, root, 0, 0, &x, &y, &child))
            XReparentWindow(g.display, g.lock, root, x, y);
        g.lockInOverlay = false;
    }
    if (g.overlay) {
        XCompositeReleaseOverlayWindow(g.display, DefaultRootWindow(g.display));
        g.overlay = 0;
    }
    g.lock = 0;
    XSync(g.display, False);
    g.Drain();
}

bool Grab::CoveredByOverlay() const {
    return m_impl->lockInOverlay;
}

void Grab::KeepAbove(const std::vector<wxTopLevelWindow*>& windows) {
    Impl& g = *m_impl;
    if (!g.Open())
        return;
    SyncToolkit();
    g.kept.clear();
    for (wxTopLevelWindow* window : windows)
        if (const Window w = static_cast<Window>(XWindowOf(window)))
            g.kept.push_back(w);
    if (g.kept.empty())
        g.raiseLater.Stop();
    g.RaiseAll();
    g.Drain();
}

} // namespace station
