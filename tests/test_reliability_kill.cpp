// The server killed outright in the middle of a burst of hand-outs: every
// hand-out that had returned before the kill has its row in the file, no row
// is there twice or torn, the file passes SQLite's integrity check, and the
// next server on the same file goes on writing.
#include "harness.h"

#include "functions.h"

#include "db.h"
#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using testing_support::ReadFile;
using testing_support::TempWorkDir;

namespace {

// The helper process handing out time in the working directory; its output
// is read line by line.
class Burst {
public:
    Burst() : m_child({TAVLO_HELPER_PATH, "handouts"}) {}
    bool running() const { return m_child.started(); }

    // Reads "done N" lines until N reaches `count`; returns the last N read.
    long waitDone(long count, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string line;
        while (m_done < count && m_child.readLine(&line, MsLeft(until)))
            Note(line);
        return m_done;
    }
    // Kills the process, then takes what it had printed before it died.
    long kill() {
        m_child.kill(SIGKILL);
        std::string line;
        while (m_child.readLine(&line, 0))
            Note(line);
        return m_done;
    }

private:
    static int MsLeft(std::chrono::steady_clock::time_point until) {
        const auto left = until - std::chrono::steady_clock::now();
        return static_cast<int>(
            std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    }
    void Note(const std::string& line) {
        long n = 0;
        if (std::sscanf(line.c_str(), "done %ld", &n) == 1)
            m_done = n;
    }

    support::Child m_child;
    long m_done = 0;
};

} // namespace

TEST(ReliabilityKill, EveryFinishedHandOutSurvivesAKill) {
    TempWorkDir dir;
    dir.write("clients.lst", "127.0.0.1\n");
    const std::string db = dir.path() + "/tavlosettings.db";
    ASSERT_EQ(support::Exec(db, ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql")), "");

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
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const long done = burst.kill();
        journalsLeft += ::access((db + "-journal").c_str(), F_OK) == 0;

        // Read-write, as the next server opens it: a journal left by the kill
        // is rolled back first.
        EXPECT_EQ(support::Scalar(db, "pragma integrity_check"), "ok");
        const std::vector<LogRow> rows = support::ReadLog(db);
        // Every finished hand-out is there; at most the one under way when
        // the kill came is there besides.
        ASSERT_GE(rows.size(), rowsBefore + done);
        ASSERT_LE(rows.size(), rowsBefore + done + 1);
        inFlight += rows.size() == rowsBefore + done + 1;
        // And they are the hand-outs the helper made, in its order: hand-out
        // n went to machine n % 8 with 1 + n % 90 minutes.
        for (size_t i = rowsBefore; i < rows.size(); ++i) {
            const long n = static_cast<long>(i - rowsBefore);
            EXPECT_EQ(rows[i].code, CodeNum(static_cast<int>(n % 8))) << "row " << i;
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
