// A TCP connection on loopback from a chosen source address, the way a
// client machine reaches the server: the server tells machines apart by it.
#pragma once

#include <string>

namespace support {

// A receive buffer small enough that a client which stops reading leaves the
// server's frames waiting in the server's own queue.
constexpr int kSmallReceiveBuffer = 4096;

// A non-blocking socket bound to `from` (for example 127.0.0.3) and
// connecting to 127.0.0.1:`port`; -1 when it cannot be made. A positive
// `receiveBuffer` is set before connecting, so that it takes effect. With
// `wait`, returns once connected (up to 5 s, else -1); otherwise the
// connection may still be under way.
int ConnectFrom(const std::string& from, int port, int receiveBuffer = 0, bool wait = true);

// Whether a connection under way has been made: 1 connected, 0 not yet,
// -1 failed.
int ConnectState(int fd);

// A listening socket on 127.0.0.1:`port` (0: a free port, then `*bound`
// says which), with its address reused, as a server for a client under
// test; -1 when it cannot be made. `nonBlocking` makes its accept return at
// once.
int ListenLoopback(int port, bool nonBlocking, int* bound = nullptr);

} // namespace support
