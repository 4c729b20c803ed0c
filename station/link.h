// The station service's connection to the server, on the service's own
// loop: connects (from the chosen local address), greets the server on every
// new connection, takes the frames apart with the protocol's reader, and when
// the connection is lost, cannot be made, or brings bytes that are no frame,
// connects again a few seconds later, for as long as the service runs.
//
// Nothing here holds the loop: the socket is non-blocking, every step is an
// event of the loop, and a server given by name is looked up on a thread of
// its own (the system's resolver may wait for seconds on a network that does
// not answer), so the count and the windows process's watch run on meanwhile.
// The server listens on IPv4 only, so a name is looked up for its IPv4
// addresses, and the first one is tried.
#pragma once

#include "loop.h"
#include "settings.h"

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>

namespace station {

class ServerLink {
public:
    struct Handlers {
        std::function<void()> connected;
        // The connection is gone (or was never made); why, in Hungarian.
        std::function<void(const std::string& why)> disconnected;
        // One message text (UTF-8) from the server.
        std::function<void(const std::string& text)> message;
    };
    // Looks up the IPv4 address of a host name; false, with the reason in
    // Hungarian, when there is none. Called on a thread of its own.
    using Lookup =
        std::function<bool(const std::string& host, in_addr* address, std::string* problem)>;

    // The pause before connecting again; the longest wait for a connection.
    static constexpr Millis kRetryMs = 3000;
    static constexpr Millis kConnectTimeoutMs = 5000;

    // `lookup` replaces the system's resolver (getaddrinfo), for tests.
    ServerLink(Loop& loop, const Settings& settings, Handlers handlers, Lookup lookup = {});
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Starts connecting; from then on the link keeps itself connected.
    void Start();
    bool IsConnected() const { return m_connected; }
    // "HOST:PORT", as the lock screen names the server.
    std::string Where() const;

    struct PendingLookup;

private:
    void Connect();
    void ConnectTo(const in_addr& address);
    void OnLookedUp();
    void OnSocket(std::uint32_t events);
    void Connected();
    void ReadInput();
    void Drop(const std::string& why);
    void Close();

    Loop& m_loop;
    Settings m_settings;
    Handlers m_handlers;
    Lookup m_lookup;
    int m_fd = -1;
    bool m_connected = false;
    std::string m_pending; // bytes not yet taken as frames
    Loop::Id m_watch = 0, m_retry = 0, m_timeout = 0, m_lookupWatch = 0;
    std::shared_ptr<PendingLookup> m_lookingUp;
};

} // namespace station
