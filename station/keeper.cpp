#include "keeper.h"

#include <X11/Xlib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace station {

namespace {

using Clock = std::chrono::steady_clock;

// A station that ends this soon after its start (no display yet, a broken
// installation) is started again after a pause rather than in a tight loop.
constexpr auto kShortRun = std::chrono::seconds(2);
constexpr auto kPause = std::chrono::seconds(1);
// The display missing this many times in a row (a second apart) means the
// session has ended.
constexpr int kDisplayGoneChecks = 3;

// The signals with which a user or a script ends programs by name: the
// keeper outlives them (`pkill tavlo-station` ends only the station, which
// is started again); the station gets them as usual.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Starts the program again, by the name it was started with (so that an
// upgraded program is the one started), else by the file it runs from.
pid_t Spawn(std::vector<char*>& args) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kEndingSignals)
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const char* name = args[0];
    int started = std::strchr(name, '/')
                      ? posix_spawn(&child, name, nullptr, &attributes, args.data(), environ)
                      : posix_spawnp(&child, name, nullptr, &attributes, args.data(), environ);
    if (started != 0)
        started = posix_spawn(&child, "/proc/self/exe", nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return started == 0 ? child : -1;
}

std::string HowItEnded(int status) {
    if (WIFSIGNALED(status))
        return std::to_string(WTERMSIG(status)) + ". jelzés";
    return "kilépési kód: " + std::to_string(WEXITSTATUS(status));
}

} // namespace

bool DisplayThere() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

int KeepRunning(int argc, char** argv) {
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--keep-running") != 0)
            args.push_back(argv[i]);
    args.push_back(nullptr);
    for (int signal : kEndingSignals)
        std::signal(signal, SIG_IGN);

    int displayGone = 0;
    for (;;) {
        const Clock::time_point started = Clock::now();
        const pid_t child = Spawn(args);
        if (child < 0) {
            std::fprintf(stderr, "tavlo-station: nem indítható (hibakód: %d)\n", errno);
        } else {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == kExitAlreadyRunning) {
                std::fprintf(stderr, "tavlo-station: ezen a képernyőn már fut a tavlo-station, "
                                     "a sajátja újraindítja; ez az újraindító befejezi\n");
                return 0;
            }
            std::fprintf(stderr, "tavlo-station: a program leállt (%s); újraindítom\n",
                         HowItEnded(status).c_str());
        }
        if (Clock::now() - started < kShortRun)
            std::this_thread::sleep_for(kPause);
        // Once the session's display is gone there is nothing left to lock.
        displayGone = DisplayThere() ? 0 : displayGone + 1;
        if (displayGone >= kDisplayGoneChecks) {
            std::fprintf(stderr, "tavlo-station: a képernyő megszűnt; befejezem\n");
            return 0;
        }
    }
}

} // namespace station
