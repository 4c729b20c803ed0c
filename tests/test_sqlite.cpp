// Tests of the SQLite access object against real database files in a
// temporary directory, with a hidden frame that collects the error events.
#include "harness.h"
#include "db.h"
#include "libwxsqlite.h"

#include <sqlite3.h>
#include <wx/frame.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using support::Exec;
using support::LockHolder;
using support::NobodyHoldsLock;
using support::Scalar;
using testing_support::RunEvents;
using testing_support::TempWorkDir;
using testing_support::Utf8;

namespace {

// Both Open and OpenReadOnly post exactly this text when they fail. The tests compare the whole
// event with it, so adding SQLite's own error text to the message would break them.
const char* const kOpenFailed = "Az adatbázis megnyitása nem sikerült!";

// The owner window of the object under test records every error event that
// reaches it, in the order of delivery.
class SqliteTest : public ::testing::Test {
protected:
    // The handler is bound before the object is created, so no error event can come too early to
    // be recorded. The lambda keeps a pointer to the fixture, which therefore has to outlive the
    // frame.
    void SetUp() override {
        m_owner = new wxFrame(nullptr, wxID_ANY, "owner");
        m_owner->Bind(wxEVT_WXSQL_ERROR, [this](wxCommandEvent& event) {
            m_events.push_back(Utf8(event.GetString()));
            m_ids.push_back(event.GetId());
        });
        m_db = std::make_unique<wxSQLite>(m_owner);
    }

    // The object goes first, while its owner still exists. Destroy() only schedules a top-level
    // window for deletion, so the event loop runs once more to let the frame go before the members
    // its handler writes to.
    void TearDown() override {
        m_db.reset();
        m_owner->Destroy();
        RunEvents();
    }

    // Lets the event loop deliver what was posted and takes the messages.
    std::vector<std::string> Delivered() {
        // Posted events reach the handler only while the loop runs. The swap then empties
        // m_events, so a call returns just the messages that came since the previous one, and an
        // empty result means that nothing was reported in between.
        RunEvents();
        std::vector<std::string> out;
        out.swap(m_events);
        for (int id : m_ids)
            EXPECT_EQ(id, 0);
        m_ids.clear();
        return out;
    }

    // SQLite's current error text of the object's connection.
    std::string SqliteText() const { return sqlite3_errmsg(m_db->GetDb()); }

    // Opens "t.db" with a table t(id integer primary key, v text).
    void OpenWithTable() {
        // The table is made through a separate connection, which leaves the insert id and the
        // error text of the object's own connection untouched.
        ASSERT_EQ(Exec(kFile, "create table t(id integer primary key, v text)"), "");
        ASSERT_TRUE(m_db->Open(kFile));
    }

    // With a null second argument sqlite3_next_stmt gives the first prepared statement of the
    // connection, or null if none is left. The object must be open, because GetDb() is null on a
    // closed one.
    bool HoldsStatement() const { return sqlite3_next_stmt(m_db->GetDb(), nullptr) != nullptr; }

    // The name is relative, as are "other.db" and the journal's name, so the files land in the
    // current directory.
    const std::string kFile = "t.db";
    // Declared before the object and so destroyed after it: the directory is still there when the
    // connection closes.
    TempWorkDir m_dir;
    wxFrame* m_owner = nullptr;
    std::unique_ptr<wxSQLite> m_db;
    std::vector<std::string> m_events;
    // Filled in step with m_events, one id for each message. Delivered() checks and clears them.
    std::vector<int> m_ids;
};

// --- Closed objects --------------------------------------------------------

TEST_F(SqliteTest, ClosingLeavesEofAsItWas) {
    ASSERT_TRUE(m_db->Open(kFile));
    ASSERT_TRUE(m_db->Query("select 1 union all select 2"));
    // One of the two rows is taken, so the end has not been seen when Close() comes. Afterwards
    // Eof() stays false although Fetch() fails, which means a loop over the rows has to stop on
    // the result of Fetch(), not on Eof() alone.
    ASSERT_TRUE(m_db->Fetch());
    m_db->Close();
    EXPECT_FALSE(m_db->IsOpen());
    EXPECT_FALSE(m_db->Eof()) << "closing is not reaching the end of the rows";
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_TRUE(NobodyHoldsLock(kFile));
}

TEST_F(SqliteTest, ClosedObjectRefusesEverythingSilently) {
    // Two kinds of closed object get the same checks: m_db, which was never opened, and this one,
    // which was opened, used and closed. It ran no query, so its Eof() is still true, unlike that
    // of an object closed between two rows.
    wxSQLite closedAfterUse(m_owner);
    ASSERT_TRUE(closedAfterUse.Open(kFile.c_str()));
    ASSERT_TRUE(closedAfterUse.Execute("create table t(v)"));
    closedAfterUse.Close();

    for (wxSQLite* db : {m_db.get(), &closedAfterUse}) {
        EXPECT_FALSE(db->IsOpen());
        EXPECT_EQ(db->GetDb(), nullptr);
        EXPECT_TRUE(db->Eof());
        EXPECT_FALSE(db->Execute("insert into t values (1)"));
        EXPECT_FALSE(db->Query("select * from t"));
        EXPECT_FALSE(db->Fetch());
        EXPECT_FALSE(db->FetchRow("select 1"));
        // On a closed object Finalize() answers false. On an open one with no statement left it
        // answers true, as QueryFailuresAreReported shows.
        EXPECT_FALSE(db->Finalize());
        EXPECT_TRUE(db->Eof());
        EXPECT_EQ(db->GetInsertID(), 0);
        // Closing again is allowed and changes nothing.
        db->Close();
        EXPECT_FALSE(db->IsOpen());
    }
    EXPECT_TRUE(Delivered().empty());
    // Table t does exist in the file, so a count of 0 shows that the refused inserts never reached
    // it.
    EXPECT_EQ(Scalar(kFile, "select count(*) from t"), "0");
}

TEST_F(SqliteTest, ObjectWithoutOwnerReportsToNobody) {
    wxSQLite db(nullptr);
    EXPECT_FALSE(db.Open("missing-dir/x.db"));
    // A failed Open does not spoil the object: the same one can open another file right after.
    EXPECT_TRUE(db.Open(kFile));
    EXPECT_FALSE(db.Execute("insert into nowhere values (1)"));
    // With a null owner even an explicit message goes nowhere, and the call returns normally.
    db.EmitError("text", true);
    EXPECT_TRUE(Delivered().empty());
}

// --- Open and Close ---------------------------------------------------------

TEST_F(SqliteTest, OpenCreatesAMissingFile) {
    ASSERT_FALSE(std::filesystem::exists(kFile));
    EXPECT_TRUE(m_db->Open(wxString(kFile)));
    EXPECT_TRUE(m_db->IsOpen());
    EXPECT_NE(m_db->GetDb(), nullptr);
    // The file is there as soon as Open returns, before a statement has written anything into it.
    EXPECT_TRUE(std::filesystem::exists(kFile));
    EXPECT_TRUE(m_db->Execute("create table t(v)"));
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SqliteTest, OpenInAMissingDirectoryFailsWithItsOwnMessageOnly) {
    // Opened first so that the failing call has a connection to drop. The old one is not kept as a
    // fallback.
    ASSERT_TRUE(m_db->Open(kFile));
    // Also an object that was open is left closed.
    EXPECT_FALSE(m_db->Open("no-such-dir/t.db"));
    // An event that was sent directly would already have run the handler here. Callers may rely on
    // no handler running inside a failing call.
    EXPECT_TRUE(m_events.empty()) << "posted, not sent during the call";
    EXPECT_FALSE(m_db->IsOpen());
    EXPECT_EQ(m_db->GetDb(), nullptr);
    // The object is closed now, so this refusal is silent and the list below holds the message of
    // the failed Open alone.
    EXPECT_FALSE(m_db->Execute("create table t(v)"));
    EXPECT_EQ(Delivered(), std::vector<std::string>{kOpenFailed});
}

TEST_F(SqliteTest, OpenAgainReleasesThePreviousConnection) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a')"));
    // A select stepped once keeps its read lock while the statement is held.
    EXPECT_FALSE(m_db->Execute("select * from t"));
    // Checks that the lock is really held. Without this the check after the second Open would pass
    // even if nothing had been released.
    ASSERT_FALSE(NobodyHoldsLock(kFile));

    ASSERT_TRUE(m_db->Open("other.db"));
    EXPECT_TRUE(NobodyHoldsLock(kFile));
    EXPECT_TRUE(m_db->Execute("create table u(v)"));
}

TEST_F(SqliteTest, ReadOnlyOpenReadsButNeverWritesOrCreates) {
    // Unlike Open, the read-only form does not create a missing file but fails with the common
    // message.
    EXPECT_FALSE(m_db->OpenReadOnly(wxString(kFile)));
    EXPECT_FALSE(std::filesystem::exists(kFile));
    EXPECT_FALSE(m_db->IsOpen());
    EXPECT_EQ(Delivered(), std::vector<std::string>{kOpenFailed});

    ASSERT_EQ(Exec(kFile, "create table t(v); insert into t values ('a');"), "");
    ASSERT_TRUE(m_db->OpenReadOnly(wxString(kFile)));
    ASSERT_TRUE(m_db->FetchRow("select v from t"));
    EXPECT_EQ(Utf8(m_db->GetField("v").AsString()), "a");
    EXPECT_FALSE(m_db->Execute("insert into t values ('b')"));
    EXPECT_FALSE(m_db->Execute("create table u(v)"));
    // Nor can a statement make the connection writable.
    EXPECT_FALSE(m_db->Execute("PRAGMA query_only=0"));
    EXPECT_FALSE(m_db->Execute("delete from t"));
    const std::vector<std::string> errors = Delivered();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find("readonly"), std::string::npos) << errors[0];
    EXPECT_NE(errors[2].find("not authorized"), std::string::npos) << errors[2];
    EXPECT_NE(errors[3].find("readonly"), std::string::npos) << errors[3];
    EXPECT_EQ(Scalar(kFile, "select count(*) from t"), "1");
}

// A writer killed in the middle of a transaction leaves uncommitted pages in
// the file and the journal that undoes them (a hot journal). The read-only
// open rolls it back on its first read, as a connection that may write does,
// and reads the committed rows.
TEST_F(SqliteTest, ReadOnlyOpenUndoesTheWriteOfAKilledWriter) {
    // The one committed row, 'a', is the state that the rollback has to bring back.
    ASSERT_EQ(Exec(kFile, "create table t(v); insert into t values ('a');"), "");
    // A cache too small for the change makes it spill into the file.
    ASSERT_TRUE(support::LeaveInterruptedWrite(
        TAVLO_HELPER_PATH, kFile,
        "update t set v = 'b'; with recursive n(i) as (select 1 union all select i + 1 from n "
        "where i < 20000) insert into t select randomblob(100) from n;"));
    const std::string journal = kFile + "-journal";
    // Without a journal on disk there would be nothing to roll back, and the rest would prove
    // little.
    ASSERT_TRUE(std::filesystem::exists(journal));

    ASSERT_TRUE(m_db->OpenReadOnly(wxString(kFile)));
    // The interrupted write would have made 20001 rows with 'b' as the smallest value, since
    // SQLite sorts text before blobs. Getting 1 and 'a' means that neither the update nor the
    // added rows are visible.
    ASSERT_TRUE(m_db->FetchRow("select count(*) as n, min(v) as v from t"));
    EXPECT_EQ(Utf8(m_db->GetField("n").AsString()), "1");
    EXPECT_EQ(Utf8(m_db->GetField("v").AsString()), "a");
    m_db->Close();
    // The journal is removed once it has been played back, so later connections find a clean file
    // with nothing to undo.
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(Scalar(kFile, "pragma integrity_check"), "ok");
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SqliteTest, CloseAfterAFailedStepReleasesTheFile) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a')"));
    EXPECT_FALSE(m_db->Execute("select * from t"));
    ASSERT_FALSE(NobodyHoldsLock(kFile));

    m_db->Close();
    EXPECT_FALSE(m_db->IsOpen());
    EXPECT_EQ(m_db->GetDb(), nullptr);
    EXPECT_TRUE(NobodyHoldsLock(kFile));
    m_db->Close();
    // The single event comes from the failed Execute. Neither closing with a statement still held
    // nor the second Close() adds one.
    EXPECT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(m_db->Open(kFile));
}

TEST_F(SqliteTest, DestroyingTheObjectClosesTheConnection) {
    OpenWithTable();
    // An open transaction keeps the write lock for as long as the connection
    // lives, statement or not.
    ASSERT_TRUE(m_db->Execute("begin immediate"));
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a')"));
    ASSERT_FALSE(NobodyHoldsLock(kFile));
    // No Close() is called, so the destructor alone has to end the transaction and free the lock.
    // TearDown then resets an already empty pointer.
    m_db.reset();
    EXPECT_TRUE(NobodyHoldsLock(kFile));
    EXPECT_EQ(Scalar(kFile, "select count(*) from t"), "0") << "rolled back";
}

// --- Execute ----------------------------------------------------------------

TEST_F(SqliteTest, ExecuteFailuresPostTheStepAndSqliteText) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t values (1, 'x')"));
    struct Case {
        const char* sql;
        const char* prefix;
        const char* sqliteSays;
    };
    // Unknown tables and bad syntax are found while the SQL is compiled, hence "Prepare: ". A row
    // coming back and a duplicate key show up only when the statement runs. The third case gives
    // "Execute [step]:another row available\nSQL: select v from t"; that prefix has no space after
    // the colon.
    const Case cases[] = {
        {"insert into log values (NULL, 1, 2, 3, 4);", "Prepare: ", "no such table: log"},
        {"selec 1", "Prepare: ", "syntax error"},
        {"select v from t", "Execute [step]:", "another row available"},
        {"insert into t values (1, 'y')", "Execute [step]:", "UNIQUE constraint failed: t.id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_FALSE(m_db->Execute(c.sql));
        EXPECT_TRUE(m_events.empty()) << "posted, not sent during the call";
        // Read before the next case runs, because SQLite keeps only the text of the connection's
        // latest call.
        const std::string sqliteText = SqliteText();
        EXPECT_NE(sqliteText.find(c.sqliteSays), std::string::npos) << sqliteText;
        EXPECT_EQ(Delivered(), std::vector<std::string>{c.prefix + sqliteText + "\nSQL: " + c.sql});
        EXPECT_TRUE(m_db->IsOpen());
    }
    EXPECT_EQ(Scalar(kFile, "select group_concat(v) from t"), "x");
}

TEST_F(SqliteTest, StatementLeftByAFailedStepIsReplacedByTheNext) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a')"));
    // Execute expects a statement that ends without giving a row. This select gives one, so the
    // call fails and the statement stays prepared, still holding its read lock.
    EXPECT_FALSE(m_db->Execute("select v from t"));
    EXPECT_TRUE(HoldsStatement());

    EXPECT_TRUE(m_db->Execute("insert into t(v) values ('b')"));
    // The insert replaced the held select and was itself released after finishing, so no statement
    // and no lock remain.
    EXPECT_FALSE(HoldsStatement());
    EXPECT_TRUE(NobodyHoldsLock(kFile));
    EXPECT_EQ(Delivered().size(), 1u);
    // Row 'a' got id 1 and row 'b' id 2; the failed select in between does not affect the
    // numbering.
    EXPECT_EQ(m_db->GetInsertID(), 2);
    EXPECT_EQ(Scalar(kFile, "select group_concat(v) from t"), "a,b");
}

TEST_F(SqliteTest, ExecuteRunsOnlyTheFirstOfTwoStatements) {
    OpenWithTable();
    // SQLite compiles one statement at a time and the rest of the text is dropped without an
    // error. Callers must pass each statement in a call of its own, or the later ones are silently
    // lost.
    EXPECT_TRUE(
        m_db->Execute("insert into t(v) values ('first'); insert into t(v) values ('second')"));
    EXPECT_EQ(Scalar(kFile, "select group_concat(v) from t"), "first");
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SqliteTest, TextCrossesTheDatabaseAsUtf8) {
    const char* const word = "árvíztűrő tükörfúrógép";
    OpenWithTable();
    // The same word goes in once as a wxString and once as UTF-8 bytes. The count of 2, taken by
    // another connection, shows that both arrive as identical text.
    EXPECT_TRUE(m_db->Execute(wxString::FromUTF8("insert into t(v) values ('") +
                              wxString::FromUTF8(word) + "')"));
    EXPECT_TRUE(m_db->Execute((std::string("insert into t(v) values ('") + word + "')").c_str()));
    EXPECT_EQ(Scalar(kFile, "select count(*) from t where v = '" + std::string(word) + "'"), "2");

    ASSERT_TRUE(m_db->FetchRow("select v as \"Szó\" from t"));
    EXPECT_EQ(Utf8(m_db->GetField(0).AsString()), word);
    // Column names take the same path as values, so a name with accents has to be found as well.
    EXPECT_EQ(Utf8(m_db->GetField("Szó").AsString()), word);

    // The SQL quoted in a message is the text as passed.
    const std::string bad = std::string("insert into nincs values ('") + word + "')";
    EXPECT_FALSE(m_db->Execute(bad.c_str()));
    const std::vector<std::string> events = Delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "Prepare: " + SqliteText() + "\nSQL: " + bad);
}

TEST_F(SqliteTest, GetInsertIDFollowsTheLastInsert) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t(id, v) values (41, 'a')"));
    EXPECT_EQ(m_db->GetInsertID(), 41);
    // With no id given, SQLite takes the largest one plus one: 41 + 1 = 42.
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('b')"));
    EXPECT_EQ(m_db->GetInsertID(), 42);
}

// --- Queries ----------------------------------------------------------------

TEST_F(SqliteTest, QueryFetchesEveryRowThenStopsQuietly) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a'), ('b'), ('c')"));

    ASSERT_TRUE(m_db->Query("select id, v from t order by id"));
    EXPECT_FALSE(m_db->Eof());
    EXPECT_TRUE(m_db->GetField("v").AsString().empty()) << "no row fetched yet";
    for (const char* expected : {"a", "b", "c"}) {
        ASSERT_TRUE(m_db->Fetch()) << expected;
        EXPECT_FALSE(m_db->Eof());
        EXPECT_EQ(Utf8(m_db->GetField(1).AsString()), expected);
    }
    // The fourth call finds no more rows. It sets Eof(), releases the statement and posts no
    // event, but leaves the fields of the third row readable.
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_TRUE(m_db->Eof());
    EXPECT_FALSE(HoldsStatement());
    EXPECT_EQ(m_db->GetField(0).AsInt(), 3);
    EXPECT_EQ(Utf8(m_db->GetField("v").AsString()), "c");
    // Fetching past the end is harmless: it fails again without an event and steps nothing.
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SqliteTest, GetFieldByName) {
    ASSERT_TRUE(m_db->Open(kFile));
    ASSERT_TRUE(m_db->Query("select 'a' as Name, NULL as Empty, 'first' as Dup, 'second' as DUP, "
                            "'12abc' as Num"));
    ASSERT_TRUE(m_db->Fetch());
    struct Case {
        const char* name;
        const char* value;
    };
    // Names are matched without regard to case, and when two columns differ only in case the later
    // wins: "dup" finds 'second', not 'first'. A NULL and an unknown name both give empty text, so
    // a caller cannot tell them apart this way.
    const Case cases[] = {
        {"Name", "a"},     {"NAME", "a"},    {"name", "a"},   {"empty", ""},
        {"dup", "second"}, {"num", "12abc"}, {"missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8(m_db->GetField(c.name).AsString()), c.value);
        EXPECT_EQ(Utf8(m_db->GetField(wxString(c.name)).AsString()), c.value);
    }
    EXPECT_EQ(m_db->GetField("missing").AsInt(), 0);
    EXPECT_FALSE(m_db->GetField("missing").AsBool());
    EXPECT_EQ(m_db->GetField("NUM").AsInt(), 12);
    // Index 1 is the column Empty, so a NULL reads as empty text by position too.
    EXPECT_EQ(Utf8(m_db->GetField(1).AsString()), "");
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SqliteTest, EachQueryNamesItsOwnColumns) {
    ASSERT_TRUE(m_db->Open(kFile));
    ASSERT_TRUE(m_db->FetchRow("select 'A1' as a, 'B1' as b"));
    // The same number of columns, under other names and in other places.
    ASSERT_TRUE(m_db->FetchRow("select 'B2' as b, 'C2' as c"));
    // Column b moved from index 1 to index 0. If the names of the first query were kept, "b" would
    // read 'C2' here, and "a" would find 'B2' instead of nothing.
    EXPECT_EQ(Utf8(m_db->GetField("b").AsString()), "B2");
    EXPECT_EQ(Utf8(m_db->GetField("c").AsString()), "C2");
    EXPECT_EQ(Utf8(m_db->GetField("a").AsString()), "");
}

TEST_F(SqliteTest, FetchRowTakesTheFirstRowAndReleasesTheStatement) {
    OpenWithTable();
    // No row is an ordinary result, not an error: the call returns false and posts nothing,
    // whereas the unknown table below does post an event.
    EXPECT_FALSE(m_db->FetchRow("select v from t"));
    EXPECT_TRUE(m_db->Eof());
    EXPECT_FALSE(HoldsStatement());
    EXPECT_TRUE(Delivered().empty());

    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a'), ('b')"));
    EXPECT_TRUE(m_db->FetchRow(wxString("select v from t order by id")));
    EXPECT_EQ(Utf8(m_db->GetField("v").AsString()), "a");
    // Eof() is true although row 'b' was never read, because the statement is released after the
    // first row. The values of that row stay readable, even after the Fetch() that fails.
    EXPECT_TRUE(m_db->Eof());
    EXPECT_FALSE(HoldsStatement());
    EXPECT_TRUE(NobodyHoldsLock(kFile));
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_EQ(Utf8(m_db->GetField("v").AsString()), "a");

    EXPECT_FALSE(m_db->FetchRow("select v from nowhere"));
    const std::vector<std::string> events = Delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "Prepare: no such table: nowhere\nSQL: select v from nowhere");
}

TEST_F(SqliteTest, QueryFailuresAreReported) {
    ASSERT_TRUE(m_db->Open(kFile));
    EXPECT_FALSE(m_db->Query("select * from nowhere"));
    EXPECT_TRUE(m_db->Eof());
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_EQ(Delivered(), std::vector<std::string>{"Prepare: no such table: nowhere\nSQL: "
                                                    "select * from nowhere"});

    // abs() of the smallest integer fails while the row is computed.
    const std::string overflow = "select abs(-9223372036854775808)";
    // Query only prepares the statement, so it succeeds; the overflow appears when Fetch steps it.
    ASSERT_TRUE(m_db->Query(overflow.c_str()));
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_TRUE(m_events.empty()) << "posted, not sent during the call";
    EXPECT_TRUE(m_db->Eof());
    // After a failed step Eof() is true and Fetch does not step again, so the failure is reported
    // once, not twice.
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_EQ(Delivered(),
              std::vector<std::string>{"Fetch [step]: " + SqliteText() + "\nSQL: " + overflow});
    EXPECT_NE(SqliteText().find("integer overflow"), std::string::npos);

    // The failed statement is still held; finalizing it reports the failure
    // once more and lets it go all the same.
    EXPECT_TRUE(HoldsStatement());
    EXPECT_FALSE(m_db->Finalize());
    EXPECT_FALSE(HoldsStatement());
    EXPECT_TRUE(m_db->Eof());
    EXPECT_EQ(Delivered(),
              std::vector<std::string>{"Finalize: " + SqliteText() + "\nSQL: " + overflow});
    EXPECT_TRUE(m_db->Finalize()) << "nothing left to finalize";
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SqliteTest, ExecuteDuringAQueryAbandonsIt) {
    OpenWithTable();
    ASSERT_TRUE(m_db->Execute("insert into t(v) values ('a'), ('b')"));
    ASSERT_TRUE(m_db->Query("select v from t"));
    ASSERT_TRUE(m_db->Fetch());

    // A failing step must not leave the insert to be stepped again by Fetch.
    // Eof() answers as it did before the Execute, failed or not.
    EXPECT_FALSE(m_db->Execute("insert into t(id, v) values (1, 'dup')"));
    EXPECT_FALSE(m_db->Eof());
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_FALSE(m_db->Eof());
    EXPECT_EQ(Delivered().size(), 1u);

    ASSERT_TRUE(m_db->Query("select v from t"));
    ASSERT_TRUE(m_db->Fetch());
    EXPECT_TRUE(m_db->Execute("insert into t(v) values ('c')"));
    EXPECT_FALSE(m_db->Eof());
    // The select is gone, so Fetch has nothing to step and 'c' ends up in the table exactly once.
    // Eof() stays false, so here too only the result of Fetch tells that the rows are over.
    EXPECT_FALSE(m_db->Fetch());
    EXPECT_FALSE(m_db->Eof());
    EXPECT_FALSE(HoldsStatement());
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(Scalar(kFile, "select group_concat(v) from t"), "a,b,c");
}

// --- Error messages ------------------------------------------------------------

TEST_F(SqliteTest, EmitErrorComposesItsThreeForms) {
    ASSERT_TRUE(m_db->Open(kFile));
    ASSERT_FALSE(m_db->Execute("select * from nowhere"));
    // Drops the message of the failed Execute, so that the loop sees only what EmitError posts.
    Delivered();
    const std::string sqliteText = SqliteText();
    ASSERT_EQ(sqliteText, "no such table: nowhere");

    struct Case {
        const char* text;
        bool withSqliteText;
        std::string expected;
    };
    // An empty text gives SQLite's error and the last SQL whatever the flag says, joined with a
    // newline and a tab. A text without the flag goes out unchanged. A text with the flag is put
    // straight before the error, so it has to bring its own separator, and there the SQL follows
    // without a tab.
    const Case cases[] = {
        {"", true, sqliteText + "\n\tSQL: select * from nowhere"},
        {"", false, sqliteText + "\n\tSQL: select * from nowhere"},
        {"Saját hiba", false, "Saját hiba"},
        {"Own: ", true, "Own: " + sqliteText + "\nSQL: select * from nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_db->EmitError(wxString::FromUTF8(c.text), c.withSqliteText);
        EXPECT_TRUE(m_events.empty());
        EXPECT_EQ(Delivered(), std::vector<std::string>{c.expected});
    }
}

// --- Locks held by another connection ---------------------------------------------

TEST_F(SqliteTest, InsertWaitsOutAShortLock) {
    OpenWithTable();
    LockHolder holder(kFile, 300);
    ASSERT_TRUE(holder.locked());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_db->Execute("insert into t(v) values ('a')"));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound is half of the 300 given to the holder, because part of that time may pass before
    // the clock starts.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(Scalar(kFile, "select v from t"), "a");
}

TEST_F(SqliteTest, InsertGivesUpOnALongLock) {
    OpenWithTable();
    const std::string insert = "insert into t(v) values ('a')";
    {
        // The lock has to outlast BUSY_TIMEOUT_MS, or the insert would get through. The release
        // below ends it early, so the test does not sit out the whole time.
        LockHolder holder(kFile, 10000);
        ASSERT_TRUE(holder.locked());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_db->Execute(insert.c_str()));
        const auto waited = std::chrono::steady_clock::now() - start;
        // The margin of 100 ms allows for a wait that ends slightly short of the full timeout.
        EXPECT_GE(waited, std::chrono::milliseconds(wxSQLite::BUSY_TIMEOUT_MS - 100));
        holder.release();
    }
    // The write lock lets our connection read the schema, so it is the step
    // that runs into the lock.
    const std::vector<std::string> events = Delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "Execute [step]:database is locked\nSQL: " + insert);

    // The same object succeeds once the lock is gone, so giving up leaves the connection usable.
    EXPECT_TRUE(m_db->Execute(insert.c_str()));
    EXPECT_EQ(Scalar(kFile, "select count(*) from t"), "1");
}

// --- CField ---------------------------------------------------------------------

TEST(CFieldTest, ReadsItsTextAsNumbersAndDates) {
    struct Case {
        const char* text;
        long number;
        bool truth;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit: "  -7 days" gives -7 and "0.9" gives 0. The truth value follows that whole number,
    // so "0.9" and "abc" are false while -7 is true.
    const Case cases[] = {
        {"12abc", 12, true}, {"0", 0, false},   {"  -7 days", -7, true}, {"abc", 0, false},
        {"", 0, false},      {"0.9", 0, false}, {"+86400", 86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CField field(c.text);
        EXPECT_EQ(field.AsInt(), c.number);
        EXPECT_EQ(field.AsLong(), c.number);
        EXPECT_EQ(field.AsBool(), c.truth);
        // AsDate takes the number as seconds since 1970, so "+86400" is one day after the epoch.
        // Negative numbers are not tested as dates.
        if (c.number >= 0) {
            EXPECT_EQ(field.AsDate().GetTicks(), static_cast<time_t>(c.number));
        }
        EXPECT_STREQ(field.AsChar().data(), c.text);
        EXPECT_EQ(Utf8(field.AsString()), c.text);
    }
    const wxDateTime epoch = CField("0").AsDate();
    // Formatted in UTC so that the result does not depend on the time zone of the machine.
    EXPECT_EQ(epoch.Format("%Y-%m-%d %H:%M:%S", wxDateTime::UTC), "1970-01-01 00:00:00");
}

TEST(CFieldTest, HoldsTextFromEitherKindOfString) {
    // The cast picks the char pointer form; a null pointer there counts as empty text.
    EXPECT_TRUE(CField(static_cast<const char*>(nullptr)).AsString().empty());
    EXPECT_EQ(CField("Név").AsString(), wxString::FromUTF8("Név"));

    CField field("x");
    EXPECT_TRUE(field.SetData(wxString::FromUTF8("Érték 5")));
    EXPECT_EQ(field.AsString(), wxString::FromUTF8("Érték 5"));
    EXPECT_TRUE(field.SetData("42"));
    EXPECT_EQ(field.AsInt(), 42);
    // Setting a null pointer succeeds and clears the earlier "42" instead of keeping it.
    EXPECT_TRUE(field.SetData(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(field.AsString().empty());
}

} // namespace
