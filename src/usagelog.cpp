// The usage log: the hand-out's row, the newest row of each machine, the
// report's sums and the one rule for a row the server wrote, all on the
// connection of a wxSQLite through statements of their own.
#include "usagelog.h"

#include "functions.h"
#include "libwxsqlite.h"

#include <sqlite3.h>

#include <wx/arrstr.h>
#include <wx/string.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

LogResult LogResultOf(int code, const char* sqliteMessage) {
    LogResult result;
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return result;
    result.code = code;
    result.sqliteMessage = sqliteMessage ? sqliteMessage : "";
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        result.status = LogStatus::Locked;
        break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        result.status = LogStatus::NotADatabase;
        break;
    case SQLITE_READONLY:
        result.status = code == SQLITE_READONLY_ROLLBACK  ? LogStatus::InterruptedWrite
                        : code == SQLITE_READONLY_DBMOVED ? LogStatus::FileGone
                                                          : LogStatus::ReadOnly;
        break;
    default:
        result.status = LogStatus::Failed;
        break;
    }
    return result;
}

namespace {

LogResult Status(LogStatus status) {
    LogResult result;
    result.status = status;
    return result;
}

// What the connection's last call, which failed, ran into.
LogResult Failure(sqlite3* db) {
    LogResult result = LogResultOf(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    if (result.ok()) {
        result.status = LogStatus::Failed;
        result.code = SQLITE_ERROR;
    }
    return result;
}

// One compiled statement, finalized with the object: no statement of ours
// outlives its use and keeps a read or a lock open.
class Statement {
public:
    Statement(sqlite3* db, const wxString& sql) {
        sqlite3_stmt* stmt = nullptr;
        m_rc = sqlite3_prepare_v2(db, sql.utf8_str().data(), -1, &stmt, nullptr);
        m_stmt.reset(stmt);
    }
    bool ok() const { return m_rc == SQLITE_OK && m_stmt; }

    int Step() { return sqlite3_step(m_stmt.get()); }
    void Reset() {
        sqlite3_reset(m_stmt.get());
        sqlite3_clear_bindings(m_stmt.get());
    }
    void Bind(int index, long long value) {
        sqlite3_bind_int64(m_stmt.get(), index, static_cast<sqlite3_int64>(value));
    }

    long long Int(int column) const {
        return static_cast<long long>(sqlite3_column_int64(m_stmt.get(), column));
    }
    bool IsNull(int column) const {
        return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
    }
    bool IsInteger(int column) const {
        return sqlite3_column_type(m_stmt.get(), column) == SQLITE_INTEGER;
    }
    wxString Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
        return text ? wxString::FromUTF8(text) : wxString();
    }

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    int m_rc = SQLITE_ERROR;
};

// Positions of the log's columns as SQLite lists them (from 0).
enum LogColumn { kFirstColumn, kMachine, kStart, kEnd, kGranted, kLogColumns };

// The log's columns, quoted for SQL whatever characters their names hold,
// and a name under which its row number can be selected.
struct Layout {
    wxString rowNumber;
    wxString machine, start, end, granted;
};

wxString Quoted(wxString name) {
    name.Replace("\"", "\"\"");
    return "\"" + name + "\"";
}

// Reads how the log table is declared. A view or a virtual table of that
// name is no log; a table without row numbers (WITHOUT ROWID), or whose
// columns take all three of SQLite's names for the row number, is not one
// the server writes.
LogResult ReadLayout(sqlite3* db, Layout* layout) {
    {
        Statement table(db, "select type, wr from pragma_table_list('log') where schema = 'main';");
        if (!table.ok())
            return Failure(db);
        const int rc = table.Step();
        if (rc == SQLITE_DONE)
            return Status(LogStatus::NoTable);
        if (rc != SQLITE_ROW)
            return Failure(db);
        if (table.Text(0) != "table")
            return Status(LogStatus::NoTable);
        if (table.Int(1) != 0)
            return Status(LogStatus::NotFiveColumns);
    }
    wxArrayString names;
    {
        Statement columns(db, "select name from pragma_table_info('log') order by cid;");
        if (!columns.ok())
            return Failure(db);
        int rc;
        while ((rc = columns.Step()) == SQLITE_ROW)
            names.Add(columns.Text(0));
        if (rc != SQLITE_DONE)
            return Failure(db);
    }
    if (names.size() != kLogColumns)
        return Status(LogStatus::NotFiveColumns);
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (names.Index(name, false) == wxNOT_FOUND) {
            layout->rowNumber = name;
            break;
        }
    }
    if (layout->rowNumber.empty())
        return Status(LogStatus::NotFiveColumns);
    layout->machine = Quoted(names[kMachine]);
    layout->start = Quoted(names[kStart]);
    layout->end = Quoted(names[kEnd]);
    layout->granted = Quoted(names[kGranted]);
    return LogResult();
}

wxString Int32Range() {
    return wxString::Format(" between %d and %d", INT32_MIN, INT32_MAX);
}

// The moments a hand-out may start and end at (EARLIEST_TIME, LATEST_TIME).
wxString TimeRange() {
    return wxString::Format(" between %lld and %lld", EARLIEST_TIME, LATEST_TIME);
}

// An integer as SQLite stores it (text, REAL, blobs and NULL are not).
wxString Integer(const wxString& column) {
    return "typeof(" + column + ") = 'integer'";
}

// Such an integer in the signed 32-bit range.
wxString Int32(const wxString& column) {
    return "(" + Integer(column) + " and " + column + Int32Range() + ")";
}

// Such an integer that is a moment a hand-out may start or end at.
wxString Time(const wxString& column) {
    return "(" + Integer(column) + " and " + column + TimeRange() + ")";
}

// The one rule for "a row the server wrote", for the restore and the report
// alike: 1 when the machine is exactly one of the eight codes, all four
// values are integers, start and end moments a hand-out may have, the
// granted seconds no more than a hand-out can grant and the end is the start
// plus the granted seconds; else 0, never NULL.
wxString ServerRowSql(const Layout& l) {
    wxString codes;
    for (int slot = 0; slot < MAX_CLIENTS; ++slot)
        codes += wxString::Format("%s%d", slot ? "," : "", CodeNum(slot));
    // No hand-out grants more than the longest grant, either way: its
    // milliseconds would not fit the start message.
    const wxString grantRange =
        wxString::Format(" between %lld and %lld", -MAX_GRANT_SECONDS, MAX_GRANT_SECONDS);
    return "ifnull(" + Int32(l.machine) + " and " + l.machine + " in (" + codes + ") and " +
           Time(l.start) + " and " + Time(l.end) + " and " + Integer(l.granted) + " and " +
           l.granted + grantRange + " and " + l.end + " = " + l.start + " + " + l.granted + ", 0)";
}

// The slot of a row, NULL for none: its machine value is an integer (the row
// rule's type test) equal to the slot's code. A REAL 21.0 or a text '21' is
// no machine's, as the row rule says of it.
wxString SlotSql(const Layout& l) {
    wxString sql = "case when " + Integer(l.machine) + " then case " + l.machine;
    for (int slot = 0; slot < MAX_CLIENTS; ++slot)
        sql += wxString::Format(" when %d then %d", CodeNum(slot), slot);
    return sql + " end end";
}

// The columns of a row as ReadRow takes them.
wxString RowColumns(const Layout& l) {
    return l.rowNumber + ", " + SlotSql(l) + ", " + l.machine + ", " + l.start + ", " + l.end +
           ", " + l.granted + ", " + ServerRowSql(l);
}

LogRow ReadRow(const Statement& s) {
    LogRow row;
    row.id = s.Int(0);
    row.machine = s.IsNull(1) ? -1 : static_cast<int>(s.Int(1));
    row.code = s.IsInteger(2) ? s.Int(2) : 0;
    row.start = DecodeDate(s.Int(3));
    row.end = DecodeDate(s.Int(4));
    row.granted = DecodeDate(s.Int(5));
    row.serverRow = s.Int(6) != 0;
    return row;
}

// ---------------------------------------------------------------------------
// Writing

const char kInsertRow[] = "insert into log values (NULL, ?1, ?2, ?3, ?4);";

// Why the row was not written. SQLite says only "error" for a missing table
// and for one of other columns, when the statement is compiled or, with a
// table that changed since, when it runs: the log's layout tells them apart.
LogResult WhyNotWritten(sqlite3* db) {
    const LogResult failure = Failure(db);
    if (failure.status != LogStatus::Failed)
        return failure;
    Layout layout;
    const LogResult layoutResult = ReadLayout(db, &layout);
    if (layoutResult.status == LogStatus::NoTable ||
        layoutResult.status == LogStatus::NotFiveColumns)
        return layoutResult;
    return failure;
}

LogResult Insert(sqlite3* db, Statement& insert, int slot, long long start, long long end,
                 long long granted) {
    insert.Reset();
    insert.Bind(1, CodeNum(slot));
    insert.Bind(2, CodeDate(start));
    insert.Bind(3, CodeDate(end));
    insert.Bind(4, CodeDate(granted));
    if (insert.Step() != SQLITE_DONE)
        return WhyNotWritten(db);
    return LogResult();
}

// ---------------------------------------------------------------------------
// The newest row of each machine

// An index that finds a machine's rows: its first column is the machine
// column, it compares as the column does and it holds every row. Its name,
// or empty when the log has none.
LogResult MachineIndex(sqlite3* db, wxString* name) {
    name->clear();
    Statement index(db, wxString::Format("select il.name from pragma_index_list('log') il, "
                                         "pragma_index_xinfo(il.name) ix where ix.seqno = 0 and "
                                         "ix.cid = %d and ix.coll = 'BINARY' and il.partial = 0 "
                                         "order by il.name = 'log_machine' desc limit 1;",
                                         static_cast<int>(kMachine)));
    if (!index.ok())
        return Failure(db);
    const int rc = index.Step();
    if (rc == SQLITE_ROW)
        *name = index.Text(0);
    else if (rc != SQLITE_DONE)
        return Failure(db);
    return LogResult();
}

// Each machine's newest row by a search of the index: as fast on a log of
// many years as on a short one, also for a machine that has no row. The
// index finds the values equal to the code; the type test passes over a
// REAL of that value.
LogResult LookUpLatest(sqlite3* db, const Layout& l, const wxString& index, LatestRows* latest) {
    Statement newest(db, "select " + RowColumns(l) + " from log indexed by " + Quoted(index) +
                             " where " + l.machine + " = ?1 and " + Integer(l.machine) +
                             " order by " + l.rowNumber + " desc limit 1;");
    if (!newest.ok())
        return Failure(db);
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        newest.Reset();
        newest.Bind(1, CodeNum(slot));
        const int rc = newest.Step();
        if (rc == SQLITE_ROW)
            latest->rows[static_cast<size_t>(slot)] = ReadRow(newest);
        else if (rc != SQLITE_DONE)
            return Failure(db);
    }
    latest->byIndex = true;
    return LogResult();
}

// Without an index: one scan from the newest row back, which ends once
// every machine has its row. Rows of no machine are passed over, whatever
// they hold.
LogResult ScanLatest(sqlite3* db, const Layout& l, LatestRows* latest) {
    Statement rows(db, "select " + RowColumns(l) + " from log order by " + l.rowNumber + " desc;");
    if (!rows.ok())
        return Failure(db);
    int found = 0;
    while (found < MAX_CLIENTS) {
        const int rc = rows.Step();
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return Failure(db);
        if (rows.IsNull(1))
            continue;
        std::optional<LogRow>& slot = latest->rows[static_cast<size_t>(rows.Int(1))];
        if (slot)
            continue;
        slot = ReadRow(rows);
        ++found;
    }
    return LogResult();
}

// ---------------------------------------------------------------------------
// The report's sums

// How many rows one pass sums up: about a tenth of a second's read, well
// inside the server's busy timeout.
constexpr long long kRowsPerPass = 32768;

// A query's one value: whether there was a row with a value that is not
// NULL, and the value.
LogResult QueryInt(sqlite3* db, const wxString& sql, bool* found, long long* value) {
    *found = false;
    Statement query(db, sql);
    if (!query.ok())
        return Failure(db);
    const int rc = query.Step();
    if (rc == SQLITE_ROW && !query.IsNull(0)) {
        *found = true;
        *value = query.Int(0);
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return Failure(db);
    }
    return LogResult();
}

struct UsageSql {
    Layout l;
    // The server's rule for a row.
    wxString serverRow;
    // The row's start lies in the range, or cannot be placed at all.
    wxString concerned;
};

// The last row number of the pass that starts after `after`: kRowsPerPass
// rows on, or the last row. `found` is false when no row follows `after`.
LogResult PassEnd(sqlite3* db, const UsageSql& q, long long after, bool* found, long long* last) {
    const wxString rows = wxString::Format("from log where %s > %lld", q.l.rowNumber, after);
    LogResult result =
        QueryInt(db,
                 wxString::Format("select %s %s order by %s limit 1 offset %lld;", q.l.rowNumber,
                                  rows, q.l.rowNumber, kRowsPerPass - 1),
                 found, last);
    if (!result.ok() || *found)
        return result;
    return QueryInt(db, wxString::Format("select max(%s) %s;", q.l.rowNumber, rows), found, last);
}

// Adds the sums of the rows numbered (after, last].
LogResult SumPass(sqlite3* db, const UsageSql& q, long long after, long long last,
                  UsageSums* sums) {
    // The rejected rows are the group without a machine. Their values go
    // into no sum: SQLite stops a sum that overflows with an error.
    const Layout& l = q.l;
    Statement pass(db,
                   wxString::Format("select iif(%s, %s, null), count(*), sum(iif(%s, %s, 0)), "
                                    "min(%s), max(%s) from log where %s > %lld and %s <= %lld "
                                    "and %s group by 1;",
                                    q.serverRow, SlotSql(l), Int32(l.granted), l.granted, l.start,
                                    l.start, l.rowNumber, after, l.rowNumber, last, q.concerned));
    if (!pass.ok())
        return Failure(db);
    int rc;
    while ((rc = pass.Step()) == SQLITE_ROW) {
        if (pass.IsNull(0)) {
            sums->rejectedRows += pass.Int(1);
            continue;
        }
        MachineUsage usage;
        usage.handOuts = pass.Int(1);
        usage.grantedSeconds = DecodeDate(static_cast<long>(pass.Int(2)));
        usage.firstStart = DecodeDate(static_cast<long>(pass.Int(3)));
        usage.lastStart = DecodeDate(static_cast<long>(pass.Int(4)));
        sums->machines[static_cast<int>(pass.Int(0))].Add(usage);
    }
    return rc == SQLITE_DONE ? LogResult() : Failure(db);
}

} // namespace

// ---------------------------------------------------------------------------

LogResult WriteLogRow(wxSQLite& db, int slot, long long start, long long end, long long granted) {
    if (!db.IsOpen())
        return Status(LogStatus::NotOpen);
    sqlite3* conn = db.GetDb();
    Statement insert(conn, kInsertRow);
    if (!insert.ok())
        return WhyNotWritten(conn);
    return Insert(conn, insert, slot, start, end, granted);
}

LogResult WriteLogRows(wxSQLite& db, const std::vector<LogRow>& rows) {
    if (!db.IsOpen())
        return Status(LogStatus::NotOpen);
    sqlite3* conn = db.GetDb();
    if (sqlite3_exec(conn, "begin immediate;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure(conn);
    LogResult result;
    {
        Statement insert(conn, kInsertRow);
        if (!insert.ok())
            result = WhyNotWritten(conn);
        for (size_t i = 0; result.ok() && i < rows.size(); ++i)
            result =
                Insert(conn, insert, rows[i].machine, rows[i].start, rows[i].end, rows[i].granted);
    }
    if (result.ok() && sqlite3_exec(conn, "commit;", nullptr, nullptr, nullptr) != SQLITE_OK)
        result = Failure(conn);
    if (!result.ok())
        sqlite3_exec(conn, "rollback;", nullptr, nullptr, nullptr);
    return result;
}

LogResult ReadLogRows(wxSQLite& db, std::vector<LogRow>* rows) {
    rows->clear();
    if (!db.IsOpen())
        return Status(LogStatus::NotOpen);
    sqlite3* conn = db.GetDb();
    Layout layout;
    const LogResult result = ReadLayout(conn, &layout);
    if (!result.ok())
        return result;
    Statement all(conn,
                  "select " + RowColumns(layout) + " from log order by " + layout.rowNumber + ";");
    if (!all.ok())
        return Failure(conn);
    int rc;
    while ((rc = all.Step()) == SQLITE_ROW)
        rows->push_back(ReadRow(all));
    return rc == SQLITE_DONE ? LogResult() : Failure(conn);
}

LogResult ReadLatestRows(wxSQLite& db, LatestRows* latest) {
    latest->rows.assign(MAX_CLIENTS, std::nullopt);
    latest->byIndex = false;
    if (!db.IsOpen())
        return Status(LogStatus::NotOpen);
    sqlite3* conn = db.GetDb();
    Layout layout;
    LogResult result = ReadLayout(conn, &layout);
    if (!result.ok())
        return result;
    wxString index;
    result = MachineIndex(conn, &index);
    if (!result.ok())
        return result;
    if (index.empty()) {
        // Creating the index changes no row: SQLite builds it beside the
        // table, once, and keeps it up to date with every row appended. A
        // file that may not be written, a lock held by another program or a
        // name taken by something else leaves the log without it, and the
        // scan below finds the rows all the same.
        const wxString create =
            "create index if not exists log_machine on log(" + layout.machine + ");";
        if (sqlite3_exec(conn, create.utf8_str().data(), nullptr, nullptr, nullptr) == SQLITE_OK) {
            result = MachineIndex(conn, &index);
            if (!result.ok())
                return result;
        }
    }
    result = index.empty() ? ScanLatest(conn, layout, latest)
                           : LookUpLatest(conn, layout, index, latest);
    if (!result.ok())
        latest->rows.assign(MAX_CLIENTS, std::nullopt);
    return result;
}

UsageTimes RestoredTimes(const LogRow& row, long long now) {
    UsageTimes times;
    // A clock outside the moments a hand-out may have is broken: it cannot
    // tell how much of a grant is left.
    if (!row.serverRow || row.granted <= 0 || now < EARLIEST_TIME || now > LATEST_TIME)
        return times;
    const long long left = std::min(row.end - now, row.granted);
    if (left <= 0)
        return times;
    // The row rule and the clock's range bound every value, so none of this
    // overflows.
    times.end = now + left;
    times.start = times.end - row.granted;
    times.used = row.granted - left;
    times.remaining = left;
    return times;
}

void MachineUsage::Add(const MachineUsage& other) {
    if (other.handOuts <= 0)
        return;
    if (handOuts == 0 || other.firstStart < firstStart)
        firstStart = other.firstStart;
    if (handOuts == 0 || other.lastStart > lastStart)
        lastStart = other.lastStart;
    handOuts += other.handOuts;
    grantedSeconds += other.grantedSeconds;
}

LogResult ReadUsageSums(wxSQLite& db, long long begin, long long end, size_t listedIds,
                        UsageSums* sums) {
    *sums = UsageSums();
    if (!db.IsOpen())
        return Status(LogStatus::NotOpen);
    sqlite3* conn = db.GetDb();
    UsageSql q;
    LogResult result = ReadLayout(conn, &q.l);
    if (!result.ok())
        return result;
    q.serverRow = ServerRowSql(q.l);
    // A start that is no number of the range cannot be placed in any day.
    q.concerned = wxString::Format("(%s >= %lld and %s < %lld or not ifnull(%s%s, 0))", q.l.start,
                                   begin, q.l.start, end, q.l.start, TimeRange());

    // Each pass is a statement of its own, finalized before the next one
    // starts, so that no read spans two passes. Rows appended while the sums
    // are taken come after `final` and are left for the next report.
    bool any = false;
    long long final = 0;
    result =
        QueryInt(conn, wxString::Format("select max(%s) from log;", q.l.rowNumber), &any, &final);
    if (!result.ok() || !any)
        return result;
    for (long long after = LLONG_MIN; after < final;) {
        bool found = false;
        long long last = 0;
        result = PassEnd(conn, q, after, &found, &last);
        if (!result.ok() || !found)
            return result;
        last = std::min(last, final);
        result = SumPass(conn, q, after, last, sums);
        if (!result.ok())
            return result;
        after = last;
    }

    if (sums->rejectedRows == 0)
        return LogResult();
    Statement rejected(conn, wxString::Format("select %s from log where %s <= %lld and %s and not "
                                              "%s order by %s limit %zu;",
                                              q.l.rowNumber, q.l.rowNumber, final, q.concerned,
                                              q.serverRow, q.l.rowNumber, listedIds));
    if (!rejected.ok())
        return Failure(conn);
    int rc;
    while ((rc = rejected.Step()) == SQLITE_ROW)
        sums->rejectedIds.push_back(rejected.Int(0));
    return rc == SQLITE_DONE ? LogResult() : Failure(conn);
}
