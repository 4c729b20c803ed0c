// Running grants come back from the usage log when the window starts: a
// real window over real database files, loopback machines hearing (or not
// hearing) "199" on the ticks after the start.
#include "db.h"
#include "frame_fixture.h"
#include "process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

using testing_support::LoopbackClient;
using testing_support::ReadFile;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

long long Now() {
    return NowSeconds();
}

bool Exec(const std::string& file, const std::string& sql) {
    return support::Exec(file, sql).empty();
}

// A row of the log with these values, whoever wrote it.
std::string Insert(const std::string& machine, long long start, long long end, long long granted) {
    return "insert into log values (NULL, " + machine + ", " + std::to_string(start) + ", " +
           std::to_string(end) + ", " + std::to_string(granted) + ");";
}
std::string Insert(long long code, long long start, long long end, long long granted) {
    return Insert(std::to_string(code), start, end, granted);
}

// A log table whose columns have no declared type, so that every value stays
// as it was written.
const char kUntypedLog[] = "create table log (id integer primary key, machine, start, end, "
                           "granted);";

// A row as the server writes it for a hand-out to `slot`.
std::string HandOut(int slot, long long start, long long end) {
    return Insert(CodeNum(slot), start, end, end - start);
}

// Seconds of a list cell's "HH:MM:SS"; 0 for "--:--:--".
int Seconds(const std::string& hhmmss) {
    int h = 0, m = 0, s = 0;
    return std::sscanf(hhmmss.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : 0;
}

// How far apart two times of day are, across midnight.
int ClockDistance(const std::string& a, const std::string& b) {
    const int d = std::abs(Seconds(a) - Seconds(b)) % 86400;
    return std::min(d, 86400 - d);
}

const char kStarted[] = "A szerver sikeresen elindult!";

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
    // left counted from now and the time used the rest of the grant (the
    // window's clock and ours may be a second or two apart).
    void ExpectRunning(int slot, long long start, long long end) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(Utf8(Cell(slot, 1)), "Aktív");
        EXPECT_LE(
            ClockDistance(Utf8(Cell(slot, 4)), Utf8(FormatClock(static_cast<std::int32_t>(start)))),
            2)
            << Utf8(Cell(slot, 4));
        EXPECT_LE(
            ClockDistance(Utf8(Cell(slot, 5)), Utf8(FormatClock(static_cast<std::int32_t>(end)))),
            2)
            << Utf8(Cell(slot, 5));
        const int left = Seconds(Utf8(Cell(slot, 7)));
        EXPECT_LE(left, end - Now() + 2);
        EXPECT_GE(left, end - Now() - 4);
        EXPECT_NEAR(Seconds(Utf8(Cell(slot, 6))), (end - start) - left, 4);
    }
    void ExpectCleared(int slot) {
        EXPECT_EQ(Utf8(Cell(slot, 1)) + Utf8(Cell(slot, 4)) + Utf8(Cell(slot, 5)) +
                      Utf8(Cell(slot, 7)),
                  "Inaktív--:--:----:--:----:--:--")
            << "slot " << slot;
    }
    std::string Rows() const {
        return support::Scalar(Db(), "select group_concat(id || ',' || machine || ',' || start || "
                                     "',' || end || ',' || granted, ';') from log");
    }
};

// Each case: the log's rows, written at `t`, then which slots' grants come
// back, running from t + start to t + end, and what the machines hear on the
// first tick after the start.
TEST_F(RestoreTest, TheNewestRowOfEachMachineDecides) {
    using RowList = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<RowList(long long t)> rows;
        std::vector<int> running; // slots whose grant comes back
        long long start, end;     // of the running grants, from t
        bool untyped = false;     // the log's columns have no declared types
    };
    const long long day = 86400;
    // 2000-01-01, where a PC whose clock battery is dead starts.
    const long long y2000 = 946684800;
    const long long int32Max = 2147483647;
    const std::vector<Case> cases = {
        {"running",
         [](long long t) { return RowList{HandOut(3, t - 600, t + 600)}; },
         {3},
         -600,
         600},
        {"replaced by a later hand-out",
         [](long long t) {
             return RowList{HandOut(3, t - 900, t + 900), HandOut(3, t - 60, t + 3000)};
         },
         {3},
         -60,
         3000},
        {"ended with 0 minutes",
         [](long long t) {
             return RowList{HandOut(3, t - 600, t + 600), HandOut(3, t - 30, t - 30)};
         },
         {},
         0,
         0},
        {"ended with a negative answer",
         [](long long t) {
             return RowList{HandOut(3, t - 600, t + 600), HandOut(3, t - 30, t - 630)};
         },
         {},
         0,
         0},
        {"expired while the server was down",
         [](long long t) { return RowList{HandOut(3, t - 7200, t - 3600)}; },
         {},
         0,
         0},
        // Whatever the clock says, no one gets more than the row granted.
        {"starts in the future: no more time than granted",
         [](long long t) { return RowList{HandOut(3, t + 600, t + 1200)}; },
         {3},
         0,
         600},
        {"written with the clock a day ahead, running",
         [=](long long t) { return RowList{HandOut(3, t + day - 60, t + day + 600)}; },
         {3},
         0,
         660},
        {"written with the clock a day ahead, ended with 0 minutes",
         [=](long long t) {
             return RowList{HandOut(3, t - 60, t + 600), HandOut(3, t + day, t + day)};
         },
         {},
         0,
         0},
        {"written with the clock a day ahead, ended with a negative answer",
         [=](long long t) {
             return RowList{HandOut(3, t - 60, t + 600), HandOut(3, t + day - 30, t + day - 330)};
         },
         {},
         0,
         0},
        {"12 s granted, its end in 2038",
         [=](long long) { return RowList{HandOut(3, int32Max - 12, int32Max)}; },
         {3},
         0,
         12},
        {"a negative grant whose end lies two hours ahead",
         [](long long t) { return RowList{HandOut(3, t + 14400, t + 7200)}; },
         {},
         0,
         0},
        // The search does not stop at a row that started long ago, from a
        // clock that stood at 2000-01-01 or from another program.
        {"a newer row with an older start in front of running grants",
         [=](long long t) {
             return RowList{HandOut(0, t - 60, t + 600), HandOut(3, t - 60, t + 600),
                            HandOut(5, y2000, y2000 + 600), Insert(999, y2000, y2000 + 60, 60)};
         },
         {0, 3},
         -60,
         600},
        // Only the eight exact codes are machines: 1 to 6 are not machine
        // 0, 8 is not machine 1, and 36 557 783 061 (2179 · 2^24 + 21) is
        // not machine 3 however its 32 low bits read.
        {"codes of no machine after running grants",
         [](long long t) {
             RowList rows{HandOut(0, t - 60, t + 600), HandOut(1, t - 60, t + 600),
                          HandOut(3, t - 60, t + 600)};
             for (long long code : {1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 8LL, 999LL, 36557783061LL,
                                    4294967296LL, CodeNum(9) * 1LL, CodeNum(300) * 1LL, -7LL})
                 rows.push_back(Insert(code, t, t, 0));
             return rows;
         },
         {0, 1, 3},
         -60,
         600},
        // Machine 3's code as text or as a REAL is no machine's, as the
        // report says of such a row: it does not end machine 3's grant.
        {"a newer row of the text '21' that would end machine 3's grant",
         [](long long t) {
             return RowList{HandOut(3, t - 60, t + 600), Insert("'21'", t - 30, t - 30, 0)};
         },
         {3},
         -60,
         600,
         true},
        {"a newer row of the REAL 21.0 that would end machine 3's grant",
         [](long long t) {
             return RowList{HandOut(3, t - 60, t + 600), Insert("21.0", t - 30, t - 30, 0)};
         },
         {3},
         -60,
         600,
         true},
        // A column declared INTEGER stores the text '21' as the integer 21.
        {"the text '21' in the schema's INTEGER column is machine 3's",
         [](long long t) {
             return RowList{HandOut(3, t - 60, t + 600), Insert("'21'", t - 30, t - 30, 0)};
         },
         {},
         0,
         0},
        {"two machines",
         [](long long t) {
             return RowList{HandOut(0, t - 60, t + 600), HandOut(7, t - 60, t + 600)};
         },
         {0, 7},
         -60,
         600},
        {"an empty log", [](long long) { return RowList{}; }, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Db().c_str());
        if (c.untyped)
            ASSERT_TRUE(Exec(Db(), kUntypedLog));
        else
            Schema();
        const long long t = Now();
        const RowList rows = c.rows(t);
        for (const std::string& row : rows)
            ASSERT_TRUE(Exec(Db(), row)) << row;
        const std::string before = Rows();
        Open();
        EXPECT_EQ(Utf8(Status()), kStarted);
        for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
            if (std::find(c.running.begin(), c.running.end(), slot) != c.running.end())
                ExpectRunning(slot, t + c.start, t + c.end);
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
        EXPECT_EQ(Rows(), before);
        CloseFrame();
    }
}

// A declaration of someone else's: other names, one of them the name SQLite
// gives the row number, quotes in another, and no declared types. The log is
// read by position, and the machine column gets its index under its own name.
TEST_F(RestoreTest, TheLogIsReadByPositionWhateverItsColumnsAreCalled) {
    const long long t = Now();
    ASSERT_TRUE(Exec(Db(), "create table log (n integer primary key, rowid, \"a \"\"b\", c, d);"));
    ASSERT_TRUE(Exec(Db(), HandOut(5, t - 100, t + 900) + HandOut(5, t - 50, t + 500)));
    Open();
    ExpectRunning(5, t - 50, t + 500);
    EXPECT_EQ(support::Scalar(Db(), "select group_concat(il.name || ':' || ii.name) from "
                                    "pragma_index_list('log') il, pragma_index_info(il.name) ii"),
              "log_machine:rowid");
}

// A restart writes no row: the grant it brings back runs on, and the report
// counts its time until the hand-out that ends it after the restart.
TEST_F(RestoreTest, ARestartInBetweenDoesNotEndTheUsedTime) {
    Schema();
    const long long t = Now();
    ASSERT_TRUE(Exec(Db(), HandOut(3, t - 600, t + 1200)));
    Open();
    ExpectRunning(3, t - 600, t + 1200);
    Select(3);
    wxTEST_DIALOG(Click(ID_START), ExpectText("0"));
    const long long ended = Now();
    CloseFrame();

    wxSQLite db(nullptr);
    ASSERT_TRUE(db.OpenReadOnly(Db()));
    UsageSums sums;
    ASSERT_TRUE(ReadUsageSums(db, t - 3600, t + 3600, 10, &sums).ok());
    EXPECT_EQ(sums.machines[3].handOuts, 2);
    EXPECT_EQ(sums.machines[3].grantedSeconds, 1800);
    EXPECT_GE(sums.machines[3].usedSeconds, 600);
    EXPECT_LE(sums.machines[3].usedSeconds, ended - t + 600);
}

// A machine whose newest row is not one the server writes keeps no grant,
// and the attendant cannot miss it: a message box at start-up names it with
// its row, its row says "Nem állt vissza" in red through ticks and
// connections until its next hand-out, and standard error says it once.
// Machines whose newest rows are fine are restored.
TEST_F(RestoreTest, AMachineWhoseNewestRowCannotBeUsedIsNamed) {
    const long long t = Now();
    const std::string s = std::to_string(t - 30), e = std::to_string(t + 600);
    ASSERT_TRUE(Exec(Db(), kUntypedLog));
    ASSERT_TRUE(Exec(
        Db(), HandOut(2, t - 60, t + 600) + HandOut(4, t - 60, t + 600) +
                  HandOut(5, t - 60, t + 600) + HandOut(6, t - 60, t + 600) +
                  // rows 5 to 8: the newest of machines 2, 4, 6 and 5
                  "insert into log values (NULL, 14, '" + s + "x', " + e +
                  ", 630);"
                  "insert into log values (NULL, 29, " +
                  s + ", 1.5e12, 600);" + "insert into log values (NULL, 43, NULL, NULL, NULL);" +
                  Insert(CodeNum(5), t - 30, t + 600, 600) + HandOut(1, t - 60, t + 600)));
    const std::string before = Rows();
    support::StderrCapture err;
    GuiLog log;
    ExpectMessage::Seen box;
    wxTEST_DIALOG(OpenAndFlushLog(), ExpectMessage(&box));
    const std::string said = "A futó idők nem állíthatók vissza (ID 2, 4, 5, 6): a gépek "
                             "legutóbbi naplósora nem a szerver által írt sor (sorazonosítók: 5, "
                             "6, 8, 7)!";
    EXPECT_EQ(Utf8(box.message), said + "\n\nHa a gépeken futott idő, adja ki újra: a soruk "
                                        "addig „Nem állt vissza” jelzést mutat.");
    EXPECT_EQ(Utf8(box.caption), "Tavlo – hiba");
    EXPECT_EQ(Utf8(Status()), said);
    ExpectRunning(1, t - 60, t + 600);
    EXPECT_EQ(List()->GetItemTextColour(1), wxNullColour);

    // Connections replace the status line's text; the rows keep the mark.
    auto client = Connect(4);
    Tick();
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"});
    EXPECT_NE(Utf8(Status()), said);
    for (int slot : {2, 4, 5, 6}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(Utf8(Cell(slot, 1)), "Nem állt vissza");
        EXPECT_EQ(Utf8(Cell(slot, 7)), "--:--:--");
        EXPECT_EQ(List()->GetItemTextColour(slot), *wxRED);
    }
    EXPECT_EQ(err.Count(said + "\n"), 1u) << err.Text();
    EXPECT_EQ(Rows(), before);

    // A hand-out, of 0 minutes as of more, ends the mark of its machine.
    Select(4);
    wxTEST_DIALOG(Click(ID_START), ExpectText("0"));
    Select(6);
    wxTEST_DIALOG(Click(ID_START), ExpectText("+5"));
    Tick();
    EXPECT_EQ(Utf8(Cell(4, 1)), "Inaktív");
    EXPECT_EQ(Utf8(Cell(6, 1)), "Aktív");
    EXPECT_EQ(Utf8(Cell(2, 1)), "Nem állt vissza");
    for (int slot : {4, 6})
        EXPECT_EQ(List()->GetItemTextColour(slot), wxNullColour) << "slot " << slot;
    // A restart marks what is still unusable, and no more.
    CloseFrame();
    wxTEST_DIALOG(OpenAndFlushLog(), ExpectMessage(&box));
    EXPECT_EQ(Utf8(box.message),
              "A futó idők nem állíthatók vissza (ID 2, 5): a gépek legutóbbi naplósora nem a "
              "szerver által írt sor (sorazonosítók: 5, 8)!\n\nHa a gépeken futott idő, adja ki "
              "újra: a soruk addig „Nem állt vissza” jelzést mutat.");
    EXPECT_EQ(Utf8(Cell(4, 1)), "Inaktív");
    EXPECT_EQ(Utf8(Cell(6, 1)), "Aktív");
}

// The box's words for one machine and for several.
TEST(RestoreTexts, OneMachineOrSeveral) {
    LogRow two, five;
    two.machine = 2;
    two.id = 5;
    five.machine = 5;
    five.id = 9;
    EXPECT_EQ(Utf8(UnusableRowsBoxText({two})),
              "A futó idő nem állítható vissza (ID 2): a gép legutóbbi naplósora nem a szerver "
              "által írt sor (sorazonosító: 5)!\n\nHa a gépen futott idő, adja ki újra: a sora "
              "addig „Nem állt vissza” jelzést mutat.");
    EXPECT_EQ(Utf8(UnusableRowsBoxText({two, five})),
              "A futó idők nem állíthatók vissza (ID 2, 5): a gépek legutóbbi naplósora nem a "
              "szerver által írt sor (sorazonosítók: 5, 9)!\n\nHa a gépeken futott idő, adja ki "
              "újra: a soruk addig „Nem állt vissza” jelzést mutat.");
}

// What start-up could not do is said in one box: here a missing address list
// and a log that cannot be read, one paragraph each.
TEST_F(RestoreTest, TheStartUpsProblemsShareOneBox) {
    ASSERT_TRUE(Exec(Db(), "create table other (x);"));
    std::remove("clients.lst");
    GuiLog log;
    ExpectMessage::Seen box;
    wxTEST_DIALOG(OpenAndFlushLog(), ExpectMessage(&box));
    EXPECT_EQ(Utf8(box.message),
              "A(z) 'clients.lst' fájl nincs a szerver munkakönyvtárában: a gépek listája üres! "
              "Írja bele a gépek címét, majd indítsa újra a szervert.\n\nA futó idők nem "
              "állíthatók vissza: az adatbázisban nincs napló (log tábla)!\n\nMinden gép idő "
              "nélkül indult: ha valamelyiken futott idő, adja ki újra.");
    EXPECT_EQ(Utf8(box.caption), "Tavlo – hiba");
    EXPECT_TRUE(box.style & wxICON_ERROR);
}

// The log cannot be read: the slots stay cleared, the start-up completes and
// the status line and standard error say why, in the window's words.
TEST_F(RestoreTest, AnUnreadableLogLeavesTheSlotsClearedAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"no log table", [&] { ASSERT_TRUE(Exec(Db(), "create table other (x);")); },
         "A futó idők nem állíthatók vissza: az adatbázisban nincs napló (log tábla)!"},
        {"not a database", [&] { m_dir.write("tavlosettings.db", std::string(4096, 'x')); },
         "A futó idők nem állíthatók vissza: a tavlosettings.db nem adatbázis, vagy megsérült!"},
        {"a log cut short",
         [&] {
             Schema();
             std::string rows = "begin;";
             for (int i = 0; i < 2000; ++i)
                 rows += HandOut(i % 8, 1700000000 + i, 1700000600 + i);
             ASSERT_TRUE(Exec(Db(), rows + "commit;"));
             ASSERT_EQ(::truncate(Db().c_str(), 4 * 4096), 0);
         },
         "A futó idők nem állíthatók vissza: a tavlosettings.db nem adatbázis, vagy megsérült!"},
        {"a log of four columns",
         [&] { ASSERT_TRUE(Exec(Db(), "create table log (a, b, c, d);")); },
         "A futó idők nem állíthatók vissza: a napló (log tábla) nem a szerver által írt öt "
         "oszlopból áll!"},
        {"a log of five columns without row numbers",
         [&] {
             ASSERT_TRUE(Exec(Db(), "create table log (a primary key, b, c, d, e) without rowid;"));
         },
         "A futó idők nem állíthatók vissza: a napló (log tábla) nem a szerver által írt öt "
         "oszlopból áll!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Db().c_str());
        c.prepare();
        support::StderrCapture err;
        Open();
        EXPECT_TRUE(WaitFor([&] { return Utf8(Status()) == c.status; }, 2000)) << Utf8(Status());
        EXPECT_NE(err.Text().find(c.status), std::string::npos) << "said on standard error";
        for (int slot = 0; slot < MAX_CLIENTS; ++slot)
            ExpectCleared(slot);
        auto client = Connect(3);
        Tick();
        EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"});
        CloseFrame();
    }
}

TEST_F(RestoreTest, ALockedLogIsWaitedForThenReportedAndLaterHandOutsAreWritten) {
    const long long t = Now();
    Schema();
    ASSERT_TRUE(Exec(Db(), HandOut(3, t - 60, t + 600)));
    support::LockHolder other(Db(), 10000, support::LockHolder::Kind::Exclusive);
    ASSERT_TRUE(other.locked());
    const auto begin = std::chrono::steady_clock::now();
    Open();
    const auto spent = std::chrono::steady_clock::now() - begin;
    other.release();
    other.finish();
    EXPECT_LT(spent, std::chrono::seconds(4)) << "the start waits out the busy timeout only";
    EXPECT_EQ(Utf8(Status()),
              "A futó idők nem állíthatók vissza: az adatbázist egy másik program zárolja!");
    ExpectCleared(3);

    Select(3);
    wxTEST_DIALOG(Click(ID_START), ExpectText("5"));
    EXPECT_EQ(support::Scalar(Db(), "select count(*) from log"), "2");
}

// A second server started in the same folder while the first runs (the
// attendant clicks the menu entry twice) cannot listen; it must not disturb
// the first's grants, rows or clients, and the first goes on writing rows.
TEST_F(RestoreTest, ASecondServerInTheSameFolderLeavesTheFirstAlone) {
    const long long t = Now();
    Schema();
    ASSERT_TRUE(Exec(Db(), HandOut(3, t - 60, t + 600)));
    Open();
    auto client = Connect(2);
    Select(2);
    wxTEST_DIALOG(Click(ID_START), ExpectText("10"));
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101600000"});
    Tick();
    const std::string rows = Rows();
    std::string first[MAX_CLIENTS];
    for (int slot = 0; slot < MAX_CLIENTS; ++slot)
        first[slot] = Row(slot);

    wxWeakRef<MirolFrame> second =
        new MirolFrame(MainWindowTitle(), wxDefaultPosition, wxSize(800, 600));
    second->Show(true);
    RunEvents(50);
    EXPECT_EQ(Utf8(second->GetStatusBar()->GetStatusText(0)),
              "A szerver nem tudta felépíteni a kapcsolatot!");
    // It read the same grants, and changed nothing.
    auto* list = wxStaticCast(second->FindWindow(ID_LIST), wxListCtrl);
    EXPECT_EQ(Utf8(list->GetItemText(3, 1)), "Aktív");
    EXPECT_EQ(Utf8(list->GetItemText(2, 1)), "Aktív");
    EXPECT_EQ(Rows(), rows);
    second->Destroy();
    EXPECT_TRUE(WaitFor([&] { return !second; }, 2000));

    for (int slot = 0; slot < MAX_CLIENTS; ++slot)
        EXPECT_EQ(Row(slot), first[slot]) << "slot " << slot;
    Tick();
    EXPECT_FALSE(client->waitBytes(1, 100)) << "the first server's machine keeps its time";
    wxTEST_DIALOG(Click(ID_START), ExpectText("5"));
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101300000"});
    EXPECT_EQ(support::Scalar(Db(), "select count(*) from log"), "3");
}
