// The station's connection to the server: connects (from the chosen local
// address), greets the server on every new connection, takes the frames
// apart with the protocol's one reader, and when the connection is lost,
// cannot be made or brings bytes that are no frame, connects again a few
// seconds later, for as long as the program runs.
//
// Nothing here waits: every step is an event of the toolkit's loop, so no
// window ever freezes. The server is given by its IPv4 address (the settings
// refuse a name), so no step waits for a name server either; and a server
// that floods bytes is read in bounded helpings, each followed by the rest of
// the loop's events, so the clock and the lock go on meanwhile.
#pragma once

#include "settings.h"

#include "protocol.h"

#include <wx/event.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include <functional>
#include <string>

namespace station {

class Link : public wxEvtHandler {
public:
    struct Handlers {
        std::function<void()> connected;
        // The connection is gone (or was never made); why, in Hungarian.
        std::function<void(const std::string& why)> disconnected;
        // One message text (UTF-8) from the server.
        std::function<void(const std::string& text)> message;
    };

    // The pause before connecting again; the longest wait for a connection.
    static constexpr int kRetryMs = 3000;
    static constexpr int kConnectTimeoutMs = 5000;
    // The most read in one event before the loop's other events have their
    // turn: room for the longest frame the reader takes.
    static constexpr std::size_t kReadPerEvent = 2 * MAX_FRAME_BYTES;

    Link(const Settings& settings, Handlers handlers);
    ~Link() override;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Starts connecting; from then on the link keeps itself connected.
    void Start();
    bool IsConnected() const { return m_connected; }
    // "HOST:PORT", as the lock screen names the server.
    std::string Where() const;

private:
    void Connect();
    void Connected();
    void Drop(const std::string& why, int retryMs);
    void ReadInput();
    void OnSocket(wxSocketEvent& event);
    void OnRetry(wxTimerEvent& event);
    void OnConnectTimeout(wxTimerEvent& event);

    Settings m_settings;
    Handlers m_handlers;
    // Released through the toolkit's delayed destruction, since its events
    // may still be queued; events of a released socket are ignored.
    wxSocketClient* m_socket = nullptr;
    bool m_connected = false;
    FrameReader m_reader;
    bool m_rereadQueued = false;
    wxTimer m_retry, m_connectTimeout;
};

} // namespace station
