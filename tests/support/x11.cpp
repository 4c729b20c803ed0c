/*
 * Finds windows by title through Xlib and silences X errors for a scope. FindWindow asks
 * WindowTitle for the title of each viewable child of the root window until one matches exactly;
 * windows nested deeper are not looked at.
 */
#include "x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace support {

std::string WindowTitle(Display* display, Window window) {
    std::string title;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4096 bytes are read. A property of another type
    // yields no items, which leaves the title empty and leads to XFetchName below.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    char* name = nullptr;
    if (title.empty() && XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

Window FindWindow(Display* display, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // A window may vanish after XQueryTree listed it; its attributes then cannot be had
            // and it is passed over.
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && WindowTitle(display, children[i]) == title)
                found = children[i];
        }
        if (children)
            XFree(children);
    }
    return found;
}

// Xlib's default handler ends the process on an error. The handler is process-wide and errors
// arrive later than their requests, so a caller needs a round trip such as XSync before the object
// goes.
IgnoreXErrors::IgnoreXErrors()
    : m_previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}

IgnoreXErrors::~IgnoreXErrors() {
    XSetErrorHandler(m_previous);
}

} // namespace support
