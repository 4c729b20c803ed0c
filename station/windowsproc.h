// The windows process, as the station's service keeps it: started on the
// active session's X display as the package's own system user (which the
// room user cannot signal), told what to show, asked twice a second whether
// it is still there, and started again whenever it ends, is stopped (at once:
// its parent hears of it) or stops answering. It holds nothing that the PC's state depends on, so
// it may die at any moment: a new one is told the whole state at once.
//
// How it is started, and why:
//   - as the windows user, with no supplementary groups and its own session
//     (setsid), so that neither the room user nor a signal to the service's
//     process group reaches it; it dies with the service (the parent-death
//     signal, and the socket closing);
//   - with the session's X cookies: the X server's -auth file is read as
//     the user who started the server (setfsuid: GDM's is the room user's,
//     in a folder that only that user may enter), and handed over in a
//     sealed memory file inherited as descriptor 4, which XAUTHORITY names
//     (/proc/self/fd/4): nothing is written to disk, and no other user can
//     read it;
//   - with the socket to the service as descriptor 3 (windowsmsg.h);
//   - with the signals the loop blocks unblocked, every signal's default
//     action back, and no other descriptor of the service;
//   - with memory that is never both writable and executable (where the
//     kernel offers it, as the unit's MemoryDenyWriteExecute= does).
#pragma once

#include "loop.h"
#include "windowsmsg.h"
#include "xauthority.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace station {

// The user the windows process runs as.
struct WindowsUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    // A folder of its own for caches (fontconfig's), "" for none.
    std::string cache;
};

// The package's cache folder for the windows user (tmpfiles.d).
constexpr char kWindowsCacheDir[] = "/var/cache/tavlo-station";

// The user `name` from the system's user list, with `cacheDir` as its cache
// folder when that is a folder of the user's own. False, with the reason in
// Hungarian, when there is no such user.
bool FindWindowsUser(const std::string& name, WindowsUser* user, std::string* problem,
                     const std::string& cacheDir = kWindowsCacheDir);

// Where the windows are drawn: a session's X display and its server.
struct WindowsTarget {
    std::string session; // logind's id of the session, for the log
    std::string display; // ":0"
    XServer server;
    bool operator==(const WindowsTarget& other) const;
    bool operator!=(const WindowsTarget& other) const { return !(*this == other); }
};

// The cookies of the X server's -auth file, read as the user who started the
// server; "" for a server without one. False, with the reason, when the file
// cannot be read (or is not that user's plain file).
bool ReadXCookies(const XServer& server, std::string* cookies, std::string* problem);

class WindowsProcess {
public:
    struct Events {
        // What the windows show may have changed (a state told, the process
        // ended or started anew): the service looks at Whole() again.
        std::function<void()> changed;
        // A line for the service's log.
        std::function<void(const std::string& line)> log;
    };

    // How often it is asked whether it is there, and how long an answer may
    // take before it is taken for stopped or hung (once it has answered for
    // the first time; until then, kFirstAnswerMs from its start).
    static constexpr Millis kPingMs = 500;
    static constexpr Millis kAnswerMs = 2000;
    static constexpr Millis kFirstAnswerMs = 10000;
    // The longest pause before a new one is started: none after a process
    // that had answered, a little more each time one ends before it ever
    // answered, up to this.
    static constexpr Millis kRestartMs = 300;
    // How long one that is no longer wanted has to take its windows down.
    static constexpr Millis kLeaveMs = 1000;

    // `program` is the windows program; it runs as `user` (as the service's
    // own user when that is the same).
    WindowsProcess(Loop& loop, std::string program, WindowsUser user, Events events);
    ~WindowsProcess();
    WindowsProcess(const WindowsProcess&) = delete;
    WindowsProcess& operator=(const WindowsProcess&) = delete;

    // Keeps a windows process running on `target` (started now, or at once
    // again on a new target).
    void Run(const WindowsTarget& target);
    // No windows process any more (no session to draw on).
    void Stop();
    bool Running() const { return m_hasTarget; }
    const WindowsTarget& Target() const { return m_target; }

    // What the windows show: kept, sent now, and sent again to each new
    // windows process.
    void Show(const ShowMessage& show);
    // A notice for the running windows process (lost when there is none).
    void Notice(const NoticeMessage& notice);

    // Whether the lock is whole: the running windows process said that the
    // lock is shown and the keyboard and the pointer held.
    bool Whole() const;
    // What it said last (nothing yet: all false).
    const StateMessage& State() const { return m_state; }
    // The running windows process (0: none right now), and how many were
    // started so far.
    pid_t Pid() const { return m_pid; }
    int Starts() const { return m_starts; }

private:
    struct Dying {
        pid_t pid;
        int pidfd;
        Loop::Id watch, timer;
    };

    void Start();
    void OnEnded();
    void OnChildChanged();
    void OnPackets();
    void Ping();
    void Kill(const std::string& why);
    void Release();
    void Restart();
    void FailedStart(const std::string& why);
    void Reap(pid_t pid, int pidfd, Loop::Id watch, Loop::Id timer);
    void LetGo();
    void Log(const std::string& line);

    Loop& m_loop;
    std::string m_program;
    WindowsUser m_user;
    Events m_events;
    WindowsTarget m_target;
    bool m_hasTarget = false;
    ShowMessage m_show;

    pid_t m_pid = 0;
    int m_pidfd = -1, m_socket = -1;
    Loop::Id m_pidWatch = 0, m_socketWatch = 0, m_pingTimer = 0, m_restartTimer = 0;
    Loop::Id m_stopWatch = 0;
    Millis m_startedAt = 0, m_heardAt = -1;
    std::uint32_t m_serial = 0;
    StateMessage m_state;
    int m_starts = 0, m_quickEnds = 0;
    std::vector<Dying> m_dying;
};

} // namespace station
