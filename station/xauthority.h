// Where the X server of a session's display keeps the cookies it accepts,
// so that the service (root) can let the windows process (another user)
// onto the session's display.
//
// Every display manager starts its X server with `-auth FILE`, the file of
// cookies that server accepts, and the server writes its process id into
// /tmp/.X<N>-lock:
//   LightDM: Xorg runs as root, `Xorg :0 -seat seat0 -auth /var/run/lightdm/root/:0
//            -nolisten tcp vt7 -novtswitch`; the file is root's.
//   GDM:     Xorg runs as the session's user inside the session,
//            `Xorg vt2 -displayfd 3 -auth /run/user/<uid>/gdm/Xauthority -nolisten tcp
//            -background none -noreset -keeptty -novtswitch`; the file is the user's.
//   startx, xinit, Xvfb -auth FILE: the same, with the starting user's file.
// So the lock file names the server, and the server's command line (which
// anyone may read) names the file. The session's own XAUTHORITY would do as
// well, but it is in the session's environment, which only a process that
// may trace the session's processes can read.
//
// What a user's process says is believed only as far as that user could
// read anyway. The lock file must belong to the server's effective user
// (whoever created it), and the cookie file to the user who started the
// server (its real user: root for LightDM, the session's user for GDM, also
// when Xorg's setuid wrapper runs the server as root). A room user who plants
// a lock file, or starts a fake server with any command line, can only ever
// point at a file of their own; the service reads the file as that user.
#pragma once

#include <sys/types.h>

#include <string>

namespace station {

struct XServer {
    pid_t pid = 0;
    // Who started it: the owner of its cookie file, as whom the file is read.
    uid_t uid = 0;
    // The file of cookies it accepts (from -auth); "" when it was started
    // without one (it then takes local connections without a cookie).
    std::string authFile;
};

// The display number of a local display name (":0", ":1.0", "unix:2"); -1
// for a display on another host or over TCP ("host:0", "localhost:10.0").
int LocalDisplayNumber(const std::string& display);

// The X server of the local `display` and its cookie file. False, with the
// reason in `*problem`, when it cannot be found or trusted. `root` is put
// before /tmp and /proc, for tests.
bool FindXServer(const std::string& display, XServer* server, std::string* problem,
                 const std::string& root = "");

// Whether process `pid` runs in logind's session `session` (its control
// group is the session's scope, "session-<id>.scope"). `root` as above.
bool InSessionScope(pid_t pid, const std::string& session, const std::string& root = "");

// The display of the X server that runs in the session `session`: GDM
// starts the session's Xorg inside the session, and logind may not name
// its display (yet). "" when none is found. `root` as above.
std::string FindSessionDisplay(const std::string& session, const std::string& root = "");

// Whether the X server may be taken for the display of a session of user
// `sessionUid`: one started by root (LightDM's, outside the session) or by
// the service's own user, or one started by the session's user inside that
// session (GDM's). A server that the room user started elsewhere (and named
// as the session's display through logind) is not: locking it would leave
// the real screen open. False, with the reason in Hungarian, otherwise.
bool XServerTrusted(const XServer& server, uid_t sessionUid, const std::string& session,
                    std::string* problem, const std::string& root = "");

} // namespace station
