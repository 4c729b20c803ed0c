// Runs the station service's loop in a test, for a while or until something
// has happened.
#pragma once

#include "clock.h"
#include "loop.h"

#include <algorithm>
#include <functional>

namespace station {

// Runs the loop until `done` or `ms` have passed.
inline bool RunUntil(Loop& loop, const std::function<bool()>& done, Millis ms = 5000) {
    const Millis end = BootMillis() + ms;
    while (!done()) {
        const Millis left = end - BootMillis();
        if (left <= 0)
            return false;
        loop.RunOnce(static_cast<int>(std::min<Millis>(left, 50)));
    }
    return true;
}

inline void RunFor(Loop& loop, Millis ms) {
    RunUntil(
        loop, [] { return false; }, ms);
}

} // namespace station
