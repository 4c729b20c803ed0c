#include "xwindows.h"

#include <wx/toplevel.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

} // namespace

unsigned long XWindowOf(wxTopLevelWindow* window) {
    const auto xid = Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    void* gdkWindow = RealizedGdkWindow(window);
    return xid && gdkWindow ? xid(gdkWindow) : 0;
}

void MakeUnmanaged(wxTopLevelWindow* window) {
    const auto setOverride = Gtk<void (*)(void*, int)>("gdk_window_set_override_redirect");
    if (void* gdkWindow = RealizedGdkWindow(window); gdkWindow && setOverride)
        setOverride(gdkWindow, 1);
}

void SyncToolkit() {
    const auto defaultDisplay = Gtk<void* (*)()>("gdk_display_get_default");
    const auto sync = Gtk<void (*)(void*)>("gdk_display_sync");
    if (defaultDisplay && sync && defaultDisplay())
        sync(defaultDisplay());
}

void SetTextProperty(wxTopLevelWindow* window, const char* name, const std::string& text) {
    const auto intern = Gtk<void* (*)(const char*, int)>("gdk_atom_intern");
    const auto change = Gtk<void (*)(void*, void*, void*, int, int, const unsigned char*, int)>(
        "gdk_property_change");
    void* gdkWindow = RealizedGdkWindow(window);
    if (!intern || !change || !gdkWindow)
        return;
    const int kReplace = 0; // GDK_PROP_MODE_REPLACE
    change(gdkWindow, intern(name, 0), intern("UTF8_STRING", 0), 8, kReplace,
           reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

} // namespace station
