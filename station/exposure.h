// How long the desktop has shown while the PC had no time, and when that is
// too long: the rule by which the station's service ends a session whose
// lock cannot be kept. No clock and no I/O here: the moments are passed in,
// so a table of them can be tried without waiting.
//
// The lock is whole when the windows process says that it covers the screen
// and holds the keyboard and the pointer. While the PC has no time, every
// moment it is not whole counts: the windows process ended and not back yet
// (killed through the X server, again and again), it cannot reach the
// display, or another program holds the keyboard. A second in all (kBudget,
// with a margin) ends the session: whoever can take the lock away that often
// or that long is attacking it, and a fresh session from the display
// manager is locked from its start.
//
// What does not count: the time while the PC has time (and the count starts
// afresh after it), and a session's first lock coming up (a windows process
// starting on a display that the display manager has just made: up to
// kFirstLockGrace, after which that counts too). A lock that has held for
// kQuietReset without a break also starts the count afresh, so that a rare
// hiccup in a day of locked hours never adds up to an ended session.
#pragma once

#include "clock.h"

namespace station {

class ExposureAccount {
public:
    // The most the desktop may show, in all, while the PC has no time: a
    // second, less what the service may learn late on a busy PC (a windows
    // process ends some milliseconds before the service hears of it, and a
    // session ends some after it is asked to).
    static constexpr Millis kBudget = 800;
    // What a session's first lock may take to come up.
    static constexpr Millis kFirstLockGrace = 2000;
    // A lock whole for this long starts the count afresh.
    static constexpr Millis kQuietReset = 10 * 60 * 1000;

    // A session came to the seat (or the service started): nothing is
    // counted, and its first lock has kFirstLockGrace to come up.
    void Begin(Millis now);
    // What holds from `now` on: whether the lock is needed (the PC has no
    // time) and whether it is whole.
    void Set(Millis now, bool needed, bool whole);

    // The milliseconds counted at `now`.
    Millis Counted(Millis now) const;
    // Whether the session must end: the budget is spent. It stays so until
    // Begin(), or until the PC has time.
    bool MustEnd(Millis now) const;
    // Milliseconds from `now` until MustEnd() turns true if nothing changes;
    // -1 when it cannot (the lock is whole, or not needed).
    Millis Due(Millis now) const;

private:
    // The part of [from, to) that counts while the lock is needed and not
    // whole.
    Millis Counts(Millis from, Millis to) const;

    Millis m_begin = 0;
    Millis m_since = 0;       // the moment of the last Begin or Set
    Millis m_counted = 0;     // counted before m_since
    Millis m_wholeSince = 0;  // the lock whole without a break since then
    bool m_needed = false;    // from m_since on
    bool m_whole = false;     // from m_since on
    bool m_wholeOnce = false; // whole once since Begin: no more grace
    bool m_spent = false;
};

} // namespace station
