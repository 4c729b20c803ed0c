// Plays the server for a station under test, so that a shell test can send
// it what the real server never would: damaged bytes, a text of a MiB.
// Listens on 127.0.0.1 (a free port, which it prints first: "port N") and
// takes each new connection in place of the last one. Reads commands from
// standard input, one a line:
//   send TEXT          a frame with the message text TEXT
//   big CODE N         a frame with CODE and N characters "x" after it
//   raw TEXT           the bytes of TEXT as they are, no frame
//   close              closes the connection
// and prints what happens on standard output, one line each: "connected
// ADDRESS", "greeted" (the station's greeting byte), "closed".
//   station_peer
#include "net.h"
#include "protocol.h"

#include <wx/string.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return fd >= 0;
}

// Carries out one command line.
void Run(const std::string& line, int* connection) {
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "send") {
        SendAll(*connection, MakeFrame(wxString::FromUTF8(rest)));
    } else if (command == "big") {
        const std::size_t gap = rest.find(' ');
        const std::string code = rest.substr(0, gap);
        const std::size_t count = std::stoul(rest.substr(gap + 1));
        SendAll(*connection, MakeFrame(wxString::FromUTF8(code + std::string(count, 'x'))));
    } else if (command == "raw") {
        SendAll(*connection, rest);
    } else if (command == "close" && *connection >= 0) {
        ::close(*connection);
        *connection = -1;
    }
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    const int listener = support::ListenLoopback(0, false, &port);
    if (listener < 0)
        return 1;
    Say("port " + std::to_string(port));
    int connection = -1;
    // Standard input is read here, not through a buffered stream, so that
    // no command waits in a buffer while poll() waits for more input.
    std::string input;
    bool inputOpen = true;
    while (inputOpen || !input.empty()) {
        const std::size_t newline = input.find('\n');
        if (newline != std::string::npos) {
            const std::string line = input.substr(0, newline);
            input.erase(0, newline + 1);
            Run(line, &connection);
            continue;
        }
        if (!inputOpen)
            break;
        pollfd p[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {connection, POLLIN, 0}};
        if (::poll(p, connection >= 0 ? 3 : 2, -1) < 0)
            continue;
        if (p[1].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd =
                ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (connection >= 0)
                    ::close(connection);
                connection = fd;
                Say(std::string("connected ") + ::inet_ntoa(peer.sin_addr));
            }
            continue;
        }
        if (connection >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char bytes[256];
            const ssize_t n = ::recv(connection, bytes, sizeof bytes, 0);
            if (n <= 0) {
                ::close(connection);
                connection = -1;
                Say("closed");
            }
            for (ssize_t i = 0; i < n; ++i)
                if (bytes[i] == GREETING_BYTE)
                    Say("greeted");
            continue;
        }
        if (!(p[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n > 0)
            input.append(buffer, static_cast<std::size_t>(n));
        else
            inputOpen = false;
    }
    if (connection >= 0)
        ::close(connection);
    ::close(listener);
    return 0;
}
