// The server killed outright in the middle of a burst of hand-outs: every
// hand-out that had returned before the kill has its row in the file, no row
// is there twice or torn, the file passes SQLite's integrity check, and the
// next server on the same file goes on writing.
#include "harness.h"

#include "functions.h"

#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using testing_support::ReadFile;
using testing_support::TempWorkDir;

namespace {

struct LogRow {
    long long id, machine, start, end, granted;
};

// Opens the file read-write, as the next server would, so that a journal
// left by the kill is rolled back first.
std::vector<LogRow> ReadLog(const std::string& file, std::string* integrity) {
    std::vector<LogRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            *integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        if (sqlite3_prepare_v2(db, "select * from log order by id", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                                sqlite3_column_int64(stmt, 2), sqlite3_column_int64(stmt, 3),
                                sqlite3_column_int64(stmt, 4)});
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// The helper process handing out time in the working directory; its output
// is read line by line.
class Burst {
public:
    Burst() { m_pid = testing_support::SpawnWithOutput({TAVLO_HELPER_PATH, "handouts"}, &m_out); }
    ~Burst() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    bool running() const { return m_pid > 0; }

    // Reads "done N" lines until N reaches `count`; returns the last N read.
    long waitDone(long count, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_done < count && std::chrono::steady_clock::now() < until) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && !readSome())
                break;
        }
        return m_done;
    }
    // Kills the process, then takes what it had printed before it died.
    long kill() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        while (readSome()) {
        }
        return m_done;
    }

private:
    bool readSome() {
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_text.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = m_text.find('\n')) != std::string::npos) {
            long n2 = 0;
            if (std::sscanf(m_text.c_str(), "done %ld", &n2) == 1)
                m_done = n2;
            m_text.erase(0, end + 1);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
    long m_done = 0;
};

} // namespace

TEST(ReliabilityKill, EveryFinishedHandOutSurvivesAKill) {
    TempWorkDir dir;
    dir.write("clients.lst", "127.0.0.1\n");
    const std::string db = dir.path() + "/tavlosettings.db";
    {
        sqlite3* conn = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
        const std::string schema = ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql");
        ASSERT_EQ(sqlite3_exec(conn, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(conn);
    }

    std::mt19937 random(20240611);
    const int runs = 6;
    size_t rowsBefore = 0;
    int journalsLeft = 0, inFlight = 0;
    std::string figures;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Burst burst;
        ASSERT_TRUE(burst.running());
        const long target = std::uniform_int_distribution<long>(40, 160)(random);
        ASSERT_GE(burst.waitDone(target, 30000), target) << "the helper stopped handing out";
        if (run % 2 == 0) {
            // A hand-out takes a few milliseconds: kill somewhere in the next.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(random)));
        } else {
            // Kill while a row is being written: its journal exists.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (::access((db + "-journal").c_str(), F_OK) != 0 &&
                   std::chrono::steady_clock::now() < until) {
            }
        }
        const long done = burst.kill();
        journalsLeft += ::access((db + "-journal").c_str(), F_OK) == 0;

        std::string integrity;
        const std::vector<LogRow> rows = ReadLog(db, &integrity);
        EXPECT_EQ(integrity, "ok");
        // Every finished hand-out is there; at most the one under way when
        // the kill came is there besides.
        ASSERT_GE(rows.size(), rowsBefore + done);
        ASSERT_LE(rows.size(), rowsBefore + done + 1);
        inFlight += rows.size() == rowsBefore + done + 1;
        // And they are the hand-outs the helper made, in its order: hand-out
        // n went to machine n % 8 with 1 + n % 90 minutes.
        for (size_t i = rowsBefore; i < rows.size(); ++i) {
            const long n = static_cast<long>(i - rowsBefore);
            EXPECT_EQ(rows[i].machine, CodeNum(static_cast<int>(n % 8))) << "row " << i;
            EXPECT_EQ(rows[i].granted, (1 + n % 90) * 60) << "row " << i;
            EXPECT_EQ(rows[i].end - rows[i].start, rows[i].granted) << "row " << i;
        }
        figures += (run ? ", " : "") + std::to_string(done);
        rowsBefore = rows.size();
    }
    std::printf("kill: %d servers killed with SIGKILL after %s finished hand-outs; %zu rows in "
                "the file, %d of them from a hand-out cut short; %d kills left a journal "
                "(rolled back on the next open); integrity ok\n",
                runs, figures.c_str(), rowsBefore, inFlight, journalsLeft);
}
