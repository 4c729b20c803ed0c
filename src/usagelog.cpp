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
#include <ctime>
#include <map>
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

// The last row number of the pass that starts after `after`: `rows` rows
// on, or the last row. `found` is false when no row follows `after`.
LogResult PassEnd(sqlite3* db, const Layout& l, long long after, long long rows, bool* found,
                  long long* last) {
    const wxString from = wxString::Format("from log where %s > %lld", l.rowNumber, after);
    LogResult result = QueryInt(db,
                                wxString::Format("select %s %s order by %s limit 1 offset %lld;",
                                                 l.rowNumber, from, l.rowNumber, rows - 1),
                                found, last);
    if (!result.ok() || *found)
        return result;
    return QueryInt(db, wxString::Format("select max(%s) %s;", l.rowNumber, from), found, last);
}

// A hand-out in the range whose next hand-out has not been read yet.
struct OpenHandOut {
    long long start = 0;
    long long granted = 0;
    size_t day = 0;
};

// The time a hand-out was in use until `until` (its machine's next hand-out
// or the report's moment): never below 0 nor above what it granted.
long long UsedUntil(const OpenHandOut& handOut, long long until) {
    return std::max(0LL, std::min(handOut.granted, until - handOut.start));
}

} // namespace

struct UsageSummer::State {
    sqlite3* db = nullptr;
    UsageRange range;
    size_t listedIds = 0;
    long long rowsPerPass = kRowsPerPass;

    Layout l;
    wxString serverRow;
    // The row's start lies in the range, or cannot be placed at all.
    wxString concerned;
    // The row's start lies in the range.
    wxString inRange;

    bool started = false;
    bool done = false;
    LogResult result;
    UsageSums sums;
    long long first = 0, final = 0;
    long long after = LLONG_MIN;
    // Per slot: the figures so far (into sums.machines once done), and the
    // hand-out in the range whose next one has not been read yet.
    MachineUsage machines[MAX_CLIENTS];
    std::optional<OpenHandOut> open[MAX_CLIENTS];

    bool Finish(const LogResult& outcome) {
        result = outcome;
        done = true;
        return false;
    }
    void Close(int slot, long long until) {
        std::optional<OpenHandOut>& handOut = open[slot];
        if (!handOut)
            return;
        const long long used = UsedUntil(*handOut, until);
        machines[slot].usedSeconds += used;
        sums.usedByDay[handOut->day] += used;
        handOut.reset();
    }
    bool Start();
    bool Pass();
    LogResult ListRejected();
};

bool UsageSummer::State::Start() {
    started = true;
    if (range.days.size() < 2)
        return Finish(Status(LogStatus::Failed));
    sums.usedByDay.assign(range.days.size() - 1, 0);
    LogResult layout = ReadLayout(db, &l);
    if (!layout.ok())
        return Finish(layout);
    serverRow = ServerRowSql(l);
    const long long begin = range.days.front(), end = range.days.back();
    inRange = wxString::Format("%s >= %lld and %s < %lld", l.start, begin, l.start, end);
    // A start that is no number of the range cannot be placed in any day.
    concerned = wxString::Format("(%s or not ifnull(%s%s, 0))", inRange, l.start, TimeRange());

    // Rows appended while the sums are taken come after `final` and are
    // left for the next report.
    bool any = false;
    LogResult bounds =
        QueryInt(db, wxString::Format("select max(%s) from log;", l.rowNumber), &any, &final);
    if (bounds.ok() && any)
        bounds =
            QueryInt(db, wxString::Format("select min(%s) from log;", l.rowNumber), &any, &first);
    if (!bounds.ok() || !any)
        return Finish(bounds);
    return true;
}

// Reads the rows numbered (after, last] that count: those whose start lies
// in the range or cannot be placed, and those of the machines whose last
// hand-out in the range still waits for its next one. Each pass is a
// statement of its own, finalized before the next one starts, so that no
// read spans two passes.
bool UsageSummer::State::Pass() {
    bool found = false;
    long long last = 0;
    LogResult passEnd = PassEnd(db, l, after, rowsPerPass, &found, &last);
    if (!passEnd.ok() || !found)
        return Finish(passEnd);
    last = std::min(last, final);
    const wxString rows =
        wxString::Format("%s > %lld and %s <= %lld", l.rowNumber, after, l.rowNumber, last);
    wxString waiting;
    for (int slot = 0; slot < MAX_CLIENTS; ++slot)
        if (open[slot])
            waiting += wxString::Format("%s%d", waiting.empty() ? "" : ",", CodeNum(slot));
    if (!waiting.empty())
        waiting = " or " + l.machine + " in (" + waiting + ")";
    Statement pass(db, "select iif(" + serverRow + ", " + SlotSql(l) + ", null), " + l.start +
                           ", " + l.granted + ", " + concerned + " from log where " + rows +
                           " and (" + concerned + waiting + " or " + l.machine + " in (select " +
                           l.machine + " from log where " + rows + " and " + inRange +
                           ")) order by " + l.rowNumber + ";");
    if (!pass.ok())
        return Finish(Failure(db));
    const std::vector<long long>& days = range.days;
    int rc;
    while ((rc = pass.Step()) == SQLITE_ROW) {
        const bool isConcerned = pass.Int(3) != 0;
        if (pass.IsNull(0)) {
            sums.rejectedRows += isConcerned;
            continue;
        }
        // A row the server wrote ends its machine's hand-out before it.
        const int slot = static_cast<int>(pass.Int(0));
        if (slot < 0 || slot >= MAX_CLIENTS)
            continue;
        const long long start = DecodeDate(static_cast<long>(pass.Int(1)));
        Close(slot, start);
        if (!isConcerned)
            continue;
        const long long granted = DecodeDate(static_cast<long>(pass.Int(2)));
        MachineUsage& usage = machines[slot];
        if (usage.handOuts == 0 || start < usage.firstStart)
            usage.firstStart = start;
        if (usage.handOuts == 0 || start > usage.lastStart)
            usage.lastStart = start;
        ++usage.handOuts;
        usage.grantedSeconds += granted;
        const size_t day =
            static_cast<size_t>(std::upper_bound(days.begin(), days.end(), start) - days.begin()) -
            1;
        open[slot] = OpenHandOut{start, granted, day};
    }
    if (rc != SQLITE_DONE)
        return Finish(Failure(db));
    after = last;
    if (after < final)
        return true;

    // The hand-outs that no later one ended run until their end, or now.
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        Close(slot, range.now);
        if (machines[slot].handOuts > 0)
            sums.machines[slot] = machines[slot];
    }
    return Finish(ListRejected());
}

LogResult UsageSummer::State::ListRejected() {
    if (sums.rejectedRows == 0)
        return LogResult();
    Statement rejected(db, wxString::Format("select %s from log where %s <= %lld and %s and not "
                                            "%s order by %s limit %zu;",
                                            l.rowNumber, l.rowNumber, final, concerned, serverRow,
                                            l.rowNumber, listedIds));
    if (!rejected.ok())
        return Failure(db);
    int rc;
    while ((rc = rejected.Step()) == SQLITE_ROW)
        sums.rejectedIds.push_back(rejected.Int(0));
    return rc == SQLITE_DONE ? LogResult() : Failure(db);
}

UsageSummer::UsageSummer(wxSQLite& db, const UsageRange& range, size_t listedIds,
                         long long rowsPerPass)
    : m(std::make_unique<State>()) {
    m->db = db.IsOpen() ? db.GetDb() : nullptr;
    m->range = range;
    m->listedIds = listedIds;
    m->rowsPerPass = std::max(1LL, rowsPerPass);
    if (!m->db)
        m->Finish(Status(LogStatus::NotOpen));
}

UsageSummer::~UsageSummer() = default;

bool UsageSummer::Step() {
    if (m->done)
        return false;
    if (!m->started)
        return m->Start();
    return m->Pass();
}

bool UsageSummer::done() const {
    return m->done;
}

double UsageSummer::progress() const {
    if (m->done)
        return 1;
    if (m->after == LLONG_MIN || m->final <= m->first)
        return 0;
    return static_cast<double>(m->after - m->first + 1) /
           static_cast<double>(m->final - m->first + 1);
}

const LogResult& UsageSummer::result() const {
    return m->result;
}

const UsageSums& UsageSummer::sums() const {
    return m->sums;
}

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
    usedSeconds += other.usedSeconds;
}

LogResult ReadUsageSums(wxSQLite& db, const UsageRange& range, size_t listedIds, UsageSums* sums) {
    UsageSummer summer(db, range, listedIds);
    while (summer.Step()) {
    }
    *sums = summer.sums();
    return summer.result();
}

LogResult ReadUsageSums(wxSQLite& db, long long begin, long long end, size_t listedIds,
                        UsageSums* sums) {
    UsageRange range;
    range.days = {begin, end};
    range.now = static_cast<long long>(std::time(nullptr));
    return ReadUsageSums(db, range, listedIds, sums);
}
