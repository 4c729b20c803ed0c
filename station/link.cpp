#include "link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace station {

namespace {

// What one round of the loop reads at most from the server: a server that
// floods bytes takes turns with the timers and the windows process.
constexpr std::size_t kReadPerRound = 256 * 1024;

// A server that went away without closing (its PC lost power) would leave
// the connection open for hours; these probes find it out within half a
// minute, without a byte of ours that the server would have to read.
void KeepAlive(int fd) {
    const int on = 1, idle = 10, interval = 5, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

Link::Link(Loop& loop, const Settings& settings, Handlers handlers)
    : m_loop(loop), m_settings(settings), m_handlers(std::move(handlers)) {}

Link::~Link() {
    Close();
    m_loop.Cancel(m_retry);
}

std::string Link::Where() const {
    return m_settings.server + ":" + std::to_string(m_settings.port);
}

void Link::Start() {
    Connect();
}

void Link::Connect() {
    m_retry = 0;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(m_settings.port);
    if (inet_pton(AF_INET, m_settings.server.c_str(), &server.sin_addr) != 1) {
        Drop("a szerver címe nem található: " + m_settings.server);
        return;
    }
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        Drop("a kapcsolat nem jött létre");
        return;
    }
    if (!m_settings.from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, m_settings.from.c_str(), &local.sin_addr) != 1 ||
            bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            Drop("a helyi cím nem használható: " + m_settings.from);
            return;
        }
    }
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        Drop("a kapcsolat nem jött létre");
        return;
    }
    m_watch = m_loop.Watch(m_fd, EPOLLOUT, [this](std::uint32_t events) { OnSocket(events); });
    m_timeout = m_loop.After(kConnectTimeoutMs, [this] {
        m_timeout = 0;
        Drop("a szerver nem válaszolt");
    });
}

void Link::OnSocket(std::uint32_t events) {
    if (!m_connected) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            Drop("a kapcsolat nem jött létre");
            return;
        }
        Connected();
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))
        ReadInput();
}

void Link::Connected() {
    m_loop.Cancel(m_timeout);
    m_timeout = 0;
    m_connected = true;
    KeepAlive(m_fd);
    m_loop.Change(m_watch, EPOLLIN | EPOLLRDHUP);
    // Every new connection greets the server, which answers a running
    // grant's time: a restarted PC is unlocked again at once.
    const unsigned char greeting = GREETING_BYTE;
    if (send(m_fd, &greeting, 1, MSG_NOSIGNAL) != 1) {
        Drop("a kapcsolat megszakadt");
        return;
    }
    if (m_handlers.connected)
        m_handlers.connected();
}

void Link::ReadInput() {
    char buffer[65536];
    std::size_t round = 0;
    bool ended = false;
    while (round < kReadPerRound) {
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_reader.Add(buffer, static_cast<std::size_t>(n));
            round += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    std::string text;
    FrameReader::Result result;
    while ((result = m_reader.Next(&text)) == FrameReader::Result::Frame) {
        if (m_handlers.message)
            m_handlers.message(text);
        if (m_fd < 0)
            return; // the handler dropped the link
    }
    if (result != FrameReader::Result::NeedMore) {
        // Whatever came is not the server speaking (or not a frame it
        // sends): start afresh.
        Drop("a szerver nem üzenetkeretet küldött");
        return;
    }
    // The rest of a flood is still waiting on the socket: the loop, which
    // watches it for as long as it is readable, comes back to it after its
    // other events.
    if (ended)
        Drop("a kapcsolat megszakadt");
}

void Link::Close() {
    m_loop.Cancel(m_watch);
    m_loop.Cancel(m_timeout);
    m_watch = m_timeout = 0;
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_reader.Clear();
    m_connected = false;
}

void Link::Drop(const std::string& why) {
    Close();
    m_loop.Cancel(m_retry);
    m_retry = m_loop.After(kRetryMs, [this] { Connect(); });
    if (m_handlers.disconnected)
        m_handlers.disconnected(why);
}

} // namespace station
