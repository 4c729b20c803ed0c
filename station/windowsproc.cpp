#include "windowsproc.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace station {

namespace {

// A cookie file holds a few entries of a few dozen bytes; anything much
// larger is not one.
constexpr std::size_t kMaxCookies = 64 * 1024;
// The windows process's descriptor of the memory file with the cookies.
constexpr int kCookiesFd = 4;
// A process that ends before it has ever answered (a broken installation,
// no way onto the display) is started again after a pause that grows, up to
// kRestartMs, so that such a loop takes little of the PC; one that was
// working is followed at once, the lock's gap kept as short as it can be.
constexpr Millis kRestartStep = 100;
// Memory never both writable and executable (Linux 6.3 and later): what
// the unit's MemoryDenyWriteExecute= asks of the service and everything it
// starts, given here too, so that it holds outside systemd and in the tests.
constexpr int kSetMdwe = 65;       // PR_SET_MDWE
constexpr int kRefuseExecGain = 1; // PR_MDWE_REFUSE_EXEC_GAIN

std::string Errno(const std::string& what) {
    return what + " (" + std::strerror(errno) + ")";
}

std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return name ? std::string("SIG") + name + " jelzés"
                    : std::to_string(WTERMSIG(status)) + ". jelzés";
    }
    return "kilépési kód: " + std::to_string(WEXITSTATUS(status));
}

int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// What runs in the child between fork and exec: system calls only (the
// service may have a name lookup's thread, whose locks the child would
// inherit held), and raw ones where the C library would reach other threads.
[[noreturn]] void BecomeWindows(int socket, int cookies, bool switchUser, uid_t uid, gid_t gid,
                                pid_t parent, const char* program, char* const* argv,
                                char* const* envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &defaults, nullptr);
    setsid();
    // Not the service's folder (which may be closed to the windows user).
    if (chdir("/") != 0)
        _exit(124);
    const int a = fcntl(socket, F_DUPFD, 10);
    const int b = fcntl(cookies, F_DUPFD, 10);
    if (a < 0 || b < 0 || dup2(a, kWindowsSocketFd) < 0 || dup2(b, kCookiesFd) < 0)
        _exit(125);
    if (syscall(SYS_close_range, kCookiesFd + 1, ~0U, 0) != 0)
        for (int fd = kCookiesFd + 1; fd < 1024; ++fd)
            close(fd);
    if (switchUser &&
        (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0 ||
         syscall(SYS_setresuid, uid, uid, uid) != 0))
        _exit(126);
    // Set after the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    prctl(kSetMdwe, kRefuseExecGain, 0, 0, 0);
    execve(program, argv, envp);
    _exit(127);
}

} // namespace

bool FindWindowsUser(const std::string& name, WindowsUser* user, std::string* problem,
                     const std::string& cacheDir) {
    errno = 0;
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) {
        *problem = "nincs ilyen felhasználó: " + name;
        return false;
    }
    user->name = entry->pw_name;
    user->uid = entry->pw_uid;
    user->gid = entry->pw_gid;
    user->home = entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/nonexistent";
    struct stat info {};
    user->cache.clear();
    if (lstat(cacheDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user->uid)
        user->cache = cacheDir;
    return true;
}

bool WindowsTarget::operator==(const WindowsTarget& other) const {
    return session == other.session && display == other.display && server.pid == other.server.pid &&
           server.uid == other.server.uid && server.authFile == other.server.authFile;
}

bool ReadXCookies(const XServer& server, std::string* cookies, std::string* problem) {
    cookies->clear();
    if (server.authFile.empty())
        return true;
    // As the user who started the server: root may not enter that user's
    // folders (the service keeps no capability to pass them by), and a
    // file that user could not read is not handed to anyone.
    const bool asOwner = geteuid() == 0 && server.uid != 0;
    if (asOwner)
        setfsuid(server.uid);
    const int fd = open(server.authFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openErrno = errno;
    if (asOwner)
        setfsuid(0);
    if (fd < 0) {
        errno = openErrno;
        *problem = Errno("az X-szerver hitelesítő fájlja nem olvasható: " + server.authFile);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != server.uid) {
        close(fd);
        *problem = "az X-szerver hitelesítő fájlja nem a szerver indítójának közönséges fájlja: " +
                   server.authFile;
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && cookies->size() <= kMaxCookies)
        cookies->append(buffer, static_cast<std::size_t>(n));
    const int readErrno = errno;
    close(fd);
    if (n < 0) {
        errno = readErrno;
        *problem = Errno("az X-szerver hitelesítő fájlja nem olvasható: " + server.authFile);
        return false;
    }
    if (cookies->size() > kMaxCookies) {
        *problem = "az X-szerver hitelesítő fájlja túl hosszú: " + server.authFile;
        return false;
    }
    return true;
}

WindowsProcess::WindowsProcess(Loop& loop, std::string program, WindowsUser user, Events events)
    : m_loop(loop), m_program(std::move(program)), m_user(std::move(user)),
      m_events(std::move(events)) {
    // A stopped windows process keeps its lock drawn and the keyboard held,
    // but it draws nothing new (a lock after a grant's end, a notice): the
    // kernel tells its parent at once, long before a ping would go unanswered.
    m_stopWatch = m_loop.OnSignal(SIGCHLD, [this](const signalfd_siginfo&) { OnChildChanged(); });
}

WindowsProcess::~WindowsProcess() {
    m_loop.Cancel(m_stopWatch);
    m_events = Events();
    Stop();
    // What is still ending is waited for here, so that no child outlives
    // the object: a while for it to take its windows down, then SIGKILL.
    for (const Dying& dying : m_dying) {
        m_loop.Cancel(dying.watch);
        m_loop.Cancel(dying.timer);
        pollfd ended{dying.pidfd, POLLIN, 0};
        if (poll(&ended, 1, static_cast<int>(kLeaveMs)) <= 0) {
            kill(dying.pid, SIGKILL);
            poll(&ended, 1, 2000);
        }
        waitpid(dying.pid, nullptr, WNOHANG);
        close(dying.pidfd);
    }
}

void WindowsProcess::Log(const std::string& line) {
    if (m_events.log)
        m_events.log(line);
}

void WindowsProcess::Run(const WindowsTarget& target) {
    if (m_hasTarget && target == m_target)
        return;
    LetGo();
    m_target = target;
    m_hasTarget = true;
    m_quickEnds = 0;
    m_loop.Cancel(m_restartTimer);
    m_restartTimer = 0;
    Start();
}

void WindowsProcess::Stop() {
    m_hasTarget = false;
    m_loop.Cancel(m_restartTimer);
    m_restartTimer = 0;
    LetGo();
}

void WindowsProcess::Show(const ShowMessage& show) {
    // A new windows process is told at its start; a running one only what
    // changed.
    if (show == m_show)
        return;
    m_show = show;
    if (m_socket >= 0)
        SendWindowsPacket(m_socket, Encode(m_show));
}

void WindowsProcess::Notice(const NoticeMessage& notice) {
    if (m_socket >= 0)
        SendWindowsPacket(m_socket, Encode(notice));
}

bool WindowsProcess::Whole() const {
    return m_pid > 0 && m_heardAt >= 0 && m_state.lockShown && m_state.grabHeld;
}

void WindowsProcess::Start() {
    m_restartTimer = 0;
    if (!m_hasTarget || m_pid > 0)
        return;
    m_startedAt = BootMillis();
    std::string cookies, problem;
    if (!ReadXCookies(m_target.server, &cookies, &problem)) {
        FailedStart(problem);
        return;
    }
    const int memory = memfd_create("tavlo-xauthority", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0 ||
        write(memory, cookies.data(), cookies.size()) != static_cast<ssize_t>(cookies.size())) {
        FailedStart(Errno("memóriafájl"));
        if (memory >= 0)
            close(memory);
        return;
    }
    fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        FailedStart(Errno("socketpair"));
        close(memory);
        return;
    }
    fcntl(pair[0], F_SETFL, O_NONBLOCK);

    // Everything the child needs is made before fork.
    std::vector<std::string> env = {
        "DISPLAY=" + m_target.display,
        "XAUTHORITY=/proc/self/fd/" + std::to_string(kCookiesFd),
        "HOME=" + m_user.home,
        "USER=" + m_user.name,
        "LOGNAME=" + m_user.name,
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
        "LANG=C.UTF-8",
        // The lock holds the keyboard on X11 only; no desktop service of the
        // room user's session is the windows' business.
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        "GSETTINGS_BACKEND=memory",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
    };
    // Without a cache of its own, fontconfig scans the fonts at each start
    // that the system's cache does not cover, and complains.
    if (!m_user.cache.empty())
        env.push_back("XDG_CACHE_HOME=" + m_user.cache);
    // The sanitizers' settings of a test build go through.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = m_program;
    char* argv[] = {programCopy.data(), nullptr};
    const bool switchUser = m_user.uid != geteuid() || m_user.gid != getegid();
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0)
        BecomeWindows(pair[1], memory, switchUser, m_user.uid, m_user.gid, parent,
                      m_program.c_str(), argv, envp.data());
    const int forkErrno = errno;
    close(pair[1]);
    close(memory);
    if (pid < 0) {
        close(pair[0]);
        errno = forkErrno;
        FailedStart(Errno("fork"));
        return;
    }
    m_pid = pid;
    m_pidfd = PidfdOpen(pid);
    m_socket = pair[0];
    m_heardAt = -1;
    m_state = StateMessage();
    ++m_starts;
    if (m_pidfd >= 0)
        m_pidWatch = m_loop.Watch(m_pidfd, EPOLLIN, [this](std::uint32_t) { OnEnded(); });
    m_socketWatch = m_loop.Watch(m_socket, EPOLLIN, [this](std::uint32_t) { OnPackets(); });
    Log("ablakfolyamat indítva a(z) " + m_target.display + " képernyőn (" + m_user.name + ")");
    SendWindowsPacket(m_socket, Encode(m_show));
    m_pingTimer = m_loop.After(kPingMs, [this] { Ping(); });
    if (m_events.changed)
        m_events.changed();
}

void WindowsProcess::OnPackets() {
    std::string packet;
    int got;
    bool changed = false;
    while ((got = ReceiveWindowsPacket(m_socket, &packet)) == 1) {
        StateMessage state;
        if (!Decode(packet, &state))
            continue; // not a message the service takes from it
        const bool wasWhole = Whole();
        if (!state.problem.empty() && state.problem != m_state.problem)
            Log("az ablakfolyamat jelzi: " + state.problem);
        m_state = state;
        m_heardAt = BootMillis();
        changed = changed || Whole() != wasWhole;
    }
    if (got < 0) {
        // Its end of the socket closed: it is ending (its display gone), or
        // leaves the screen unguarded; either way a new one takes its place,
        // and how it ended is logged when it has.
        Kill("");
        return;
    }
    if (changed && m_events.changed)
        m_events.changed();
}

void WindowsProcess::OnChildChanged() {
    if (m_pid <= 0)
        return;
    // Signals of one kind merge while pending: the state is asked, not taken
    // from the signal, and left for the pidfd to reap.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == m_pid && info.si_code == CLD_STOPPED)
        Kill("az ablakfolyamat megállt");
}

void WindowsProcess::Ping() {
    m_pingTimer = 0;
    if (m_pid <= 0)
        return;
    const Millis now = BootMillis();
    const bool late =
        m_heardAt < 0 ? now - m_startedAt > kFirstAnswerMs : now - m_heardAt > kAnswerMs;
    if (late) {
        Kill("az ablakfolyamat nem válaszol");
        return;
    }
    PingMessage ping;
    ping.serial = ++m_serial % 1000000000;
    SendWindowsPacket(m_socket, Encode(ping));
    m_pingTimer = m_loop.After(kPingMs, [this] { Ping(); });
}

void WindowsProcess::Kill(const std::string& why) {
    if (m_pid <= 0)
        return;
    if (!why.empty())
        Log(why + "; leállítva (folyamat: " + std::to_string(m_pid) + ")");
    // A stopped process ends on SIGKILL as well; it holds nothing to save.
    kill(m_pid, SIGKILL);
    // Its end is taken when it comes; the next one starts now.
    OnEnded();
}

// A windows process that is no longer wanted (its session gone, the
// service ending) takes its windows down itself: a compositing window
// manager repaints what a hidden window uncovers, but not what a window
// that merely vanished with its killed program leaves behind. SIGKILL ends
// it if it has not gone within kLeaveMs.
void WindowsProcess::LetGo() {
    if (m_pid <= 0)
        return;
    const pid_t pid = m_pid;
    kill(pid, SIGTERM);
    OnEnded();
    for (Dying& dying : m_dying)
        if (dying.pid == pid)
            dying.timer = m_loop.After(kLeaveMs, [pid] { kill(pid, SIGKILL); });
}

void WindowsProcess::OnEnded() {
    if (m_pid <= 0)
        return;
    int status = 0;
    const pid_t pid = m_pid;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
        Log("az ablakfolyamat véget ért (" + HowItEnded(status) + ")");
        if (m_pidfd >= 0)
            close(m_pidfd);
        m_loop.Cancel(m_pidWatch);
    } else {
        // Killed, not yet ended: reaped once it has.
        Dying dying{pid, m_pidfd, 0, 0};
        if (m_pidfd >= 0) {
            m_loop.Cancel(m_pidWatch);
            const int pidfd = m_pidfd;
            dying.watch = m_loop.Watch(pidfd, EPOLLIN, [this, pid, pidfd](std::uint32_t) {
                for (std::size_t i = 0; i < m_dying.size(); ++i)
                    if (m_dying[i].pid == pid) {
                        Reap(pid, pidfd, m_dying[i].watch, m_dying[i].timer);
                        m_dying.erase(m_dying.begin() + static_cast<long>(i));
                        break;
                    }
            });
        }
        m_dying.push_back(dying);
    }
    m_pidfd = -1;
    m_pidWatch = 0;
    const bool answered = m_heardAt >= 0;
    Release();
    if (answered)
        m_quickEnds = 0;
    else
        ++m_quickEnds;
    Restart();
    if (m_events.changed)
        m_events.changed();
}

void WindowsProcess::Reap(pid_t pid, int pidfd, Loop::Id watch, Loop::Id timer) {
    m_loop.Cancel(watch);
    m_loop.Cancel(timer);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        Log("az ablakfolyamat véget ért (" + HowItEnded(status) + ")");
    close(pidfd);
}

// Forgets the running process's socket and timers (its end is watched
// apart).
void WindowsProcess::Release() {
    m_loop.Cancel(m_socketWatch);
    m_loop.Cancel(m_pingTimer);
    m_socketWatch = m_pingTimer = 0;
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
    m_pid = 0;
    m_heardAt = -1;
    m_state = StateMessage();
}

// A start that did not get as far as a process counts as one that ended at
// once: the next try waits a little longer.
void WindowsProcess::FailedStart(const std::string& why) {
    Log("az ablakfolyamat nem indítható: " + why);
    ++m_quickEnds;
    Restart();
}

void WindowsProcess::Restart() {
    if (!m_hasTarget || m_restartTimer != 0)
        return;
    const Millis pause = std::min<Millis>(kRestartMs, kRestartStep * m_quickEnds);
    m_restartTimer = m_loop.After(pause, [this] { Start(); });
}

} // namespace station
