// Running grants come back from the usage log when the window starts: a
// real window over real database files, loopback machines hearing (or not
// hearing) "199" on the ticks after the start.
#include "db.h"
#include "frame_fixture.h"

#include <wx/datetime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using testing_support::LoopbackClient;
using testing_support::ReadFile;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

long long Now() {
    return static_cast<long long>(wxDateTime::Now().GetTicks());
}

bool Exec(const std::string& file, const std::string& sql) {
    return support::Exec(file, sql).empty();
}

// A row as the server writes it, `start` and `end` relative to now.
std::string LogInsert(int slot, long long start, long long end) {
    return Utf8(LogRowStatement(slot, static_cast<long>(start), static_cast<long>(end),
                                static_cast<long>(end - start)));
}

int Seconds(const std::string& hhmmss) {
    int h = 0, m = 0, s = 0;
    return std::sscanf(hhmmss.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

} // namespace

class RestoreTest : public FrameTest {
protected:
    // Each test makes the database it needs.
    void SetUp() override {
        FrameTest::SetUp();
        std::remove(Db().c_str());
    }
    void Schema() { ASSERT_TRUE(Exec(Db(), ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql"))); }

    std::unique_ptr<LoopbackClient> Connect(int slot) {
        auto client = std::make_unique<LoopbackClient>("127.0.0." + std::to_string(slot + 1));
        EXPECT_TRUE(WaitFor([&] { return Utf8(Cell(slot, 3)) == "Csatlakozva"; }));
        return client;
    }

    // Row `slot` shows a running grant from `start` to `end`, with the time
    // left counted from now (a second may pass while the test runs).
    void ExpectRunning(int slot, long long start, long long end) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(Utf8(Cell(slot, 1)), "Aktív");
        EXPECT_EQ(Cell(slot, 4), FormatClock(static_cast<std::int32_t>(start)));
        EXPECT_EQ(Cell(slot, 5), FormatClock(static_cast<std::int32_t>(end)));
        const int left = Seconds(Utf8(Cell(slot, 7)));
        EXPECT_LE(left, end - Now() + 1);
        EXPECT_GE(left, end - Now() - 4);
        const long long used = start < Now() ? Now() - start : 0;
        if (used < 1) {
            EXPECT_EQ(Utf8(Cell(slot, 6)), "--:--:--");
        } else {
            EXPECT_NEAR(Seconds(Utf8(Cell(slot, 6))), used, 4);
        }
    }
    void ExpectCleared(int slot) {
        EXPECT_EQ(Utf8(Cell(slot, 1)) + Utf8(Cell(slot, 4)) + Utf8(Cell(slot, 5)) +
                      Utf8(Cell(slot, 7)),
                  "Inaktív--:--:----:--:----:--:--")
            << "slot " << slot;
    }
};

// Each case: the log's rows, then per slot whether its grant comes back and
// what its machine hears on the first tick after the start.
TEST_F(RestoreTest, TheNewestRowOfEachMachineDecides) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<int> running; // slots whose grant comes back
        long long start, end;     // of the running grants
    };
    const long long t = Now();
    const std::vector<Case> cases = {
        {"running", {LogInsert(3, t - 600, t + 600)}, {3}, t - 600, t + 600},
        {"replaced by a later hand-out",
         {LogInsert(3, t - 900, t + 900), LogInsert(3, t - 60, t + 3000)},
         {3},
         t - 60,
         t + 3000},
        {"ended with 0 minutes",
         {LogInsert(3, t - 600, t + 600), LogInsert(3, t - 30, t - 30)},
         {},
         0,
         0},
        {"ended with a negative answer",
         {LogInsert(3, t - 600, t + 600), LogInsert(3, t - 30, t - 630)},
         {},
         0,
         0},
        {"expired while the server was down", {LogInsert(3, t - 7200, t - 3600)}, {}, 0, 0},
        {"starts in the future", {LogInsert(3, t + 600, t + 1200)}, {3}, t + 600, t + 1200},
        {"machine codes of no slot",
         {LogInsert(3, t - 60, t + 600), LogInsert(9, t - 60, t + 600),
          LogInsert(300, t - 60, t + 600),
          "insert into log values (NULL, -7, " + std::to_string(t) + ", " +
              std::to_string(t + 600) + ", 600);"},
         {3},
         t - 60,
         t + 600},
        {"two machines",
         {LogInsert(0, t - 60, t + 600), LogInsert(7, t - 60, t + 600)},
         {0, 7},
         t - 60,
         t + 600},
        {"an empty log", {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Db().c_str());
        Schema();
        for (const std::string& row : c.rows)
            ASSERT_TRUE(Exec(Db(), row)) << row;
        Open();
        EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elinult!");
        for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
            if (std::find(c.running.begin(), c.running.end(), slot) != c.running.end())
                ExpectRunning(slot, c.start, c.end);
            else
                ExpectCleared(slot);
        }
        // Nothing is sent at the start or when a machine connects; on the
        // ticks a machine with time hears nothing, one without "199".
        for (int slot : {0, 3, 7}) {
            auto client = Connect(slot);
            EXPECT_FALSE(client->waitBytes(1, 30)) << "slot " << slot;
            Tick();
            const bool running =
                std::find(c.running.begin(), c.running.end(), slot) != c.running.end();
            if (running)
                EXPECT_FALSE(client->waitBytes(1, 100)) << "slot " << slot;
            else
                EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"}) << "slot " << slot;
        }
        // No row is written, changed or deleted by the start.
        EXPECT_EQ(support::Scalar(Db(), "select count(*) from log"), std::to_string(c.rows.size()));
        CloseFrame();
    }
}

TEST_F(RestoreTest, TheLogIsReadByPositionWhateverItsColumnsAreCalled) {
    const long long t = Now();
    // A declaration of someone else's: other names, one of them the name
    // SQLite gives the row number, and no declared types.
    ASSERT_TRUE(Exec(Db(), "create table log (n integer primary key, rowid, a, b, c);"));
    ASSERT_TRUE(Exec(Db(), LogInsert(5, t - 100, t + 900) + LogInsert(5, t - 50, t + 500)));
    Open();
    ExpectRunning(5, t - 50, t + 500);
}

TEST_F(RestoreTest, AMachineWhoseNewestRowIsNotIntegersStaysCleared) {
    const long long t = Now();
    Schema();
    ASSERT_TRUE(Exec(Db(), "create table log2 as select * from log; drop table log;"
                           "create table log (id integer primary key, machine, start, end, "
                           "granted);"));
    ASSERT_TRUE(Exec(Db(), LogInsert(2, t - 60, t + 600) + "insert into log values (NULL, 14, '" +
                               std::to_string(t - 30) + "x', " + std::to_string(t + 600) +
                               ", 630);" + LogInsert(4, t - 60, t + 600) +
                               "insert into log values (NULL, 29, " + std::to_string(t) +
                               ", 1.5e12, 600);" + LogInsert(6, t - 60, t + 600) +
                               "insert into log values (NULL, 43, NULL, NULL, NULL);" +
                               LogInsert(1, t - 60, t + 600)));
    Open();
    ExpectCleared(2);
    ExpectCleared(4);
    ExpectCleared(6);
    ExpectRunning(1, t - 60, t + 600);
}

// The log cannot be read: the slots stay cleared, the start-up completes and
// the failure is on the status line.
TEST_F(RestoreTest, AnUnreadableLogLeavesTheSlotsClearedAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"no log table", [&] { ASSERT_TRUE(Exec(Db(), "create table other (x);")); },
         "Prepare: no such table: log"},
        {"not a database", [&] { m_dir.write("tavlosettings.db", std::string(4096, 'x')); },
         "Prepare: file is not a database"},
        {"a log of four columns",
         [&] { ASSERT_TRUE(Exec(Db(), "create table log (a, b, c, d);")); },
         "A napló (log tábla) nem öt oszlopos, a futó idők nem állíthatók vissza!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Db().c_str());
        c.prepare();
        Open();
        EXPECT_TRUE(WaitFor([&] { return Utf8(Status()) == c.status; }, 2000)) << Utf8(Status());
        for (int slot = 0; slot < MAX_CLIENTS; ++slot)
            ExpectCleared(slot);
        auto client = Connect(3);
        Tick();
        EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"});
        CloseFrame();
    }
}

TEST_F(RestoreTest, ALockedLogIsWaitedForThenReported) {
    const long long t = Now();
    Schema();
    ASSERT_TRUE(Exec(Db(), LogInsert(3, t - 60, t + 600)));
    support::LockHolder other(Db(), 10000, support::LockHolder::Kind::Exclusive);
    ASSERT_TRUE(other.locked());
    const auto begin = std::chrono::steady_clock::now();
    Open();
    const auto spent = std::chrono::steady_clock::now() - begin;
    other.release();
    other.finish();
    EXPECT_LT(spent, std::chrono::seconds(4)) << "the start waits out the busy timeout only";
    EXPECT_TRUE(
        WaitFor([&] { return Utf8(Status()).find("database is locked") != std::string::npos; }));
    ExpectCleared(3);
}
