// Finding the top-level windows of the programs under test on the X display
// by their titles, as a window manager or an attendant would see them.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace support {

// The window's UTF-8 title (_NET_WM_NAME), else its WM_NAME; "" without one.
std::string WindowTitle(Display* display, Window window);

// The mapped top-level window titled `title`, or 0.
Window FindWindow(Display* display, const std::string& title);

// Ignores the errors about windows that vanish while they are looked at, for
// the life of the object.
class IgnoreXErrors {
public:
    IgnoreXErrors();
    ~IgnoreXErrors();
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

private:
    XErrorHandler m_previous;
};

} // namespace support
