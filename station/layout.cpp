/*
 * Reduces a screen description to rectangles by plain integer arithmetic, keeping no state between
 * calls. Both layout functions first clip monitors to the root window through Intersect, so a
 * monitor reaching beyond it yields only its visible part.
 */
#include "layout.h"

#include <algorithm>

namespace station {

// Edges count as inside, so an area contains itself; LayOutLock therefore needs its rule for equal
// areas.
bool Area::Contains(const Area& other) const {
    return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
           other.y + other.height <= y + height;
}

Area Intersect(const Area& a, const Area& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    // Areas that merely touch share nothing. Widths 0..1920 and 1900..3180 give left 1900, right
    // 1920: a strip 20 wide.
    if (right <= left || bottom <= top)
        return Area();
    return Area{left, top, right - left, bottom - top};
}

LockLayout LayOutLock(const ScreenShape& screen) {
    LockLayout layout;
    layout.cover = screen.root;
    std::vector<Area> parts;
    for (const Area& monitor : screen.monitors) {
        const Area part = Intersect(monitor, screen.root);
        if (!part.Empty())
            parts.push_back(part);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool within = false;
        for (std::size_t j = 0; j < parts.size() && !within; ++j)
            // Of two equal areas, the first one listed stays.
            within = j != i && parts[j].Contains(parts[i]) && (parts[j] != parts[i] || j < i);
        if (!within)
            layout.panels.push_back(parts[i]);
    }
    // Reached only when no monitor overlaps the root window, as the largest part always survives
    // the loop above.
    if (layout.panels.empty())
        layout.panels.push_back(screen.root);
    return layout;
}

Area UsableArea(const ScreenShape& screen) {
    Area monitor = screen.root;
    if (screen.primary >= 0 && screen.primary < static_cast<int>(screen.monitors.size()))
        monitor = screen.monitors[static_cast<std::size_t>(screen.primary)];
    else if (!screen.monitors.empty())
        monitor = screen.monitors.front();
    Area area = Intersect(monitor, screen.root);
    if (area.Empty())
        area = screen.root;
    const Area usable = Intersect(area, screen.workArea);
    return usable.Empty() ? area : usable;
}

} // namespace station
