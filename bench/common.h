// Helpers shared by the benchmark programs: clocks and statistics, a
// receiver thread that time-stamps every frame, the plain-socket references,
// /proc readers and the result table. Child processes, loopback clients and
// raw database access come from the support library of the tests.
#pragma once

#include "net.h"
#include "protocol.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
double MsSince(Clock::time_point t);
void SleepMs(double ms);

// Median and worst (largest) of a set of samples, with their count.
struct Summary {
    double median = 0;
    double worst = 0;
    std::size_t count = 0;
};
Summary Summarize(std::vector<double> samples);

// A figure with 2 or 3 significant digits ("0.042", "1.37", "12.5", "420").
std::string Fmt(double value);
// "median / worst" of a summary, each through Fmt, and a unit.
std::string FmtPair(const Summary& s, const char* unit = "ms");
// Tick periods keep their tenths of a millisecond ("3000.4 / 3012.0 ms").
std::string FmtPeriod(const Summary& s);
std::string FmtMiB(double bytes);

// One row of the result table on standard output:
// | benchmark | figure | Tavlo | reference | reference figure |
void Row(const std::string& bench, const std::string& figure, const std::string& value,
         const std::string& reference, const std::string& referenceValue);
// Progress and diagnostics go to standard error.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether TAVLO_BENCH_QUICK asks for the short run.
bool Quick();

using support::ConnectFrom;
// The local port of a connected socket.
int LocalPort(int fd);
// Bytes in a socket's send queue not yet taken by the peer's kernel, and
// bytes in its receive queue not yet read.
int SendQueued(int fd);
int ReceiveQueued(int fd);
// Sends all of `bytes` on a non-blocking socket, waiting for room as needed.
bool SendAll(int fd, const char* bytes, std::size_t size);

// One frame as a client received it.
struct Received {
    // When the reading thread had the frame's last bytes in hand.
    Clock::time_point at;
    // When the kernel took in those bytes for the client's socket (its
    // SO_TIMESTAMPNS receive time stamp, on our clock); `at` for a pipe.
    // Unlike `at`, it does not depend on the order in which the thread
    // happens to read its connections.
    Clock::time_point kernelAt;
    std::string text; // the first 32 bytes of longer texts
    std::size_t length = 0;
};

// A thread that reads every registered connection (or pipe) as soon as data
// arrives and time-stamps each frame, by our clock and by the kernel's.
// Connections can be paused (not read at all) and resumed.
class Receiver {
public:
    explicit Receiver(std::vector<int> fds);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    void Pause(std::size_t index, bool paused);
    // Whether frames are kept (they are from the start) or only counted, so
    // that a long run does not grow the process by what it receives.
    void Keep(bool keep);
    // Frames received and kept on connection `index` so far.
    std::vector<Received> Frames(std::size_t index) const;
    // Frames received on connection `index`, kept or not.
    std::size_t FrameCount(std::size_t index) const;
    std::uint64_t Bytes(std::size_t index) const;
    // Whether a connection delivered something that is not a frame, or closed.
    bool Broken(std::size_t index) const;
    // Forgets the kept frames (the counts stay).
    void Clear();

private:
    struct Conn {
        int fd = -1;
        bool socket = false; // with kernel time stamps
        bool paused = false;
        bool broken = false;
        FrameReader reader;
        std::uint64_t bytes = 0;
        std::size_t count = 0;
        std::vector<Received> frames;
    };
    void Run();
    // Reads what `c` has; the number of bytes (<= 0 as read() gives it) and
    // the kernel's receive time of the last of them.
    ssize_t ReadSome(const Conn& c, char* buffer, std::size_t size, Clock::time_point* kernelAt);
    void TakeFrames(Conn& c, Clock::time_point at, Clock::time_point kernelAt);

    mutable std::mutex m_mutex;
    bool m_keep = true;
    std::vector<Conn> m_conns;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The spread of one tick's receipts over a set of clients and the tick
// period, from the times at which each client received "199".
struct FanOut {
    Summary spread;
    Summary period;
    int ticks = 0;      // ticks that reached every client
    int incomplete = 0; // ticks after the first that missed a client
};
// `perClient[i]` holds client i's receipt times of "199". A tick is a group
// of receipts less than a second apart; the first and last groups may be
// partial (clients still connecting, run ending) and are left out.
FanOut AnalyseTicks(const std::vector<std::vector<Clock::time_point>>& perClient);

// The round trip of one 20-byte frame over loopback: one socket writes it, a
// thread on the other socket echoes it back.
Summary EchoRoundTrip(int count);
// Reading `size` bytes from a loopback socket in a plain loop (4 KiB reads)
// while a thread writes them: milliseconds from the first write to the last
// byte read. A positive `receiveBuffer` shrinks the reader's buffer.
double PlainRead(std::size_t size, int receiveBuffer = 0);

// The largest id in the log table of `file`'s database, read through a
// connection of its own (-1 when it cannot be read).
long long MaxLogId(const std::string& file);
// When a log row with an id beyond `after` becomes visible to another
// connection of the database file; a default time point when none does within
// `timeoutMs`. The file's change counter is polled without a lock, and only
// when it moves is the table asked, so the watcher does not hold up the writer.
Clock::time_point WaitRowVisible(const std::string& file, long long after, double timeoutMs);
// Milliseconds of one autocommit insert of a log row into a fresh database
// of the same schema at `file` (removed afterwards), median / worst.
Summary PlainInserts(const std::string& file, int count);

// A working directory like `workdir` (its address list and its database as
// prepared, with an empty log) at `workdir`/`name`; its path.
std::string CopyWorkdir(const std::string& workdir, const std::string& name);
// Appends `count` rows through the usage log's own insert, for machines 0
// to `machines`-1 (a room whose last machines were never used when fewer
// than 8), their starts spread evenly over eight years up to now (so the
// last weeks hold what a busy room hands out: some 40 grants a day per
// machine), 15 to 120 minutes each; the newest row of each machine runs for
// another two hours. "" on success, else what went wrong.
std::string FillLog(const std::string& file, long count, int machines = 8);

// Figures of a process from /proc.
long RssKiB(pid_t pid);
// The anonymous part of it: the process's own memory, without mapped files
// such as shared libraries.
long RssAnonKiB(pid_t pid);
// User plus system CPU seconds.
double CpuSeconds(pid_t pid);
long ContextSwitches(pid_t pid);

} // namespace bench
