// Who is at the PC: the active session on the seat, as logind knows it
// (its user, its X display, its type, whether it is remote), word when that
// changes, and ending a session when the lock cannot be kept in it.
//
// The service decides with this what to lock: only a local graphical
// session has a screen to cover, and only an X11 one a keyboard that a
// program can hold. Seat is the small interface that the service uses and
// that tests replace; OpenLogindSeat gives the real one, over the system
// bus (DBUS_SYSTEM_BUS_ADDRESS when it is set, as a test's private bus).
#pragma once

#include "loop.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace station {

struct SeatSession {
    std::string id;   // logind's session id ("2", "c1")
    uid_t uid = 0;    // its user
    std::string user; // the user's name
    // The X display (":0"); "" when the session has none (yet: a display
    // manager may tell it after the session has started).
    std::string display;
    // "x11", "wayland", "tty", "mir" or "unspecified".
    std::string type;
    // "user"; "greeter" and "lock-screen" are the display manager's own.
    std::string sessionClass;
    bool remote = false;
    pid_t leader = 0; // the session's first process

    bool operator==(const SeatSession& other) const;
    bool operator!=(const SeatSession& other) const { return !(*this == other); }
};

class Seat {
public:
    virtual ~Seat() = default;
    // The seat's active session. False when no session is active, or when
    // logind cannot be asked; then `*problem` says why ("" for the former).
    virtual bool Active(SeatSession* session, std::string* problem) = 0;
    // Ends the session `id` (logind's TerminateSession: every process of the
    // session is ended, and the display manager takes the seat again).
    virtual bool Terminate(const std::string& id, std::string* problem) = 0;
    // Asks the session's own screen locker to lock it (LockSession).
    virtual bool Lock(const std::string& id, std::string* problem) = 0;
};

// logind's seat `seat` on the system bus, driven by `loop`. `changed` is
// called from the loop whenever the seat's sessions may have changed (the
// active one, a session's display or type, logind itself restarted, the
// bus lost and found again); the caller asks Active() again. Null, with the
// reason in `*problem`, when the bus cannot be reached at all.
std::unique_ptr<Seat> OpenLogindSeat(Loop& loop, std::function<void()> changed,
                                     std::string* problem, const std::string& seat = "seat0");

} // namespace station
