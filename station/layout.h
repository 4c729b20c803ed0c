// Where the station's windows go on the screen as it is now, with no window
// and no display connection: the screen is described by numbers (the root
// window's size, the monitors, the desktop's usable area), so every shape a
// room's PC can take, and every change of it, can be tried with a table.
#pragma once

#include <vector>

namespace station {

// A rectangle in the root window's coordinates.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool Contains(const Area& other) const;
    bool operator==(const Area& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const Area& other) const { return !(*this == other); }
};

// The part that `a` and `b` share (empty when none).
Area Intersect(const Area& a, const Area& b);

// The screen as the display describes it.
struct ScreenShape {
    Area root;                  // the whole root window
    std::vector<Area> monitors; // as the display lists them; may be none
    int primary = -1;           // index into monitors, -1 when none is primary
    Area workArea;              // the desktop's usable area; empty when unknown
    bool operator==(const ScreenShape& other) const {
        return root == other.root && monitors == other.monitors && primary == other.primary &&
               workArea == other.workArea;
    }
    bool operator!=(const ScreenShape& other) const { return !(*this == other); }
};

// The lock: one window over the whole root window, so that no part of the
// screen, on a monitor or between monitors, shows what is behind; its texts
// once on each monitor.
struct LockLayout {
    Area cover;
    // Each monitor's part of the root window, once: a monitor that shows
    // the same area as another (mirrored) or lies within a larger one is
    // left out, so that no two sets of texts are drawn over each other.
    // Without any monitor, the whole root window.
    std::vector<Area> panels;
};
LockLayout LayOutLock(const ScreenShape& screen);

// Where the corner window and the notices go: the primary monitor (else the
// first, else the root window) within the desktop's usable area when that
// is known and shares some of it.
Area UsableArea(const ScreenShape& screen);

} // namespace station
