#include "link.h"

#include "protocol.h"

#include <arpa/inet.h>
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
    // The address is numeric (the settings take nothing else), so nothing
    // here asks a name server and waits for it.
    in_addr address{};
    wxIPV4address server;
    if (inet_pton(AF_INET, m_settings.server.c_str(), &address) != 1 ||
        !server.Hostname(static_cast<unsigned long>(ntohl(address.s_addr))) ||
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
        in_addr from{};
        inet_pton(AF_INET, m_settings.from.c_str(), &from);
        local.Hostname(static_cast<unsigned long>(ntohl(from.s_addr)));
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
    m_reader.Clear();
    m_connected = false;
    m_retry.StartOnce(retryMs);
    if (m_handlers.disconnected)
        m_handlers.disconnected(why);
}

void Link::ReadInput() {
    char buffer[65536];
    std::size_t read = 0;
    bool more = false;
    for (;;) {
        m_socket->Read(buffer, sizeof buffer);
        const std::size_t n = m_socket->LastReadCount();
        m_reader.Add(buffer, n);
        read += n;
        more = n == sizeof buffer;
        if (!more || read >= kReadPerEvent)
            break;
    }
    std::string text;
    FrameReader::Result result;
    while ((result = m_reader.Next(&text)) == FrameReader::Result::Frame) {
        if (m_handlers.message)
            m_handlers.message(text);
        if (!m_socket)
            return;
    }
    if (result != FrameReader::Result::NeedMore) {
        // Whatever came is not the server speaking (or not a frame it
        // sends): start afresh.
        Drop("a szerver nem üzenetkeretet küldött", kRetryMs);
        return;
    }
    // The rest of a flood is read after the loop's other events.
    if (more && !m_rereadQueued) {
        m_rereadQueued = true;
        wxSocketBase* socket = m_socket;
        CallAfter([this, socket] {
            m_rereadQueued = false;
            if (m_socket == socket && m_socket)
                ReadInput();
        });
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
