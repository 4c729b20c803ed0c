// The platform's view of the screen, here for X11: the root window's size,
// the monitors (RandR's list, which includes monitors set by hand with
// `xrandr --setmonitor`) and the desktop's usable area (the window manager's
// _NET_WORKAREA), read afresh on request, and a call whenever any of them
// changes: a RandR size change, a monitor added or removed, a new work area.
// Another platform replaces this file (with grab.* and xwindows.*) and
// nothing else.
#pragma once

#include "layout.h"

#include <functional>
#include <memory>

namespace station {

class ScreenWatch {
public:
    // `changed` is called from the toolkit's loop, once for each batch of
    // events that may have changed the screen.
    explicit ScreenWatch(std::function<void()> changed);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // The screen as the X server has it now; a root of 0×0 when the display
    // cannot be reached (the toolkit's own view is then the best there is).
    ScreenShape Shape();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace station
