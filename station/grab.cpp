#include "grab.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/toplevel.h>

#include <X11/Xlib.h>

#include <algorithm>

#include <dlfcn.h>

namespace station {

namespace {

// The toolkit's windows are GTK's; the few GTK and GDK functions needed to
// reach their X windows are looked up at run time, like the translations'
// stock-label hook does: GTK is there whenever the toolkit is built on it,
// and nothing else needs its headers.
template <typename F> F Gtk(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

void* RealizedGdkWindow(wxTopLevelWindow* window) {
    const auto realize = Gtk<void (*)(void*)>("gtk_widget_realize");
    const auto gdkWindow = Gtk<void* (*)(void*)>("gtk_widget_get_window");
    void* widget = window->GetHandle();
    if (!realize || !gdkWindow || !widget)
        return nullptr;
    realize(widget);
    return gdkWindow(widget);
}

Window XWindowOf(wxTopLevelWindow* window) {
    const auto xid = Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    void* gdkWindow = RealizedGdkWindow(window);
    return xid && gdkWindow ? static_cast<Window>(xid(gdkWindow)) : 0;
}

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

} // namespace

void MakeUnmanaged(wxTopLevelWindow* window) {
    const auto setOverride = Gtk<void (*)(void*, int)>("gdk_window_set_override_redirect");
    if (void* gdkWindow = RealizedGdkWindow(window); gdkWindow && setOverride)
        setOverride(gdkWindow, 1);
}

struct Grab::Impl : public wxEventLoopSourceHandler {
    Display* display = nullptr;
    wxEventLoopSource* source = nullptr;
    bool keyboard = false, pointer = false;
    int keyboardStatus = GrabSuccess, pointerStatus = GrabSuccess;
    std::vector<Window> guarded;

    bool Open() {
        if (display)
            return true;
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        g_ownDisplay = display;
        if (!g_previousHandler)
            g_previousHandler = XSetErrorHandler(OnXError);
        // Keys and clicks held by the grab come to this connection; they are
        // read as they come and dropped.
        source =
            wxEventLoopBase::AddSourceForFD(ConnectionNumber(display), this, wxEVENT_SOURCE_INPUT);
        return true;
    }

    // Reads every event that has come, and puts the guarded windows back on
    // top when some other window was mapped or restacked.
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
            if (std::find(guarded.begin(), guarded.end(), window) == guarded.end())
                covered = true;
        }
        if (covered && !guarded.empty()) {
            for (Window w : guarded)
                XRaiseWindow(display, w);
            XFlush(display);
        }
    }

    void OnReadWaiting() override { Drain(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
};

Grab::Grab() : m_impl(std::make_unique<Impl>()) {}

Grab::~Grab() {
    Release();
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
    if (!g.keyboard) {
        g.keyboardStatus =
            XGrabKeyboard(g.display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        g.keyboard = g.keyboardStatus == GrabSuccess;
    }
    if (!g.pointer) {
        g.pointerStatus = XGrabPointer(g.display, root, False, ButtonPressMask | ButtonReleaseMask,
                                       GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        g.pointer = g.pointerStatus == GrabSuccess;
    }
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
    if (!g.display)
        return "A képernyő nem érhető el a billentyűzet és az egér lefoglalásához; "
               "újrapróbálom…";
    if (Held())
        return "";
    const char* what = !g.keyboard && !g.pointer ? "A billentyűzetet és az egeret"
                       : !g.keyboard             ? "A billentyűzetet"
                                                 : "Az egeret";
    return std::string(what) + " egy másik program tartja lefoglalva; újrapróbálom…";
}

void Grab::KeepAbove(const std::vector<wxTopLevelWindow*>& windows) {
    Impl& g = *m_impl;
    if (!g.Open())
        return;
    // The windows are GTK's, made on GTK's own connection: it has to have
    // sent them to the server before this connection can raise them.
    const auto defaultDisplay = Gtk<void* (*)()>("gdk_display_get_default");
    const auto sync = Gtk<void (*)(void*)>("gdk_display_sync");
    if (defaultDisplay && sync && defaultDisplay())
        sync(defaultDisplay());
    g.guarded.clear();
    for (wxTopLevelWindow* window : windows)
        if (const Window w = XWindowOf(window))
            g.guarded.push_back(w);
    XSelectInput(g.display, DefaultRootWindow(g.display),
                 g.guarded.empty() ? NoEventMask : SubstructureNotifyMask);
    for (Window w : g.guarded)
        XRaiseWindow(g.display, w);
    XFlush(g.display);
    g.Drain();
}

} // namespace station
