// The station service's connection to the server, on the service's own
// loop: connects (from the chosen local address), greets the server on every
// new connection, takes the frames apart with the protocol's one reader, and
// when the connection is lost, cannot be made, or brings bytes that are no
// frame (or a frame longer than any the server sends), connects again a few
// seconds later, for as long as the service runs.
//
// Nothing here holds the loop: the socket is non-blocking and every step is
// an event of the loop, so the count and the watch over the windows process
// run on meanwhile. The server is given by its IPv4 address (the settings
// take nothing else), so no name server is ever asked and waited for; a
// server that floods bytes is read a part at a time, taking turns with the
// loop's other events.
#pragma once

#include "loop.h"
#include "settings.h"
#include "wire.h"

#include <functional>
#include <string>

namespace station {

class Link {
public:
    struct Handlers {
        std::function<void()> connected;
        // The connection is gone (or was never made); why, in Hungarian.
        std::function<void(const std::string& why)> disconnected;
        // One message text (UTF-8) from the server.
        std::function<void(const std::string& text)> message;
    };

    // The pause before connecting again; the longest wait for a connection.
    static constexpr Millis kRetryMs = 3000;
    static constexpr Millis kConnectTimeoutMs = 5000;

    Link(Loop& loop, const Settings& settings, Handlers handlers);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Starts connecting; from then on the link keeps itself connected.
    void Start();
    bool IsConnected() const { return m_connected; }
    // "HOST:PORT", as the lock screen names the server.
    std::string Where() const;

private:
    void Connect();
    void OnSocket(std::uint32_t events);
    void Connected();
    void ReadInput();
    void Drop(const std::string& why);
    void Close();

    Loop& m_loop;
    Settings m_settings;
    Handlers m_handlers;
    int m_fd = -1;
    bool m_connected = false;
    FrameReader m_reader;
    Loop::Id m_watch = 0, m_retry = 0, m_timeout = 0;
};

} // namespace station
