#include "link.h"

#include "protocol.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace station {

namespace {

enum { ID_LINK_SOCKET = 301, ID_LINK_RETRY, ID_LINK_TIMEOUT };

// A server that went away without closing (its PC lost power) would leave
// the connection open for hours; these probes find it out within half a
// minute, without a byte of ours that the server would have to read.
void KeepAlive(wxSocketBase* socket) {
    const int fd = static_cast<int>(socket->GetSocket());
    const int on = 1, idle = 10, interval = 5, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

} // namespace

Link::Link(const Settings& settings, Handlers handlers)
    : m_settings(settings), m_handlers(std::move(handlers)), m_retry(this, ID_LINK_RETRY),
      m_connectTimeout(this, ID_LINK_TIMEOUT) {
    Bind(wxEVT_SOCKET, &Link::OnSocket, this, ID_LINK_SOCKET);
    Bind(wxEVT_TIMER, &Link::OnRetry, this, ID_LINK_RETRY);
    Bind(wxEVT_TIMER, &Link::OnConnectTimeout, this, ID_LINK_TIMEOUT);
}

Link::~Link() {
    if (m_socket) {
        m_socket->Notify(false);
        m_socket->Destroy();
    }
}

std::string Link::Where() const {
    return m_settings.server + ":" + std::to_string(m_settings.port);
}

void Link::Start() {
    Connect();
}

void Link::Connect() {
    // A dotted address is taken as it is; a name is looked up here, which
    // waits for the resolver, so a room should name its server by address
    // or in /etc/hosts.
    wxIPV4address server;
    if (!server.Hostname(wxString::FromUTF8(m_settings.server)) ||
        !server.Service(m_settings.port)) {
        Drop("a szerver címe nem található: " + m_settings.server, kRetryMs);
        return;
    }
    m_socket = new wxSocketClient(wxSOCKET_NOWAIT);
    m_socket->SetEventHandler(*this, ID_LINK_SOCKET);
    m_socket->SetNotify(wxSOCKET_CONNECTION_FLAG | wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    m_socket->Notify(true);
    bool done;
    if (m_settings.from.empty()) {
        done = m_socket->Connect(server, false);
    } else {
        wxIPV4address local;
        local.Hostname(wxString::FromUTF8(m_settings.from));
        local.Service(0);
        done = m_socket->Connect(server, local, false);
    }
    if (done) {
        Connected();
        return;
    }
    if (m_socket->LastError() != wxSOCKET_WOULDBLOCK && m_socket->LastError() != wxSOCKET_NOERROR) {
        Drop("a kapcsolat nem jött létre", kRetryMs);
        return;
    }
    m_connectTimeout.StartOnce(kConnectTimeoutMs);
}

void Link::Connected() {
    m_connectTimeout.Stop();
    m_connected = true;
    KeepAlive(m_socket);
    // Every new connection greets the server, which answers a running
    // grant's time: a restarted PC is unlocked again at once.
    const unsigned char greeting = GREETING_BYTE;
    m_socket->Write(&greeting, 1);
    if (m_handlers.connected)
        m_handlers.connected();
}

void Link::Drop(const std::string& why, int retryMs) {
    m_connectTimeout.Stop();
    if (m_socket) {
        m_socket->Notify(false);
        m_socket->Destroy();
        m_socket = nullptr;
    }
    m_pending.clear();
    m_connected = false;
    m_retry.StartOnce(retryMs);
    if (m_handlers.disconnected)
        m_handlers.disconnected(why);
}

void Link::ReadInput() {
    char buffer[65536];
    for (;;) {
        m_socket->Read(buffer, sizeof buffer);
        const std::size_t n = m_socket->LastReadCount();
        m_pending.append(buffer, n);
        if (n < sizeof buffer)
            break;
    }
    for (;;) {
        std::string text;
        std::size_t used = 0;
        const FrameRead read = ReadFrame(m_pending.data(), m_pending.size(), &text, &used);
        if (read == FrameRead::NotAFrame || used > kMaxFrame) {
            // Whatever came is not the server speaking: start afresh.
            Drop("a szerver nem üzenetkeretet küldött", kRetryMs);
            return;
        }
        if (read == FrameRead::NeedMore)
            return;
        m_pending.erase(0, used);
        if (m_handlers.message)
            m_handlers.message(text);
        if (!m_socket)
            return;
    }
}

void Link::OnSocket(wxSocketEvent& event) {
    if (event.GetSocket() != m_socket || !m_socket)
        return;
    switch (event.GetSocketEvent()) {
    case wxSOCKET_CONNECTION:
        if (!m_connected)
            Connected();
        break;
    case wxSOCKET_INPUT:
        ReadInput();
        break;
    case wxSOCKET_LOST:
        Drop(m_connected ? "a kapcsolat megszakadt" : "a kapcsolat nem jött létre", kRetryMs);
        break;
    default:
        break;
    }
}

void Link::OnRetry(wxTimerEvent&) {
    if (!m_socket)
        Connect();
}

void Link::OnConnectTimeout(wxTimerEvent&) {
    if (m_socket && !m_connected)
        Drop("a szerver nem válaszolt", kRetryMs);
}

} // namespace station
