/*
 * Runs a private Xvfb on a display from :300 to :399 for as long as the object lives. The
 * constructor skips numbers with a lock file, launches the server, then polls both helpers until
 * lock file and socket confirm it. If no number works out, the name stays empty and ok() is false.
 */
#include "xvfb.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <fstream>
#include <thread>

namespace support {

namespace {

// Gives -1 for a missing file or one without a number yet, so callers can simply poll again.
pid_t LockHolder(const std::string& lock) {
    std::ifstream in(lock);
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : -1;
}

// Whether the display takes connections on its socket: a plain connect,
// which needs no cookie, so a display started with -auth is found as well.
bool Listens(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", number);
    const bool listens =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listens;
}

} // namespace

OwnXvfb::OwnXvfb(const std::vector<std::string>& extra,
                 const std::function<bool(const std::string&)>& prepare) {
    for (int n = 300; n < 400 && m_name.empty(); ++n) {
        const std::string name = ":" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // Another run can still take the number after this check; comparing process ids below
        // catches that.
        if (::access(lock.c_str(), F_OK) == 0)
            continue;
        if (prepare && !prepare(name))
            return;
        std::vector<std::string> args{"Xvfb",       name,        "-screen", "0",
                                      "640x480x24", "-nolisten", "tcp",     "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildOptions options;
        options.err = ChildOptions::Err::Pipe;
        auto xvfb = std::make_unique<Child>(args, options);
        // Waits about 10 s at most (200 x 50 ms); if Xvfb exits sooner, the next number is tried.
        for (int i = 0; i < 200 && xvfb->wait(0) == -1; ++i) {
            if (LockHolder(lock) == xvfb->pid() && Listens(n)) {
                m_name = name;
                m_xvfb = std::move(xvfb);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

OwnXvfb::~OwnXvfb() {
    if (m_xvfb)
        m_xvfb->stop();
}

} // namespace support
