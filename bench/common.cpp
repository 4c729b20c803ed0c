#include "common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sstream>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point t) {
    return Ms(Clock::now() - t);
}

void SleepMs(double ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

Summary Summarize(std::vector<double> samples) {
    Summary s;
    s.count = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    s.worst = samples.back();
    return s;
}

std::string Fmt(double value) {
    char text[32];
    const double a = std::fabs(value);
    if (a >= 100)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (a >= 10)
        std::snprintf(text, sizeof text, "%.1f", value);
    else if (a >= 1)
        std::snprintf(text, sizeof text, "%.2f", value);
    else if (a >= 0.1)
        std::snprintf(text, sizeof text, "%.3f", value);
    else if (a >= 0.01)
        std::snprintf(text, sizeof text, "%.4f", value);
    else if (a == 0)
        std::snprintf(text, sizeof text, "0");
    else
        std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

std::string FmtPair(const Summary& s, const char* unit) {
    if (s.count == 0)
        return "n/a";
    return Fmt(s.median) + " / " + Fmt(s.worst) + " " + unit;
}

std::string FmtPeriod(const Summary& s) {
    if (s.count == 0)
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f / %.1f ms", s.median, s.worst);
    return text;
}

std::string FmtMiB(double bytes) {
    return Fmt(bytes / (1024.0 * 1024.0)) + " MiB";
}

void Row(const std::string& bench, const std::string& figure, const std::string& value,
         const std::string& reference, const std::string& referenceValue) {
    std::printf("| %s | %s | %s | %s | %s |\n", bench.c_str(), figure.c_str(), value.c_str(),
                reference.c_str(), referenceValue.c_str());
    std::fflush(stdout);
}

void Note(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("  ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

bool Quick() {
    const char* q = std::getenv("TAVLO_BENCH_QUICK");
    return q && *q && std::strcmp(q, "0") != 0;
}

int ConnectFrom(const std::string& from, int port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

int SendQueued(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

int ReceiveQueued(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCINQ, &n) == 0 ? n : -1;
}

bool SendAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

std::string MakeFrame(const std::string& text) {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size() + 1);
    std::string frame("\xAD\xDE\xED\xFE", 4);
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((n >> (8 * i)) & 0xFF);
    frame += text;
    frame += '\0';
    frame += std::string("\xED\xFE\xAD\xDE\0\0\0\0", 8);
    return frame;
}

bool TakeFrame(std::string& bytes, std::size_t* offset, std::string* text) {
    const std::size_t at = *offset;
    const std::size_t have = bytes.size() - at;
    if (have < 8)
        return false;
    if (bytes.compare(at, 4, "\xAD\xDE\xED\xFE", 4) != 0)
        throw std::runtime_error("not a frame header");
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])) << (8 * i);
    if (have < 16 + static_cast<std::size_t>(n))
        return false;
    if (n == 0 || bytes[at + 8 + n - 1] != '\0' ||
        bytes.compare(at + 8 + n, 8, std::string("\xED\xFE\xAD\xDE\0\0\0\0", 8)) != 0)
        throw std::runtime_error("bad frame trailer");
    *text = bytes.substr(at + 8, n - 1);
    *offset = at + 16 + n;
    return true;
}

Receiver::Receiver(std::vector<int> fds) {
    for (int fd : fds) {
        Conn c;
        c.fd = fd;
        m_conns.push_back(std::move(c));
    }
    m_thread = std::thread([this] { Run(); });
}

Receiver::~Receiver() {
    m_stop = true;
    m_thread.join();
}

void Receiver::Pause(std::size_t index, bool paused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_conns[index].paused = paused;
}

void Receiver::Keep(bool keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keep = keep;
}

std::vector<Received> Receiver::Frames(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conns[index].frames;
}

std::size_t Receiver::FrameCount(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conns[index].count;
}

std::uint64_t Receiver::Bytes(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conns[index].bytes;
}

bool Receiver::Broken(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conns[index].broken;
}

void Receiver::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Conn& c : m_conns) {
        c.frames.clear();
        c.frames.shrink_to_fit();
    }
}

void Receiver::Run() {
    std::vector<char> buffer(256 * 1024);
    std::vector<pollfd> polls;
    std::vector<std::size_t> which;
    while (!m_stop) {
        polls.clear();
        which.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::size_t i = 0; i < m_conns.size(); ++i) {
                if (!m_conns[i].paused && !m_conns[i].broken) {
                    polls.push_back(pollfd{m_conns[i].fd, POLLIN, 0});
                    which.push_back(i);
                }
            }
        }
        if (::poll(polls.data(), polls.size(), 5) <= 0)
            continue;
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(polls[k].fd, buffer.data(), buffer.size());
            const Clock::time_point at = Clock::now();
            std::lock_guard<std::mutex> lock(m_mutex);
            Conn& c = m_conns[which[k]];
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    c.broken = true;
                continue;
            }
            c.bytes += static_cast<std::uint64_t>(n);
            c.pending.append(buffer.data(), static_cast<std::size_t>(n));
            try {
                std::string text;
                while (TakeFrame(c.pending, &c.offset, &text)) {
                    ++c.count;
                    if (m_keep)
                        c.frames.push_back(Received{at, text.substr(0, 32), text.size()});
                }
            } catch (const std::exception&) {
                c.broken = true;
            }
            if (c.offset > (1u << 20) || c.offset == c.pending.size()) {
                c.pending.erase(0, c.offset);
                c.offset = 0;
            }
        }
    }
}

FanOut AnalyseTicks(const std::vector<std::vector<Clock::time_point>>& perClient) {
    struct Event {
        Clock::time_point at;
        std::size_t client;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < perClient.size(); ++i)
        for (const Clock::time_point& t : perClient[i])
            events.push_back(Event{t, i});
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });

    std::vector<std::vector<Event>> groups;
    for (const Event& e : events) {
        if (groups.empty() || Ms(e.at - groups.back().front().at) > 1000)
            groups.emplace_back();
        groups.back().push_back(e);
    }
    FanOut out;
    std::vector<double> spreads, periods;
    const Event* previousFirst = nullptr;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::vector<Event>& group = groups[g];
        std::vector<bool> seen(perClient.size(), false);
        for (const Event& e : group)
            seen[e.client] = true;
        const bool complete = std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }) &&
                              group.size() == perClient.size();
        if (!complete) {
            if (g != 0 && g + 1 != groups.size())
                ++out.incomplete;
            previousFirst = nullptr;
            continue;
        }
        ++out.ticks;
        spreads.push_back(Ms(group.back().at - group.front().at));
        if (previousFirst)
            periods.push_back(Ms(group.front().at - previousFirst->at));
        previousFirst = &group.front();
    }
    out.spread = Summarize(spreads);
    out.period = Summarize(periods);
    return out;
}

namespace {

// A connected pair of loopback TCP sockets (blocking).
bool LoopbackPair(int* a, int* b, int receiveBufferOfB = 0) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener);
        return false;
    }
    *b = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBufferOfB > 0)
        ::setsockopt(*b, SOL_SOCKET, SO_RCVBUF, &receiveBufferOfB, sizeof receiveBufferOfB);
    const bool ok = ::connect(*b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    *a = ok ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    return ok && *a >= 0;
}

bool ReadExactly(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Summary EchoRoundTrip(int count) {
    int a = -1, b = -1;
    if (!LoopbackPair(&a, &b))
        return {};
    std::thread echo([b, count] {
        char frame[20];
        for (int i = 0; i < count && ReadExactly(b, frame, sizeof frame); ++i)
            ::send(b, frame, sizeof frame, MSG_NOSIGNAL);
    });
    const std::string frame = MakeFrame("199");
    char back[20];
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        ::send(a, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (!ReadExactly(a, back, sizeof back))
            break;
        samples.push_back(MsSince(start));
    }
    echo.join();
    ::close(a);
    ::close(b);
    // The first few trips warm the path up.
    if (samples.size() > 10)
        samples.erase(samples.begin(), samples.begin() + 10);
    return Summarize(samples);
}

double PlainRead(std::size_t size, int receiveBuffer) {
    int writer = -1, reader = -1;
    if (!LoopbackPair(&writer, &reader, receiveBuffer))
        return -1;
    std::string bytes(size, '\x41');
    Clock::time_point start;
    std::atomic<bool> started{false};
    std::thread send([&] {
        start = Clock::now();
        started = true;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(writer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    });
    char buffer[4096];
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(reader, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const Clock::time_point end = Clock::now();
    send.join();
    ::close(writer);
    ::close(reader);
    return got == size && started ? Ms(end - start) : -1;
}

namespace {

std::uint32_t ChangeCounter(int fd) {
    unsigned char b[4] = {0, 0, 0, 0};
    if (::pread(fd, b, 4, 24) != 4)
        return 0;
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           b[3];
}

long long MaxId(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    long long id = -1;
    if (sqlite3_prepare_v2(db, "select coalesce(max(id), 0) from log", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        id = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return id;
}

} // namespace

long long MaxLogId(const std::string& file) {
    sqlite3* db = nullptr;
    long long id = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        id = MaxId(db);
    sqlite3_close(db);
    return id;
}

Clock::time_point WaitRowVisible(const std::string& file, long long after, double timeoutMs) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::uint32_t seen = ChangeCounter(fd);
    const Clock::time_point until =
        Clock::now() + std::chrono::microseconds(static_cast<long>(timeoutMs * 1000));
    Clock::time_point at{};
    bool first = true;
    while (Clock::now() < until) {
        const std::uint32_t now = ChangeCounter(fd);
        if (first || now != seen) {
            first = false;
            const long long id = MaxId(db);
            if (id > after) {
                at = Clock::now();
                break;
            }
            // While the writer still holds its lock the table cannot be read:
            // ask again at the next poll.
            if (id >= 0)
                seen = now;
        }
        SleepMs(0.25);
    }
    sqlite3_close(db);
    if (fd >= 0)
        ::close(fd);
    return at;
}

Summary PlainInserts(const std::string& file, int count) {
    std::remove(file.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "create table log (id integer primary key, machine integer not null, "
                 "start integer not null, end integer not null, granted integer not null)",
                 nullptr, nullptr, nullptr);
    std::vector<double> inserts;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        sqlite3_exec(db, "insert into log values (NULL, 5, 1700000000, 1700001800, 1800);", nullptr,
                     nullptr, nullptr);
        inserts.push_back(MsSince(start));
    }
    sqlite3_close(db);
    std::remove(file.c_str());
    return Summarize(inserts);
}

namespace {

std::string ProcStatusField(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    }
    return "";
}

} // namespace

long RssKiB(pid_t pid) {
    return std::atol(ProcStatusField(pid, "VmRSS").c_str());
}

long RssAnonKiB(pid_t pid) {
    return std::atol(ProcStatusField(pid, "RssAnon").c_str());
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ContextSwitches(pid_t pid) {
    return std::atol(ProcStatusField(pid, "voluntary_ctxt_switches").c_str()) +
           std::atol(ProcStatusField(pid, "nonvoluntary_ctxt_switches").c_str());
}

} // namespace bench
