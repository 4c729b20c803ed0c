// The usage log's own functions on real database files: the rule for a row
// the server wrote, the newest row of each machine (by the index and by the
// scan), what each read and write says when the file is not as it should
// be, and the report's passes that let a writer in between them.
#include "db.h"
#include "harness.h"
#include "libwxsqlite.h"
#include "usagelog.h"

#include "functions.h"

#include <sqlite3.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using support::Exec;
using support::Scalar;
using testing_support::TempWorkDir;

namespace {

const char kTable[] = "create table log (id integer primary key, machine, start, end, granted);";

std::string Values(const std::string& machine, const std::string& start, const std::string& end,
                   const std::string& granted) {
    return "insert into log values (NULL, " + machine + ", " + start + ", " + end + ", " + granted +
           ");";
}

std::string Code(int slot) {
    return std::to_string(CodeNum(slot));
}

class UsageLogTest : public ::testing::Test {
protected:
    std::string File() const { return m_dir.path() + "/log.db"; }
    // Every row, one line of text.
    std::string Dump() const {
        return Scalar(File(), "select group_concat(id || ',' || quote(machine) || ',' || "
                              "quote(start) || ',' || quote(end) || ',' || quote(granted), ';') "
                              "from log");
    }
    std::string Indexes() const {
        return Scalar(File(), "select group_concat(name) from (select name from "
                              "pragma_index_list('log') order by name)");
    }

    TempWorkDir m_dir;
};

} // namespace

// Which rows are rows the server wrote, and whose they are. The table has
// no declared types, so every value stays as it was given. The report
// leaves out exactly the rows that the restore does not take.
TEST_F(UsageLogTest, OneRuleForARowTheServerWrote) {
    const std::string s = "1765800000", s60 = "1765800060";
    struct Case {
        const char* name;
        std::string row;
        int machine;
        bool serverRow;
    };
    std::vector<Case> cases = {
        {"machine 0", Values(Code(0), s, s60, "60"), 0, true},
        {"machine 7", Values(Code(7), s, s60, "60"), 7, true},
        {"0 minutes", Values(Code(3), s, s, "0"), 3, true},
        {"negative minutes", Values(Code(3), s, "1765799700", "-300"), 3, true},
        {"the 32-bit ends", Values(Code(3), "-2147483648", "-2147483588", "60"), 3, true},
        {"ends in 2038", Values(Code(3), "2147483635", "2147483647", "12"), 3, true},
        // Times are 64-bit: the server writes whatever its clock reads
        // from 1901 to the year 9999, and nothing outside.
        {"on 2038-02-01", Values(Code(3), "2148595200", "2148595500", "300"), 3, true},
        {"across 2038-01-19", Values(Code(3), "2147483000", "2147484800", "1800"), 3, true},
        {"in 2100", Values(Code(3), "4102444800", "4102444860", "60"), 3, true},
        {"ends on the last second of 9999", Values(Code(3), "253402300739", "253402300799", "60"),
         3, true},
        {"ends past 9999", Values(Code(3), "253402300740", "253402300800", "60"), 3, false},
        {"starts before 1901", Values(Code(3), "-2147483649", "-2147483589", "60"), 3, false},
        {"far beyond", Values(Code(3), "9223372036854775000", "9223372036854775060", "60"), 3,
         false},
        // The machine is a typed integer: what the report leaves out as no
        // machine's is no machine's newest row either.
        {"machine as text", Values("'21'", s, s60, "60"), -1, false},
        {"machine 3 as REAL", Values("21.0", s, s60, "60"), -1, false},
        {"start as text", Values(Code(3), "'" + s + "'", s60, "60"), 3, false},
        {"start as REAL", Values(Code(3), s + ".0", s60, "60"), 3, false},
        {"granted NULL", Values(Code(3), s, s60, "NULL"), 3, false},
        {"granted as a blob", Values(Code(3), s, s60, "x'3630'"), 3, false},
        {"granted past 32 bits", Values(Code(3), s, "-381683649", "-2147483649"), 3, false},
        {"the longest grant", Values(Code(3), s, "1767947460", "2147460"), 3, true},
        {"the longest grant, negative", Values(Code(3), s, "1763652540", "-2147460"), 3, true},
        {"longer than a hand-out can grant", Values(Code(3), s, "1767947520", "2147520"), 3, false},
        {"longer than a hand-out can grant, negative", Values(Code(3), s, "1763652480", "-2147520"),
         3, false},
        {"end is not start + granted", Values(Code(3), s, s60, "120"), 3, false},
        {"end is not start + granted, negative", Values(Code(3), s, s60, "-60"), 3, false},
    };
    // No code but the eight exact ones is a machine's, however DecodeNum or
    // its 32 low bits would read it.
    for (const char* code : {"1", "2", "3", "4", "5", "6", "8", "999", "-7", "36557783061",
                             "4294967317", "65", "NULL"})
        cases.push_back({code, Values(code, s, s60, "60"), -1, false});

    ASSERT_EQ(Exec(File(), kTable), "");
    for (const Case& c : cases)
        ASSERT_EQ(Exec(File(), c.row), "") << c.name;

    wxSQLite db(nullptr);
    ASSERT_TRUE(db.Open(File()));
    std::vector<LogRow> rows;
    ASSERT_TRUE(ReadLogRows(db, &rows).ok());
    ASSERT_EQ(rows.size(), cases.size());
    std::vector<long long> notServerRows;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].id, static_cast<long long>(i + 1));
        EXPECT_EQ(rows[i].machine, cases[i].machine);
        EXPECT_EQ(rows[i].serverRow, cases[i].serverRow);
        if (!rows[i].serverRow)
            notServerRows.push_back(rows[i].id);
    }

    UsageSums sums;
    ASSERT_TRUE(ReadUsageSums(db, LLONG_MIN / 2, LLONG_MAX / 2, 100, &sums).ok());
    EXPECT_EQ(sums.rejectedIds, notServerRows);
    EXPECT_EQ(sums.rejectedRows, static_cast<long long>(notServerRows.size()));
    EXPECT_EQ(sums.machines[3].handOuts, 10);
    EXPECT_EQ(sums.machines[3].grantedSeconds,
              0 - 300 + 60 + 12 + 300 + 1800 + 60 + 60 + 2147460 - 2147460);
}

// The time each hand-out was in use: from its start until the first of its
// end, its machine's next hand-out (by the log's order, wherever it lies) and
// the report's moment, never below 0 nor above what it granted, on the day on
// which it started. Every case is summed in passes of one row too, so that
// the next hand-out lies in a later pass.
TEST_F(UsageLogTest, UsedTimeOfEachHandOut) {
    const long long t = 1765800000;
    struct HandOut {
        int machine; // -1: a row the server does not write ('21' as text)
        long long start, granted;
    };
    struct Case {
        const char* name;
        std::vector<HandOut> rows;
        long long now;
        std::vector<long long> used;      // machine 3's hand-outs, and the total
        std::vector<long long> usedByDay; // of the two "days" [t, t+3600), [t+3600, t+7200)
    };
    const Case cases[] = {
        {"ran to its end", {{3, t, 1800}}, t + 9000, {1, 1800}, {1800, 0}},
        // 60 minutes replaced after 10 by 80: 90 minutes of use, not 140.
        {"replaced", {{3, t, 3600}, {3, t + 600, 4800}}, t + 9000, {2, 600 + 4800}, {5400, 0}},
        {"ended with 0", {{3, t, 3600}, {3, t + 900, 0}}, t + 9000, {2, 900}, {900, 0}},
        {"ended by a negative answer",
         {{3, t, 3600}, {3, t + 900, -300}},
         t + 9000,
         {2, 900},
         {900, 0}},
        {"still running at the report", {{3, t, 3600}}, t + 1000, {1, 1000}, {1000, 0}},
        {"started after the report's moment", {{3, t + 2000, 600}}, t + 1000, {1, 0}, {0, 0}},
        // The hand-out's day owns all of its used time.
        {"cut in two by the days", {{3, t + 3000, 1800}}, t + 9000, {1, 1800}, {1800, 0}},
        {"other machines' hand-outs do not end it",
         {{3, t, 1800}, {1, t + 60, 60}},
         t + 9000,
         {1, 1860},
         {1860, 0}},
        {"a row that is not the server's does not end it",
         {{3, t, 1800}, {-1, t + 60, 60}},
         t + 9000,
         {1, 1800},
         {1800, 0}},
        // Outside the range: counted for the hand-out in the range only.
        {"the next hand-out after the range",
         {{3, t + 7000, 1800}, {3, t + 7300, 600}},
         t + 9000,
         {1, 300},
         {0, 300}},
        // The PC's clock set back: the next one starts before it.
        {"the next hand-out before it",
         {{3, t + 4000, 600}, {3, t + 1000, 600}},
         t + 9000,
         {2, 600},
         {600, 0}},
        {"the next hand-out before the range",
         {{3, t + 100, 600}, {3, t - 7200, 600}},
         t + 9000,
         {1, 0},
         {0, 0}},
    };
    const std::vector<long long> days = {t, t + 3600, t + 7200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(File().c_str());
        std::string rows = kTable;
        for (const HandOut& h : c.rows)
            rows += Values(h.machine < 0 ? "'21'" : Code(h.machine), std::to_string(h.start),
                           std::to_string(h.start + h.granted), std::to_string(h.granted));
        ASSERT_EQ(Exec(File(), rows), "");
        wxSQLite db(nullptr);
        ASSERT_TRUE(db.OpenReadOnly(File()));
        for (const long long rowsPerPass : {1LL, UsageSummer::kRowsPerPass}) {
            SCOPED_TRACE("passes of " + std::to_string(rowsPerPass));
            UsageSummer summer(db, UsageRange{days, c.now}, 10, rowsPerPass);
            while (summer.Step()) {
            }
            ASSERT_TRUE(summer.result().ok());
            const UsageSums& sums = summer.sums();
            const MachineUsage three =
                sums.machines.count(3) ? sums.machines.at(3) : MachineUsage();
            MachineUsage total;
            for (const auto& [machine, usage] : sums.machines)
                total.Add(usage);
            EXPECT_EQ(three.handOuts, c.used[0]);
            EXPECT_EQ(total.usedSeconds, c.used[1]);
            EXPECT_EQ(sums.usedByDay, c.usedByDay);
        }
    }
}

// Each machine's newest row, whatever the rows of the other machines hold:
// found by the index that the log gets when it has none, and by one scan
// where it cannot get one (here: a connection that may not write). Both
// agree, and neither changes a row.
TEST_F(UsageLogTest, TheNewestRowOfEachMachine) {
    ASSERT_EQ(Exec(File(), kTable), "");
    std::string rows;
    const long long t = 1765800000;
    auto handOut = [&](int slot, long long start, long long granted) {
        rows += Values(Code(slot), std::to_string(start), std::to_string(start + granted),
                       std::to_string(granted));
    };
    for (int round = 0; round < 50; ++round)
        for (int slot = 0; slot < 7; ++slot) // machine 7 is never used
            handOut(slot, t + round * 3600 + slot, 600);
    handOut(5, 946684800, 600);                           // 351: newer, started in 2000
    rows += Values("6", "946684800", "946685400", "600"); // 352: a code of no machine
    rows += Values(Code(2), "'later'", "0", "600");       // 353: machine 2's, unusable
    rows += Values("999", "946684800", "946685400", "600");
    // 355, 356: machine 3's code as a REAL and as text, which the index
    // finds by value, are no machine's.
    rows += Values("21.0", std::to_string(t), std::to_string(t + 60), "60");
    rows += Values("'21'", std::to_string(t), std::to_string(t + 60), "60");
    ASSERT_EQ(Exec(File(), "begin;" + rows + "commit;"), "");
    const std::string before = Dump();

    struct Expected {
        int slot;
        long long id;
        bool serverRow;
    };
    const std::vector<Expected> expected = {{0, 344, true}, {1, 345, true}, {2, 353, false},
                                            {3, 347, true}, {4, 348, true}, {5, 351, true},
                                            {6, 350, true}};
    auto check = [&](const LatestRows& latest) {
        ASSERT_EQ(latest.rows.size(), 8u);
        for (const Expected& e : expected) {
            SCOPED_TRACE("machine " + std::to_string(e.slot));
            ASSERT_TRUE(latest.rows[static_cast<size_t>(e.slot)]);
            const LogRow& row = *latest.rows[static_cast<size_t>(e.slot)];
            EXPECT_EQ(row.id, e.id);
            EXPECT_EQ(row.machine, e.slot);
            EXPECT_EQ(row.serverRow, e.serverRow);
        }
        EXPECT_FALSE(latest.rows[7]) << "machine 7 has no row";
    };

    {
        wxSQLite reader(nullptr);
        ASSERT_TRUE(reader.OpenReadOnly(File()));
        LatestRows latest;
        ASSERT_TRUE(ReadLatestRows(reader, &latest).ok());
        EXPECT_FALSE(latest.byIndex);
        check(latest);
    }
    EXPECT_EQ(Indexes(), "<null>");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "the index made before" : "the index made now");
        wxSQLite db(nullptr);
        ASSERT_TRUE(db.Open(File()));
        LatestRows latest;
        ASSERT_TRUE(ReadLatestRows(db, &latest).ok());
        EXPECT_TRUE(latest.byIndex);
        check(latest);
        EXPECT_EQ(Indexes(), "log_machine");
        EXPECT_EQ(Scalar(File(), "select group_concat(name) from pragma_index_info('log_machine')"),
                  "machine");
    }
    EXPECT_EQ(Dump(), before);
}

// The log gets its index only when no index finds a machine's rows: one of
// its own on the machine column serves; one on other columns, one that holds
// only some rows or compares otherwise does not.
TEST_F(UsageLogTest, TheMachineIndexIsMadeOnlyWhereNoneServes) {
    struct Case {
        const char* index;
        const char* after;
    } cases[] = {
        {"create index mine on log(machine);", "mine"},
        {"create index mine on log(machine, start);", "mine"},
        {"create index mine on log(start, machine);", "log_machine,mine"},
        {"create index mine on log(machine) where granted > 0;", "log_machine,mine"},
        {"create index mine on log(machine collate nocase);", "log_machine,mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::remove(File().c_str());
        ASSERT_EQ(Exec(File(), std::string(kTable) + c.index + Values(Code(4), "10", "70", "60") +
                                   Values(Code(4), "20", "80", "60")),
                  "");
        wxSQLite db(nullptr);
        ASSERT_TRUE(db.Open(File()));
        LatestRows latest;
        ASSERT_TRUE(ReadLatestRows(db, &latest).ok());
        EXPECT_TRUE(latest.byIndex);
        ASSERT_TRUE(latest.rows[4]);
        EXPECT_EQ(latest.rows[4]->id, 2);
        EXPECT_EQ(Indexes(), c.after);
    }
}

// The hand-out's row: the five values as integers, bound rather than
// written into the statement, and no lock kept once it is written.
TEST_F(UsageLogTest, WritingAHandOut) {
    ASSERT_EQ(Exec(File(), kTable), "");
    wxSQLite db(nullptr);
    ASSERT_TRUE(db.Open(File()));
    ASSERT_TRUE(WriteLogRow(db, 3, 1765800000, 1765801800, 1800).ok());
    ASSERT_TRUE(WriteLogRow(db, 7, INT32_MIN, INT32_MIN + 60LL, 60).ok());
    ASSERT_TRUE(WriteLogRow(db, 0, 2147483647 - 60, 2147483647, 60).ok());
    EXPECT_TRUE(support::NobodyHoldsLock(File()));
    EXPECT_EQ(Scalar(File(), "select group_concat(id || ':' || typeof(machine) || typeof(start) || "
                             "typeof(end) || typeof(granted), ';') from log"),
              "1:integerintegerintegerinteger;2:integerintegerintegerinteger;"
              "3:integerintegerintegerinteger");
    EXPECT_EQ(Dump(), "1," + Code(3) + ",1765800000,1765801800,1800;2," + Code(7) +
                          ",-2147483648,-2147483588,60;3,0,2147483587,2147483647,60");
    std::vector<LogRow> rows;
    ASSERT_TRUE(ReadLogRows(db, &rows).ok());
    ASSERT_EQ(rows.size(), 3u);
    for (const LogRow& row : rows)
        EXPECT_TRUE(row.serverRow) << row.id;
}

// What each read and write says when the log cannot be used, in its own
// terms (never SQLite's words).
TEST_F(UsageLogTest, ResultsSayWhatWentWrong) {
    using Prepare = std::function<void(wxSQLite&)>;
    struct Case {
        const char* name;
        Prepare prepare;
        LogStatus write, latest, sums;
    };
    const std::string file = File();
    auto open = [file](wxSQLite& db) { ASSERT_TRUE(db.Open(file)); };
    auto with = [file, open](const std::string& sql) -> Prepare {
        return [file, open, sql](wxSQLite& db) {
            ASSERT_EQ(Exec(file, sql), "");
            open(db);
        };
    };
    const Case cases[] = {
        {"not open", [](wxSQLite&) {}, LogStatus::NotOpen, LogStatus::NotOpen, LogStatus::NotOpen},
        {"no table", with("create table other (x);"), LogStatus::NoTable, LogStatus::NoTable,
         LogStatus::NoTable},
        {"a view named log", with("create view log as select 1, 2, 3, 4, 5;"), LogStatus::NoTable,
         LogStatus::NoTable, LogStatus::NoTable},
        {"four columns", with("create table log (a, b, c, d);"), LogStatus::NotFiveColumns,
         LogStatus::NotFiveColumns, LogStatus::NotFiveColumns},
        {"six columns", with("create table log (a, b, c, d, e, f);"), LogStatus::NotFiveColumns,
         LogStatus::NotFiveColumns, LogStatus::NotFiveColumns},
        {"five columns without row numbers",
         with("create table log (a primary key, b, c, d, e) without rowid;"),
         LogStatus::NotFiveColumns, LogStatus::NotFiveColumns, LogStatus::NotFiveColumns},
        {"every name of the row number taken",
         with("create table log (rowid, _rowid_, oid, d, e);"), LogStatus::Ok,
         LogStatus::NotFiveColumns, LogStatus::NotFiveColumns},
        {"not a database",
         [this, open](wxSQLite& db) {
             m_dir.write("log.db", std::string(4096, 'x'));
             open(db);
         },
         LogStatus::NotADatabase, LogStatus::NotADatabase, LogStatus::NotADatabase},
        {"read only",
         [file](wxSQLite& db) {
             ASSERT_EQ(Exec(file, kTable), "");
             ASSERT_TRUE(db.OpenReadOnly(file));
         },
         LogStatus::ReadOnly, LogStatus::Ok, LogStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file.c_str());
        wxSQLite db(nullptr);
        c.prepare(db);
        LatestRows latest;
        UsageSums sums;
        EXPECT_EQ(WriteLogRow(db, 1, 10, 70, 60).status, c.write);
        EXPECT_EQ(ReadLatestRows(db, &latest).status, c.latest);
        EXPECT_EQ(ReadUsageSums(db, 0, 100, 10, &sums).status, c.sums);
    }

    // Another program's lock, held for longer than the connection waits.
    std::remove(file.c_str());
    ASSERT_EQ(Exec(file, kTable), "");
    wxSQLite db(nullptr);
    ASSERT_TRUE(db.Open(file));
    support::LockHolder other(file, 10000, support::LockHolder::Kind::Exclusive);
    ASSERT_TRUE(other.locked());
    LatestRows latest;
    UsageSums sums;
    const LogResult written = WriteLogRow(db, 1, 10, 70, 60);
    EXPECT_EQ(written.status, LogStatus::Locked);
    EXPECT_EQ(written.code & 0xff, SQLITE_BUSY);
    EXPECT_EQ(ReadLatestRows(db, &latest).status, LogStatus::Locked);
    EXPECT_EQ(ReadUsageSums(db, 0, 100, 10, &sums).status, LogStatus::Locked);
}

// The report sums a long log in passes, each a read of its own, so that the
// server's hand-out never waits for the whole report. Just before each pass
// starts (SQLite's statement trace), another connection that does not wait
// at all appends a row: it gets in only when no read is open, which one
// transaction around the passes would keep open.
TEST_F(UsageLogTest, AWriterGetsInBetweenTheSumsPasses) {
    ASSERT_EQ(Exec(File(), std::string(kTable) +
                               "with recursive n(i) as (select 1 union all select i + 1 from n "
                               "where i < 100000) insert into log select NULL, (i % 8) / 4 * 29 "
                               "+ i % 4 * 7, 1765800000, 1765800060, 60 from n;"),
              "");
    support::Db writer(File(), support::Db::Open::ReadWrite);
    ASSERT_TRUE(writer.ok());
    sqlite3_busy_timeout(writer.get(), 0);

    struct Passes {
        sqlite3* writer;
        int passes = 0;
        int writtenBefore = 0;
    } passes{writer.get()};
    wxSQLite db(nullptr);
    ASSERT_TRUE(db.OpenReadOnly(File()));
    sqlite3_trace_v2(
        db.GetDb(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            auto* p = static_cast<Passes*>(context);
            if (std::string(static_cast<const char*>(sql)).find("iif(") == std::string::npos)
                return 0;
            ++p->passes;
            p->writtenBefore +=
                sqlite3_exec(p->writer, "insert into log values (NULL, 0, 1, 61, 60)", nullptr,
                             nullptr, nullptr) == SQLITE_OK;
            return 0;
        },
        &passes);

    UsageSums sums;
    ASSERT_TRUE(ReadUsageSums(db, 1765800000, 1765800001, 10, &sums).ok());
    EXPECT_EQ(passes.passes, 4) << "100 000 rows in passes of 32 768";
    EXPECT_EQ(passes.writtenBefore, passes.passes) << "a writer got in before every pass";
    // The rows appended meanwhile come after the report's last row.
    long long handOuts = 0;
    for (const auto& [machine, usage] : sums.machines)
        handOuts += usage.handOuts;
    EXPECT_EQ(handOuts, 100000);
    EXPECT_EQ(sums.machines[0].handOuts, 12500);
}
