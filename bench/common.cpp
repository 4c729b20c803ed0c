/*
 * Measures timings of sockets, database writes and processes, and turns the samples into medians,
 * worst values and table rows. Receiver runs one background thread that polls a fixed list of
 * descriptors, cuts the incoming bytes into frames and stamps each with its arrival time; a mutex
 * guards the counts, frames and flags that callers read or set meanwhile. AnalyseTicks takes such
 * arrival times, one list per client, and works out how far apart the clients got the same tick.
 * EchoRoundTrip, PlainRead and PlainInserts time plain loopback TCP and plain inserts by
 * themselves. The rest prepares working directories and log rows, or reads memory, CPU time and
 * context switches from /proc.
 */
#include "common.h"

#include "db.h"
#include "protocol.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace bench {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point t) {
    return Ms(Clock::now() - t);
}

// Zero and negative waits return at once, so callers can pass a remaining time without checking
// it.
void SleepMs(double ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// The samples come by value, so sorting them leaves the caller's order alone. With no samples only
// count is set.
Summary Summarize(std::vector<double> samples) {
    Summary s;
    s.count = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    // An even count takes the mean of the two middle values: 1, 2, 3, 10 gives a median of 2.5 and
    // a worst of 10.
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    s.worst = samples.back();
    return s;
}

// Picks the decimals from the magnitude to show about three significant figures: 123.4 gives
// "123", 12.34 gives "12.3", 0.05 gives "0.0500". Below 0.01 it drops to two figures. The branch
// is chosen before rounding, so 99.96 prints as "100.0".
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

// Keeps one decimal at any size, where FmtPair would round a period of 1000.2 ms to "1000".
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
    // Flushed per row, so that finished results show up at once even when stdout goes to a pipe or
    // a file.
    std::fflush(stdout);
}

// Takes printf arguments, so they must match the format. It writes to stderr, which keeps notes
// out of the table that Row prints on stdout.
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
    // Unset, empty and exactly "0" mean no; any other text, even "no", means yes.
    return q && *q && std::strcmp(q, "0") != 0;
}

// Expects an IPv4 socket. The port comes back in host byte order, or -1 if the socket cannot be
// queried.
int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

// For TCP this counts the bytes written but not yet acknowledged by the peer, so it also covers
// data already on its way. A failed query gives -1, which keeps it apart from an empty queue.
int SendQueued(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

int ReceiveQueued(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCINQ, &n) == 0 ? n : -1;
}

// Works for blocking and non-blocking sockets, since a full send buffer is waited out rather than
// reported. There is no overall time limit: a peer that stays connected but stops reading keeps
// the call here. After false, part of the data may already have been sent.
bool SendAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The wait ends as soon as there is room, or after 100 ms at the latest, and then send
            // is tried again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

Receiver::Receiver(std::vector<int> fds) {
    for (int fd : fds) {
        Conn c;
        c.fd = fd;
        const int on = 1;
        // The option fails on a descriptor that is not a socket, such as a pipe. The result is
        // kept because ReadSome then has to use read instead of recvmsg.
        c.socket = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
        m_conns.push_back(std::move(c));
    }
    // Started last, because Run walks m_conns without expecting it to grow.
    m_thread = std::thread([this] { Run(); });
}

// Run looks at m_stop between rounds and waits at most 5 ms in poll, so the join is short. The
// descriptors are not closed here; that stays with whoever passed them in.
Receiver::~Receiver() {
    m_stop = true;
    m_thread.join();
}

// Takes effect when Run next builds its poll list, so a read already under way may still be
// counted. While paused, incoming data stays in the kernel's buffers.
void Receiver::Pause(std::size_t index, bool paused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_conns[index].paused = paused;
}

// Turns the storing of frames on or off; FrameCount and Bytes go on counting either way.
void Receiver::Keep(bool keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keep = keep;
}

// Returns a copy made under the lock, as the thread may append to the list at any moment.
// FrameCount is the cheaper call when only the number matters.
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

// Drops the stored frames but leaves the counts, the byte totals and any half-read frame as they
// are.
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
    // Maps a position in polls back to its index in m_conns, as paused and broken connections are
    // left out of polls.
    std::vector<std::size_t> which;
    while (!m_stop) {
        polls.clear();
        which.clear();
        {
            // The lock covers only the building of the list. Holding it during poll would make
            // callers wait up to 5 ms.
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::size_t i = 0; i < m_conns.size(); ++i) {
                if (!m_conns[i].paused && !m_conns[i].broken) {
                    polls.push_back(pollfd{m_conns[i].fd, POLLIN, 0});
                    which.push_back(i);
                }
            }
        }
        // With every connection paused the list is empty and poll simply sleeps. The timeout also
        // bounds how late a resumed connection or m_stop is noticed.
        if (::poll(polls.data(), polls.size(), 5) <= 0)
            continue;
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Conn& c = m_conns[which[k]]; // the list itself never changes
            Clock::time_point kernelAt;
            // Read without the lock: ReadSome uses only the descriptor and the socket flag, which
            // stay as the constructor set them.
            const ssize_t n = ReadSome(c, buffer.data(), buffer.size(), &kernelAt);
            const Clock::time_point at = Clock::now();
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                // Zero means the other end closed. A broken connection is left out of later polls,
                // which would otherwise report it again at once, round after round.
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    c.broken = true;
                continue;
            }
            c.bytes += static_cast<std::uint64_t>(n);
            c.reader.Add(buffer.data(), static_cast<std::size_t>(n));
            TakeFrames(c, at, kernelAt);
        }
    }
}

// Reads once and sets kernelAt to the moment the kernel received the data. Where no stamp is
// available, it falls back to the time just after the read.
ssize_t Receiver::ReadSome(const Conn& c, char* buffer, std::size_t size,
                           Clock::time_point* kernelAt) {
    if (!c.socket) {
        const ssize_t n = ::read(c.fd, buffer, size);
        *kernelAt = Clock::now();
        return n;
    }
    iovec io{buffer, size};
    // The control buffer is read through cmsghdr pointers, so a plain char array needs that type's
    // alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(c.fd, &msg, 0);
    // The kernel's stamp is on the wall clock: carried over to ours by the
    // two clocks' difference right now.
    const Clock::time_point steadyNow = Clock::now();
    timespec wallNow{};
    ::clock_gettime(CLOCK_REALTIME, &wallNow);
    *kernelAt = steadyNow;
    for (cmsghdr* m = CMSG_FIRSTHDR(&msg); n > 0 && m; m = CMSG_NXTHDR(&msg, m)) {
        if (m->cmsg_level == SOL_SOCKET && m->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(m), sizeof stamp);
            // The nanosecond part may be negative and the sum still comes out right: a stamp of
            // 10.9 s against a wall time of 11.1 s gives 1 s minus 800 ms, so 200 ms ago.
            const auto ago = std::chrono::seconds(wallNow.tv_sec - stamp.tv_sec) +
                             std::chrono::nanoseconds(wallNow.tv_nsec - stamp.tv_nsec);
            *kernelAt = steadyNow - std::chrono::duration_cast<Clock::duration>(ago);
        }
    }
    return n;
}

// The caller must hold m_mutex. One read can complete several frames, which then share both times;
// a frame spread over several reads gets the times of the read that completed it.
void Receiver::TakeFrames(Conn& c, Clock::time_point at, Clock::time_point kernelAt) {
    std::string text;
    FrameReader::Result read;
    while ((read = c.reader.Next(&text)) == FrameReader::Result::Frame) {
        ++c.count;
        // Only the first 32 bytes of the text are stored, next to its full size, so large frames
        // do not fill the memory.
        if (m_keep)
            c.frames.push_back(Received{at, kernelAt, text.substr(0, 32), text.size()});
    }
    // NeedMore is the normal end, with the rest of a frame still to come. Any other result means
    // the stream can no longer be cut into frames, so the connection is given up.
    if (read != FrameReader::Result::NeedMore)
        c.broken = true;
}

// Merges all clients' arrivals in time order and splits them into ticks. With two clients,
// arrivals at 0 and 3 ms and at 2000 and 2004 ms make two ticks, with spreads of 3 and 4 ms and
// one period of 2000 ms.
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
        // Measured from the group's first event, not the latest one, so a chain of close arrivals
        // cannot stretch a group beyond a second. Ticks must therefore lie more than 1000 ms
        // apart.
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
        // Both tests are needed: together they mean exactly one arrival per client. The size alone
        // would accept one client twice with another missing.
        const bool complete = std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }) &&
                              group.size() == perClient.size();
        if (!complete) {
            // The first and last groups may be cut off by the start or end of the recording, so
            // they do not count as incomplete.
            if (g != 0 && g + 1 != groups.size())
                ++out.incomplete;
            // Forgetting the previous tick keeps a gap from being taken for one long period.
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
    // The address leaves the port at 0, so the kernel picks a free one and getsockname fetches it
    // for connect. The connection can complete before accept is called, because the listener
    // queues it; that is why one thread can do both ends.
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
    // Set before connect, because TCP settles its window scaling during the handshake.
    if (receiveBufferOfB > 0)
        ::setsockopt(*b, SOL_SOCKET, SO_RCVBUF, &receiveBufferOfB, sizeof receiveBufferOfB);
    const bool ok = ::connect(*b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    *a = ok ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    return ok && *a >= 0;
}

// TCP may hand over a frame in pieces, so it reads on until size bytes are there. An error or a
// closed connection gives false, even after a partial read.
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
        // Both ends read exactly 20 bytes per trip, so the frame made below must have that length.
        char frame[20];
        for (int i = 0; i < count && ReadExactly(b, frame, sizeof frame); ++i)
            ::send(b, frame, sizeof frame, MSG_NOSIGNAL);
    });
    const std::string frame = MakeFrame(TimeUpMessage());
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

// Returns the milliseconds from just before the first send to the last byte received, or -1 on
// failure. A receiveBuffer of 0 leaves the system's default size.
double PlainRead(std::size_t size, int receiveBuffer) {
    int writer = -1, reader = -1;
    if (!LoopbackPair(&writer, &reader, receiveBuffer))
        return -1;
    std::string bytes(size, '\x41');
    Clock::time_point start;
    std::atomic<bool> started{false};
    std::thread send([&] {
        // Taken inside the thread, so that neither connecting nor starting the thread is part of
        // the time.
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
    // Taken before the join, which would otherwise add to the result. After the join, start can be
    // read without a race.
    const Clock::time_point end = Clock::now();
    send.join();
    ::close(writer);
    ::close(reader);
    return got == size && started ? Ms(end - start) : -1;
}

namespace {

// Reads the four bytes at offset 24, where an SQLite header keeps its change counter, as a
// big-endian number: 0, 0, 1, 2 gives 258. This is far cheaper than a query. A failed read gives
// 0.
std::uint32_t ChangeCounter(int fd) {
    unsigned char b[4] = {0, 0, 0, 0};
    if (::pread(fd, b, 4, 24) != 4)
        return 0;
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           b[3];
}

// An empty table gives 0, while -1 means that there was no answer. WaitRowVisible depends on the
// difference.
long long MaxId(support::Db& db) {
    const std::string id = db.scalar("select coalesce(max(id), 0) from log");
    return id == "<none>" ? -1 : std::atoll(id.c_str());
}

} // namespace

long long MaxLogId(const std::string& file) {
    support::Db db(file, support::Db::Open::ReadOnly);
    return MaxId(db);
}

// Returns the time at which a row with an id above after was first seen, or a default time point
// on timeout. The resolution is about the 0.25 ms between polls.
Clock::time_point WaitRowVisible(const std::string& file, long long after, double timeoutMs) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    support::Db db(file, support::Db::Open::ReadOnly);
    std::uint32_t seen = ChangeCounter(fd);
    const Clock::time_point until =
        Clock::now() + std::chrono::microseconds(static_cast<long>(timeoutMs * 1000));
    Clock::time_point at{};
    bool first = true;
    while (Clock::now() < until) {
        const std::uint32_t now = ChangeCounter(fd);
        // The first round always queries, since the row may have been written before the counter
        // was first read. After that, only a changed counter is worth a query.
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
    if (fd >= 0)
        ::close(fd);
    return at;
}

// Deletes whatever file is at that path, both before and after the run, so it must never be given
// a database that is still needed.
Summary PlainInserts(const std::string& file, int count) {
    std::remove(file.c_str());
    std::vector<double> inserts;
    {
        // The inner scope closes the database before its file is removed.
        support::Db db(file);
        db.exec("create table log (id integer primary key, machine integer not null, "
                "start integer not null, end integer not null, granted integer not null)");
        for (int i = 0; i < count; ++i) {
            const Clock::time_point start = Clock::now();
            db.exec("insert into log values (NULL, 5, 1700000000, 1700001800, 1800);");
            inserts.push_back(MsSince(start));
        }
    }
    std::remove(file.c_str());
    return Summarize(inserts);
}

// Replaces the whole target directory. The name must not be empty, or remove_all would hit workdir
// itself. A missing source file makes copy_file throw.
std::string CopyWorkdir(const std::string& workdir, const std::string& name) {
    namespace fs = std::filesystem;
    const std::string dir = workdir + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* file : {"clients.lst", "tavlosettings.db"})
        fs::copy_file(workdir + "/" + file, dir + "/" + file);
    return dir;
}

// Adds count - machines past rows spread evenly over eight years, then one current row per
// machine. If count is above machines, there must be at least one machine. The fixed seed repeats
// the same slots and durations from run to run, while the dates move with the clock.
std::string FillLog(const std::string& file, long count, int machines) {
    std::mt19937 random(11);
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long span = 8LL * 365 * 24 * 3600;
    std::vector<LogRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count - machines; ++i) {
        // Multiplying before dividing keeps the spacing exact to the second: with a count of 1000,
        // rows start 252288 s apart, almost three days.
        const long long start = now - span + span * i / count;
        const long long granted = 60LL * std::uniform_int_distribution<int>(15, 120)(random);
        const int slot = std::uniform_int_distribution<int>(0, machines - 1)(random);
        rows.push_back(support::HandOut(slot, start, start + granted, granted));
    }
    for (int slot = 0; slot < machines; ++slot)
        rows.push_back(support::HandOut(slot, now - 60, now + 7200, 7260));
    return support::AppendLogRows(file, rows);
}

namespace {

std::string ProcStatusField(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        // Compared at the start of the line, because "voluntary_ctxt_switches:" also occurs inside
        // the nonvoluntary line.
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    }
    return "";
}

} // namespace

long RssKiB(pid_t pid) {
    // atol skips the leading blanks and stops at the unit. For a process that is gone the field is
    // empty and the result 0.
    return std::atol(ProcStatusField(pid, "VmRSS").c_str());
}

long RssAnonKiB(pid_t pid) {
    return std::atol(ProcStatusField(pid, "RssAnon").c_str());
}

// Adds user and system time, counted in clock ticks: 250 and 50 ticks at 100 per second make 3 s.
// A process that is gone gives -1.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the bracket and the space after it, so that the first word read is the state.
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
