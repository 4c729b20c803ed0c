#include "serverlink.h"

#include "protocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace station {

namespace {

// A frame longer than this is not one the server sends.
constexpr std::size_t kMaxFrame = 4u << 20;
// What one round of the loop reads at most from the server: a server that
// floods bytes takes turns with the timers and the windows process.
constexpr std::size_t kReadPerRound = 256 * 1024;

bool SystemLookup(const std::string& host, in_addr* address, std::string* problem) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (r != 0 || !found) {
        *problem = "a szerver címe nem található: " + host;
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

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

// A lookup under way on its thread. The thread and the link share it; the
// link may be gone when the thread ends, and then the thread's answer goes
// nowhere. The eventfd wakes the loop when the answer is there.
struct ServerLink::PendingLookup {
    int wake = -1;
    std::mutex lock;
    bool ok = false;
    in_addr address{};
    std::string problem;
    ~PendingLookup() {
        if (wake >= 0)
            close(wake);
    }
};

ServerLink::ServerLink(Loop& loop, const Settings& settings, Handlers handlers, Lookup lookup)
    : m_loop(loop), m_settings(settings), m_handlers(std::move(handlers)),
      m_lookup(lookup ? std::move(lookup) : Lookup(SystemLookup)) {}

ServerLink::~ServerLink() {
    Close();
    m_loop.Cancel(m_retry);
}

std::string ServerLink::Where() const {
    return m_settings.server + ":" + std::to_string(m_settings.port);
}

void ServerLink::Start() {
    Connect();
}

void ServerLink::Connect() {
    m_retry = 0;
    in_addr address{};
    if (inet_pton(AF_INET, m_settings.server.c_str(), &address) == 1) {
        ConnectTo(address);
        return;
    }
    auto pending = std::make_shared<PendingLookup>();
    pending->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pending->wake < 0) {
        Drop(std::string("a névfeloldás nem indítható (") + std::strerror(errno) + ")");
        return;
    }
    m_lookupWatch = m_loop.Watch(pending->wake, EPOLLIN, [this](std::uint32_t) { OnLookedUp(); });
    m_lookingUp = pending;
    std::thread([pending, host = m_settings.server, lookup = m_lookup] {
        in_addr found{};
        std::string problem;
        const bool ok = lookup(host, &found, &problem);
        {
            std::lock_guard<std::mutex> hold(pending->lock);
            pending->ok = ok;
            pending->address = found;
            pending->problem = problem;
        }
        const std::uint64_t one = 1;
        const ssize_t written = write(pending->wake, &one, sizeof one);
        (void)written; // an eventfd takes it, or nobody waits any more
    }).detach();
}

void ServerLink::OnLookedUp() {
    const std::shared_ptr<PendingLookup> pending = m_lookingUp;
    m_loop.Cancel(m_lookupWatch);
    m_lookupWatch = 0;
    m_lookingUp.reset();
    if (!pending)
        return;
    bool ok;
    in_addr address;
    std::string problem;
    {
        std::lock_guard<std::mutex> hold(pending->lock);
        ok = pending->ok;
        address = pending->address;
        problem = pending->problem;
    }
    if (!ok) {
        Drop(problem);
        return;
    }
    ConnectTo(address);
}

void ServerLink::ConnectTo(const in_addr& address) {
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
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(m_settings.port);
    server.sin_addr = address;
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

void ServerLink::OnSocket(std::uint32_t events) {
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

void ServerLink::Connected() {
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

void ServerLink::ReadInput() {
    char buffer[65536];
    std::size_t round = 0;
    bool ended = false;
    while (round < kReadPerRound) {
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_pending.append(buffer, static_cast<std::size_t>(n));
            round += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    std::size_t taken = 0;
    for (;;) {
        std::string text;
        std::size_t used = 0;
        const FrameRead read =
            ReadFrame(m_pending.data() + taken, m_pending.size() - taken, &text, &used);
        if (read == FrameRead::NotAFrame || used > kMaxFrame) {
            // Whatever came is not the server speaking: start afresh.
            Drop("a szerver nem üzenetkeretet küldött");
            return;
        }
        if (read == FrameRead::NeedMore)
            break;
        taken += used;
        if (m_handlers.message)
            m_handlers.message(text);
        if (m_fd < 0)
            return; // the handler dropped the link
    }
    m_pending.erase(0, taken);
    if (ended)
        Drop("a kapcsolat megszakadt");
}

void ServerLink::Close() {
    m_loop.Cancel(m_watch);
    m_loop.Cancel(m_timeout);
    m_loop.Cancel(m_lookupWatch);
    m_watch = m_timeout = m_lookupWatch = 0;
    m_lookingUp.reset();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_pending.clear();
    m_connected = false;
}

void ServerLink::Drop(const std::string& why) {
    Close();
    m_loop.Cancel(m_retry);
    m_retry = m_loop.After(kRetryMs, [this] { Connect(); });
    if (m_handlers.disconnected)
        m_handlers.disconnected(why);
}

} // namespace station
