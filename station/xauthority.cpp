/*
 * Traces a local X display to its server through what the system records: the display's number
 * names a lock file under /tmp, the process id in it leads to /proc, and that process's status and
 * command line give the user who started it and its -auth file. FindSessionDisplay goes the other
 * way, trying lock files until one leads to a server inside the session's scope. XServerTrusted
 * judges an XServer that FindXServer has already filled. Nothing is kept between calls, and `root`
 * goes before the paths looked up, so a different tree can take the place of the real one.
 */
#include "xauthority.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace station {

namespace {

// A small file of the proc tree or the lock file, never followed through a
// link and never waited on.
bool ReadSmall(const std::string& path, std::string* text, struct stat* info = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat own {};
    // Asked of the open descriptor, not the path, so the file checked is the file read, and `info`
    // describes that one too.
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        close(fd);
        return false;
    }
    text->clear();
    char buffer[4096];
    ssize_t n;
    // A longer file is cut at about 64 KiB and still counts as read; only a read error gives
    // false.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text->size() < 65536)
        text->append(buffer, static_cast<std::size_t>(n));
    close(fd);
    if (info)
        *info = own;
    return n >= 0;
}

bool ReadNumber(const std::string& text, long max, long* value) {
    // Digits only, since stol would also take a sign or leading spaces. Ten at most, so that the
    // largest, 9999999999, fits a 64-bit long and stol does not throw.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stol(text);
    // The value is written even when it is over `max`, so it counts only on true.
    return *value <= max;
}

// The real and effective user of a process, from the Uid: line of its status.
bool ProcessUsers(const std::string& status, uid_t* real, uid_t* effective) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        // The real user comes first, then the effective one: "Uid: 1000 0 0 0" is a program
        // started by user 1000 and running as root.
        std::istringstream fields(line.substr(4));
        unsigned long r = 0, e = 0;
        if (!(fields >> r >> e))
            return false;
        *real = static_cast<uid_t>(r);
        *effective = static_cast<uid_t>(e);
        return true;
    }
    return false;
}

} // namespace

int LocalDisplayNumber(const std::string& display) {
    std::string rest;
    if (display.compare(0, 1, ":") == 0)
        rest = display.substr(1);
    else if (display.compare(0, 5, "unix:") == 0)
        rest = display.substr(5);
    else
        return -1;
    // ":0.1" gives "0" here and 1 as its screen, so the result is 0; ":0." is refused for its
    // empty screen, "host:0" before this for its host.
    const std::string number = rest.substr(0, rest.find('.'));
    long n = 0;
    if (!ReadNumber(number, 65535, &n))
        return -1;
    if (number.size() < rest.size()) { // a screen number after the dot
        long screen = 0;
        if (!ReadNumber(rest.substr(number.size() + 1), 65535, &screen))
            return -1;
    }
    return static_cast<int>(n);
}

// Some refusals come after pid and uid are filled in, so `server` is to be used only on true.
bool FindXServer(const std::string& display, XServer* server, std::string* problem,
                 const std::string& root) {
    *server = XServer{};
    const int number = LocalDisplayNumber(display);
    if (number < 0) {
        *problem = "nem helyi X-képernyő: \"" + display + "\"";
        return false;
    }
    // The lock file: the server's process id in ASCII, padded with spaces.
    const std::string lock = root + "/tmp/.X" + std::to_string(number) + "-lock";
    std::string text;
    struct stat lockInfo {};
    if (!ReadSmall(lock, &text, &lockInfo)) {
        *problem = "nincs X-szerver a(z) " + display + " képernyőn (" + lock + ")";
        return false;
    }
    const std::size_t first = text.find_first_not_of(" \n");
    const std::size_t last = text.find_last_not_of(" \n");
    long pid = 0;
    if (first == std::string::npos ||
        !ReadNumber(text.substr(first, last - first + 1), 0x7fffffff, &pid) || pid <= 0) {
        *problem = "hibás zárolófájl: " + lock;
        return false;
    }
    const std::string proc = root + "/proc/" + std::to_string(pid);
    std::string status, command;
    uid_t real = 0, effective = 0;
    if (!ReadSmall(proc + "/status", &status) || !ProcessUsers(status, &real, &effective) ||
        !ReadSmall(proc + "/cmdline", &command)) {
        *problem =
            "a(z) " + display + " képernyő X-szervere (" + std::to_string(pid) + ") már nem fut";
        return false;
    }
    // A server creates its lock as its effective user. A lock left behind, whose process id now
    // belongs to another user's process, fails here.
    if (lockInfo.st_uid != effective) {
        *problem = "a(z) " + lock + " zárolófájl nem a(z) " + std::to_string(pid) + " folyamaté";
        return false;
    }
    std::vector<std::string> args;
    // Arguments end in a zero byte: "X", "-auth", "/a" come out as three, with no empty one after
    // the last.
    for (std::size_t from = 0; from < command.size();) {
        const std::size_t end = command.find('\0', from);
        args.push_back(command.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    server->pid = static_cast<pid_t>(pid);
    // The real user, not the effective one: ReadXCookies opens the -auth file as this user.
    server->uid = real;
    // With several -auth switches the last one wins, but a bad one before it still refuses the
    // server. With none, authFile stays empty, and ReadXCookies then gives no cookies.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-auth")
            continue;
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] != '/') {
            *problem = "a(z) " + display + " X-szerverének -auth kapcsolója hibás";
            return false;
        }
        server->authFile = args[i + 1];
    }
    if (!server->authFile.empty()) {
        struct stat info {};
        if (lstat((root + server->authFile).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            *problem = "a(z) " + display +
                       " X-szerverének hitelesítő fájlja nem közönséges fájl: " + server->authFile;
            return false;
        }
        if (info.st_uid != real) {
            *problem = "a(z) " + display + " X-szerverének hitelesítő fájlja (" + server->authFile +
                       ") nem azé, aki a szervert indította";
            return false;
        }
    }
    return true;
}

bool InSessionScope(pid_t pid, const std::string& session, const std::string& root) {
    if (pid <= 0 || session.empty())
        return false;
    std::string groups;
    if (!ReadSmall(root + "/proc/" + std::to_string(pid) + "/cgroup", &groups))
        return false;
    // One line per hierarchy ("0::/user.slice/user-1000.slice/session-2.scope"
    // with cgroup v2; the name=systemd line with v1).
    const std::string scope = "/session-" + session + ".scope";
    std::istringstream lines(groups);
    std::string line;
    // The whole end of the line must match, from the slash on: session "2" does not match
    // ".../session-12.scope", nor a group below its own scope.
    while (std::getline(lines, line))
        if (line.size() >= scope.size() &&
            line.compare(line.size() - scope.size(), scope.size(), scope) == 0)
            return true;
    return false;
}

std::string FindSessionDisplay(const std::string& session, const std::string& root) {
    DIR* dir = opendir((root + "/tmp").c_str());
    if (!dir)
        return "";
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        // /tmp/.X<N>-lock
        const std::string name = entry->d_name;
        // The shortest name that fits, ".X0-lock", has 8 characters; 7 of them are not digits,
        // hence the length taken below.
        if (name.size() < 8 || name.compare(0, 2, ".X") != 0 ||
            name.compare(name.size() - 5, 5, "-lock") != 0)
            continue;
        long number = 0;
        if (!ReadNumber(name.substr(2, name.size() - 7), 65535, &number))
            continue;
        const std::string display = ":" + std::to_string(number);
        XServer server;
        std::string problem;
        // A lock that leads nowhere is passed over and its problem dropped; the first match in the
        // folder's own order is the answer.
        if (FindXServer(display, &server, &problem, root) &&
            InSessionScope(server.pid, session, root)) {
            found = display;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool XServerTrusted(const XServer& server, uid_t sessionUid, const std::string& session,
                    std::string* problem, const std::string& root) {
    // As uid is the real user, a server that runs as root but was started by user 1000 does not
    // pass here; it needs both the session's user and its scope below.
    if (server.uid == 0 || server.uid == geteuid())
        return true;
    if (server.uid == sessionUid && InSessionScope(server.pid, session, root))
        return true;
    *problem = "a munkamenet képernyőjét egy más által, a munkameneten kívül indított X-szerver "
               "adja (folyamat: " +
               std::to_string(server.pid) + ")";
    return false;
}

} // namespace station
