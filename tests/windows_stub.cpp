// A windows program without windows, for the tests of the service's keeper
// of the windows process: it speaks the service's messages on descriptor 3
// as the real one does (answers every ping, tells what it shows on every
// change, leaves when the socket closes) and writes what it was given to a
// file, one line each, for the test to read:
//   start uid=U gid=G groups=N display=D cache=DIR cookies=TEXT
//   show locked=0|1 left=TEXT
//   notice warning=0|1 heading=TEXT
//   gone
//   windows_stub --out FILE [--whole|--not-whole|--mute|--exit-after MS|--mute-after MS]
// --not-whole says that the lock is not shown; --mute never answers;
// --exit-after ends after MS milliseconds with status 3; --mute-after stops
// answering after MS milliseconds, as a process whose loop hangs.
#include "windowsmsg.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace station;

int main(int argc, char** argv) {
    std::string out, mode = "--whole";
    long exitAfter = -1, muteAfter = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (arg == "--exit-after" && i + 1 < argc)
            exitAfter = std::atol(argv[++i]);
        else if (arg == "--mute-after" && i + 1 < argc)
            muteAfter = std::atol(argv[++i]);
        else
            mode = arg;
    }
    std::FILE* log = std::fopen(out.c_str(), "a");
    if (!log)
        return 2;
    auto line = [&](const std::string& text) {
        std::fprintf(log, "%s\n", text.c_str());
        std::fflush(log);
    };
    std::string cookies;
    if (const char* path = std::getenv("XAUTHORITY")) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        cookies = text.str();
    }
    const char* display = std::getenv("DISPLAY");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    line("start uid=" + std::to_string(getuid()) + " gid=" + std::to_string(getgid()) + " groups=" +
         std::to_string(getgroups(0, nullptr)) + " display=" + (display ? display : "") +
         " cache=" + (cache ? cache : "") + " cookies=" + cookies);

    const auto started = std::chrono::steady_clock::now();
    bool locked = false;
    for (;;) {
        int wait = -1;
        if (exitAfter >= 0) {
            const long ran =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count());
            if (ran >= exitAfter)
                return 3;
            wait = static_cast<int>(exitAfter - ran);
        }
        pollfd socket{kWindowsSocketFd, POLLIN, 0};
        if (poll(&socket, 1, wait) <= 0)
            continue;
        std::string packet;
        int got;
        while ((got = ReceiveWindowsPacket(kWindowsSocketFd, &packet)) == 1) {
            const std::string word = WindowsPacketWord(packet);
            StateMessage state;
            if (word == "show") {
                ShowMessage show;
                if (!Decode(packet, &show))
                    continue;
                locked = show.locked;
                line("show locked=" + std::string(locked ? "1" : "0") + " left=" + show.left);
            } else if (word == "notice") {
                NoticeMessage notice;
                if (Decode(packet, &notice))
                    line("notice warning=" + std::string(notice.warning ? "1" : "0") +
                         " heading=" + notice.heading);
                continue;
            } else if (word == "ping") {
                PingMessage ping;
                if (!Decode(packet, &ping))
                    continue;
                state.serial = ping.serial;
            } else {
                continue;
            }
            const bool mute =
                mode == "--mute" || (muteAfter >= 0 && std::chrono::steady_clock::now() - started >=
                                                           std::chrono::milliseconds(muteAfter));
            if (mute)
                continue;
            state.lockShown = locked && mode != "--not-whole";
            state.grabHeld = state.lockShown;
            if (mode == "--not-whole" && locked)
                state.problem = "a zárolóablak nem látszik";
            SendWindowsPacket(kWindowsSocketFd, Encode(state));
        }
        if (got < 0) {
            line("gone");
            return 0;
        }
    }
}
