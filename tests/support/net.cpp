/*
 * Makes loopback TCP sockets, either a client bound to a chosen source address or a listening
 * server. ConnectFrom starts the connection without blocking; with `wait` it polls the socket and
 * takes the outcome from ConnectState, which a caller that did not wait asks itself. A descriptor
 * returned belongs to the caller, who closes it; when a step after its creation fails, it is
 * closed before -1 is returned.
 */
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace support {

int ConnectFrom(const std::string& from, int port, int receiveBuffer, bool wait) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The source port stays 0, so the kernel picks a free one and several clients can share one
    // source address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // Without blocking, so that several clients can be switched on together
    // while the server is not yet running its events.
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    if (wait) {
        pollfd p{fd, POLLOUT, 0};
        // A socket also becomes writable when its connection failed, so poll alone proves nothing
        // and ConnectState has to read the result.
        if (::poll(&p, 1, 5000) != 1 || ConnectState(fd) != 1) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

int ConnectState(int fd) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return -1;
    return err == 0 ? 1 : -1;
}

int ListenLoopback(int port, bool nonBlocking, int* bound) {
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // With port 0 the kernel chooses the port at bind; getsockname writes it back into `address`,
    // from which `*bound` is filled.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound)
        *bound = ntohs(address.sin_port);
    return fd;
}

} // namespace support
