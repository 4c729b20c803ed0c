// The SQLite access object: one connection, at most one statement held at a
// time, failures posted to the owner window as wxEVT_WXSQL_ERROR events.
#include "libwxsqlite.h"

#include "functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

wxDEFINE_EVENT(wxEVT_WXSQL_ERROR, wxCommandEvent);

namespace {

// Program text given as a C string is UTF-8 in this build; a null pointer
// stands for the empty text.
wxString FromProgramText(const char* text) {
    return text ? wxString::FromUTF8(text) : wxString();
}

} // namespace

// ---------------------------------------------------------------------------
// CField

CField::CField(const char* data) : m_data(FromProgramText(data)) {}

bool CField::SetData(const wxString& data) {
    m_data = data;
    return m_data == data;
}

bool CField::SetData(const char* data) {
    return SetData(FromProgramText(data));
}

// The numeric readers go through UTF-8 rather than the locale's code page, so
// that a value with letters outside ASCII after its digits still reads them.
int CField::AsInt() const {
    return std::atoi(m_data.utf8_str());
}

long CField::AsLong() const {
    return std::atol(m_data.utf8_str());
}

bool CField::AsBool() const {
    return AsLong() != 0;
}

wxScopedCharBuffer CField::AsChar() const {
    return m_data.mb_str();
}

wxDateTime CField::AsDate() const {
    return wxDateTime(static_cast<time_t>(AsLong()));
}

// ---------------------------------------------------------------------------
// wxSQLite

void wxSQLite::StmtDeleter::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

wxSQLite::wxSQLite(wxWindow* owner) : m_owner(owner), m_columnIndex(100) {}

wxSQLite::~wxSQLite() {
    Close();
}

bool wxSQLite::Open(const wxString& fileName) {
    return OpenFile(fileName, false);
}

bool wxSQLite::OpenReadOnly(const wxString& fileName) {
    return OpenFile(fileName, true);
}

// Refuses the one statement that would make a reading connection writable
// again: clearing query_only.
static int RefuseWriting(void*, int action, const char* name, const char* value, const char*,
                         const char*) {
    if (action == SQLITE_PRAGMA && name && value && sqlite3_stricmp(name, "query_only") == 0)
        return SQLITE_DENY;
    return SQLITE_OK;
}

bool wxSQLite::OpenFile(const wxString& fileName, bool readOnly) {
    const wxScopedCharBuffer name = fileName.utf8_str();

    // A connection already open is closed first, with its statement, so that
    // it is really released before the new one replaces it.
    Close();

    // Read-only never creates the file: a missing one is an error. It asks
    // for write access all the same, since only a connection that may write
    // rolls back what a writer killed in the middle of a write left behind
    // (a hot journal); its first read does that. Where the file may not be
    // written, SQLite opens it read-only. No statement changes a row through
    // the connection: query_only is set, and clearing it is refused.
    sqlite3* conn = nullptr;
    int rc = readOnly ? sqlite3_open_v2(name.data(), &conn, SQLITE_OPEN_READWRITE, nullptr)
                      : sqlite3_open(name.data(), &conn);
    if (rc == SQLITE_OK && readOnly) {
        rc = sqlite3_exec(conn, "PRAGMA query_only=1;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_set_authorizer(conn, RefuseWriting, nullptr);
    }
    if (rc == SQLITE_OK) {
        m_conn = conn;
        // Another program's short write lock is waited out instead of making
        // the statement fail at once.
        sqlite3_busy_timeout(m_conn, BUSY_TIMEOUT_MS);
        m_isOpen = true;
        return true;
    }

    // SQLite usually hands back a handle even when opening fails.
    sqlite3_close(conn);
    m_conn = nullptr;
    EmitError(wxString::FromUTF8("Az adatbázis megnyitása nem sikerült!"), false);
    m_isOpen = false;
    return false;
}

bool wxSQLite::Open(const char* fileName) {
    return Open(FromProgramText(fileName));
}

void wxSQLite::Close() {
    if (!m_isOpen)
        return;

    // Our own statement goes first, so that it cannot keep the connection
    // busy. Eof() keeps its answer: closing is not reaching the end of data.
    m_stmt.reset();
    m_fetching = false;

    if (sqlite3_close(m_conn) == SQLITE_BUSY) {
        // Only statements prepared by a caller through GetDb() are left. The
        // handle is let go all the same; SQLite frees it when the last of
        // them is finalized.
        sqlite3_close_v2(m_conn);
    }
    m_conn = nullptr;
    m_isOpen = false;
}

bool wxSQLite::Prepare(const wxString& sql) {
    m_lastSql = sql;
    const wxScopedCharBuffer text = sql.utf8_str();

    // The statement held so far is finalized before it is replaced. A query
    // that was being fetched is abandoned with it: Fetch must not step the
    // statement that replaced it. Eof() is left to the caller (Query sets it).
    m_stmt.reset();
    m_fetching = false;

    // Only the first statement of the text is compiled; the rest is ignored.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_conn, text.data(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        EmitError("Prepare: ", true);
        return false;
    }
    m_stmt.reset(stmt);
    return true;
}

bool wxSQLite::Execute(const wxString& sql) {
    if (!m_isOpen)
        return false;
    // A statement run in passing says nothing about the end of a query's
    // data: Eof() answers after it as it did before.
    const bool atEnd = m_atEnd;
    if (!Prepare(sql))
        return false;

    if (sqlite3_step(m_stmt.get()) == SQLITE_DONE) {
        Finalize();
        m_atEnd = atEnd;
        return true;
    }

    // A row is a failure too: Execute is for statements that return none.
    // The statement stays held until the next one replaces it or Close.
    EmitError("Execute [step]:", true);
    return false;
}

bool wxSQLite::Execute(const char* sql) {
    return Execute(FromProgramText(sql));
}

bool wxSQLite::Query(const wxString& sql) {
    if (!m_isOpen)
        return false;

    m_columnIndex.clear();
    m_indexedColumns = -1;
    if (!Prepare(sql)) {
        m_atEnd = true;
        m_fetching = false;
        return false;
    }
    m_atEnd = false;
    m_fetching = true;
    return true;
}

bool wxSQLite::Query(const char* sql) {
    return Query(FromProgramText(sql));
}

bool wxSQLite::Fetch() {
    if (!m_fetching)
        return false;

    sqlite3_stmt* stmt = m_stmt.get();
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        m_columnCount = sqlite3_column_count(stmt);
        if (m_indexedColumns != m_columnCount) {
            m_indexedColumns = m_columnCount;
            // A later column of the same name takes the name over.
            for (int i = 0; i < m_columnCount; ++i) {
                wxString name = FromProgramText(sqlite3_column_name(stmt, i));
                name.MakeLower();
                m_columnIndex[name] = i;
            }
        }

        m_rowValues.Empty();
        m_rowValues.reserve(static_cast<size_t>(m_columnCount));
        m_rowIntegers.assign(static_cast<size_t>(m_columnCount), false);
        for (int i = 0; i < m_columnCount; ++i) {
            // The type is taken before the text, which would convert it.
            m_rowIntegers[static_cast<size_t>(i)] = sqlite3_column_type(stmt, i) == SQLITE_INTEGER;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const int bytes = sqlite3_column_bytes(stmt, i);
            m_rowValues.Add(text ? wxString::FromUTF8(text, static_cast<size_t>(bytes))
                                 : wxString());
        }
        return true;
    }

    if (rc == SQLITE_DONE) {
        // The last row stays readable through GetField.
        m_fetching = false;
        Finalize();
        m_atEnd = true;
        return false;
    }

    m_atEnd = true;
    m_fetching = false;
    EmitError("Fetch [step]: ", true);
    return false;
}

bool wxSQLite::FetchRow(const wxString& sql) {
    if (!Query(sql))
        return false;
    const bool found = Fetch();
    if (!m_atEnd)
        Finalize();
    return found;
}

bool wxSQLite::FetchRow(const char* sql) {
    return FetchRow(FromProgramText(sql));
}

bool wxSQLite::Finalize() {
    if (!m_isOpen)
        return false;

    const int rc = sqlite3_finalize(m_stmt.release());
    m_fetching = false;
    m_atEnd = true;
    if (rc == SQLITE_OK)
        return true;
    EmitError("Finalize: ", true);
    return false;
}

CField wxSQLite::GetField(int column) {
    if (column < 0 || static_cast<size_t>(column) >= m_rowValues.GetCount())
        return CField(wxString());
    return CField(m_rowValues[static_cast<size_t>(column)]);
}

CField wxSQLite::GetField(wxString name) {
    name.MakeLower();
    const NameHashMap::const_iterator it = m_columnIndex.find(name);
    if (it == m_columnIndex.end())
        return CField(wxString());
    return GetField(it->second);
}

CField wxSQLite::GetField(const char* name) {
    return GetField(FromProgramText(name));
}

bool wxSQLite::IsInteger(int column) const {
    return column >= 0 && static_cast<size_t>(column) < m_rowIntegers.size() &&
           m_rowIntegers[static_cast<size_t>(column)];
}

long long wxSQLite::GetInsertID() const {
    if (!m_conn)
        return 0;
    return static_cast<long long>(sqlite3_last_insert_rowid(m_conn));
}

void wxSQLite::EmitError(const wxString& text, bool withSqliteText) {
    const wxString sqliteText = FromProgramText(sqlite3_errmsg(m_conn));

    wxString message;
    if (text.empty())
        message = sqliteText + "\n\tSQL: " + m_lastSql;
    else if (withSqliteText)
        message = text + sqliteText + "\nSQL: " + m_lastSql;
    else
        message = text;

    if (!m_owner)
        return;
    wxCommandEvent event(wxEVT_WXSQL_ERROR, 0);
    event.SetString(message);
    wxPostEvent(m_owner, event);
}

// ---------------------------------------------------------------------------
// The usage log

namespace {

// Positions of the values in a row read as "select <row number>, * from log".
enum LogColumn { kRowNumber, kFirstColumn, kMachine, kStart, kEnd, kGranted, kLogColumns };

bool FitsInt32(long long value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Whether the rows of a query ended without a failure (which was reported).
bool EndedWell(wxSQLite& db) {
    const int code = sqlite3_errcode(db.GetDb());
    return code == SQLITE_OK || code == SQLITE_DONE;
}

// The names of the log table's columns, in their order; none when there is
// no such table. False, reported, when the file cannot be read at all.
bool LogColumnNames(wxSQLite& db, wxArrayString* columns) {
    if (!db.Query("pragma table_info(log);"))
        return false;
    while (db.Fetch())
        columns->Add(db.GetField("name").AsString());
    return EndedWell(db);
}

// A name under which the table's row number can be selected: the table may
// have a column of its own under one of SQLite's three names for it.
wxString RowNumberName(const wxArrayString& columns) {
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (columns.Index(name, false) == wxNOT_FOUND)
            return name;
    }
    return wxString();
}

// A column name as SQL takes it, whatever characters it holds.
wxString Quoted(wxString name) {
    name.Replace("\"", "\"\"");
    return "\"" + name + "\"";
}

// The log's five columns by position (quoted names) and its row number's
// name. False, reported, when the table cannot be used that way; a missing
// table gives no names and is left to the caller's query to report.
bool LogLayout(wxSQLite& db, wxArrayString* columns, wxString* rowNumber) {
    if (!LogColumnNames(db, columns))
        return false;
    *rowNumber = RowNumberName(*columns);
    if (!columns->empty() && (columns->size() != kLogColumns - 1 || rowNumber->empty())) {
        db.EmitError(wxString::FromUTF8("A napló (log tábla) nem öt oszlopos, a futó idők nem "
                                        "állíthatók vissza!"),
                     false);
        return false;
    }
    for (wxString& column : *columns)
        column = Quoted(column);
    return true;
}

// Starts a query over the log's rows in the order of their row numbers,
// each as "select <row number>, * from log".
bool QueryLog(wxSQLite& db, const char* order) {
    if (!db.IsOpen())
        return false;
    // A missing table is left to the query below, which reports it.
    wxArrayString columns;
    wxString rowNumber;
    if (!LogLayout(db, &columns, &rowNumber))
        return false;
    return db.Query(
        wxString::Format("select %s, * from log order by %s %s;", rowNumber, rowNumber, order));
}

LogRow ReadLogRow(wxSQLite& db) {
    LogRow row;
    row.id = db.GetField(kRowNumber).AsLong();
    row.code = db.GetField(kMachine).AsLong();
    row.machine = db.IsInteger(kMachine) ? DecodeNum(row.code) : -1;
    row.start = DecodeDate(db.GetField(kStart).AsLong());
    row.end = DecodeDate(db.GetField(kEnd).AsLong());
    row.granted = DecodeDate(db.GetField(kGranted).AsLong());
    row.valid = db.IsInteger(kMachine) && db.IsInteger(kStart) && db.IsInteger(kEnd) &&
                db.IsInteger(kGranted) && FitsInt32(row.start) && FitsInt32(row.end) &&
                FitsInt32(row.granted);
    return row;
}

} // namespace

wxString LogRowStatement(int slot, long start, long end, long granted) {
    return wxString::Format("insert into log values (NULL, %ld, %ld, %ld, %ld);",
                            static_cast<long>(CodeNum(slot)), CodeDate(start), CodeDate(end),
                            CodeDate(granted));
}

bool WriteLogRow(wxSQLite& db, int slot, long start, long end, long granted) {
    // A closed object fails without a word; a lost row must not.
    if (!db.IsOpen()) {
        db.EmitError(wxString::FromUTF8("A kiadás nem került a naplóba: az adatbázis nincs "
                                        "megnyitva!"),
                     false);
        return false;
    }
    return db.Execute(LogRowStatement(slot, start, end, granted));
}

bool ReadLogRows(wxSQLite& db, std::vector<LogRow>* rows) {
    rows->clear();
    if (!QueryLog(db, "asc"))
        return false;
    while (db.Fetch())
        rows->push_back(ReadLogRow(db));
    return EndedWell(db);
}

bool ReadLatestRows(wxSQLite& db, long long now, int machines,
                    std::vector<std::optional<LogRow>>* latest) {
    latest->assign(static_cast<size_t>(machines), std::nullopt);
    if (!QueryLog(db, "desc"))
        return false;

    // No grant is longer than this, so an older row cannot still be running
    // (unless the clock was turned back by weeks in between).
    const long long oldestRunningStart = now - MAX_GRANT_MINUTES * 60LL;
    int found = 0;
    bool stopped = false;
    while (db.Fetch()) {
        const LogRow row = ReadLogRow(db);
        if (db.IsInteger(kStart) && row.start < oldestRunningStart) {
            stopped = true;
            break;
        }
        if (row.machine < 0 || row.machine >= machines || (*latest)[row.machine])
            continue;
        (*latest)[row.machine] = row;
        if (++found == machines) {
            stopped = true;
            break;
        }
    }
    if (stopped)
        return db.Finalize();
    if (!EndedWell(db)) {
        latest->assign(static_cast<size_t>(machines), std::nullopt);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The log summed up per machine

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

namespace {

// How many rows one pass sums up: about a tenth of a second's read, well
// inside the server's busy timeout.
constexpr long long kRowsPerPass = 32768;

long long Integer(wxSQLite& db, const char* column) {
    return std::strtoll(db.GetField(column).AsString().utf8_str(), nullptr, 10);
}

// The SQL of the sums over the log's columns (quoted, by position).
struct UsageSql {
    wxString rowNumber, machine, start, end, granted;
    // 1 for a row as the server writes it (every value an integer of the
    // signed 32-bit range, the machine a slot's code), else 0; never NULL.
    wxString serverRow;
    // The row's start lies in the range, or cannot be placed at all.
    wxString concerned;
};

UsageSql MakeUsageSql(const wxArrayString& columns, const wxString& rowNumber, long long begin,
                      long long end, int machines) {
    UsageSql q;
    q.rowNumber = rowNumber;
    q.machine = columns[kMachine - 1];
    q.start = columns[kStart - 1];
    q.end = columns[kEnd - 1];
    q.granted = columns[kGranted - 1];
    wxString codes;
    for (int machine = 0; machine < machines; ++machine)
        codes += wxString::Format("%s%d", machine ? "," : "", CodeNum(machine));
    const wxString int32 = wxString::Format(" between %d and %d", INT32_MIN, INT32_MAX);
    // Text, blobs and NULL are never between the bounds; a REAL among the
    // values makes their sum a REAL.
    q.serverRow = "ifnull(" + q.machine + " in (" + codes + ") and " + q.start + int32 + " and " +
                  q.end + int32 + " and " + q.granted + int32 + " and typeof(" + q.machine + " + " +
                  q.start + " + " + q.end + " + " + q.granted + ") = 'integer', 0)";
    q.concerned = wxString::Format("(%s >= %lld and %s < %lld or not ifnull(%s%s, 0))", q.start,
                                   begin, q.start, end, q.start, int32);
    return q;
}

// The last row number of the pass that starts after `after`: kRowsPerPass
// rows on, or the last row. False when no row follows `after`.
bool PassEnd(wxSQLite& db, const UsageSql& q, long long after, long long* last) {
    const wxString rows = wxString::Format("from log where %s > %lld", q.rowNumber, after);
    if (db.FetchRow(wxString::Format("select %s as n %s order by %s limit 1 offset %lld;",
                                     q.rowNumber, rows, q.rowNumber, kRowsPerPass - 1)) ||
        db.FetchRow(wxString::Format("select max(%s) as n %s;", q.rowNumber, rows))) {
        const wxString value = db.GetField("n").AsString();
        *last = Integer(db, "n");
        return !value.empty();
    }
    return false;
}

// Adds the sums of the rows numbered (after, last].
bool SumPass(wxSQLite& db, const UsageSql& q, long long after, long long last, UsageSums* sums) {
    // The rejected rows are the group without a machine. Their values go
    // into no sum: SQLite stops a sum that overflows with an error.
    const wxString int32 = wxString::Format(" between %d and %d", INT32_MIN, INT32_MAX);
    if (!db.Query(wxString::Format(
            "select iif(%s, %s, null) as machine, count(*) as hand_outs, sum(iif(%s%s, %s, 0)) "
            "as granted, min(%s) as first, max(%s) as last from log where %s > %lld and %s <= "
            "%lld and %s group by 1;",
            q.serverRow, q.machine, q.granted, int32, q.granted, q.start, q.start, q.rowNumber,
            after, q.rowNumber, last, q.concerned)))
        return false;
    while (db.Fetch()) {
        if (db.GetField("machine").AsString().empty()) {
            sums->rejectedRows += Integer(db, "hand_outs");
            continue;
        }
        MachineUsage usage;
        usage.handOuts = Integer(db, "hand_outs");
        usage.grantedSeconds = DecodeDate(Integer(db, "granted"));
        usage.firstStart = DecodeDate(Integer(db, "first"));
        usage.lastStart = DecodeDate(Integer(db, "last"));
        sums->machines[DecodeNum(Integer(db, "machine"))].Add(usage);
    }
    return EndedWell(db);
}

} // namespace

bool ReadUsageSums(wxSQLite& db, long long begin, long long end, int machines, size_t listedIds,
                   UsageSums* sums) {
    *sums = UsageSums();
    wxArrayString columns;
    wxString rowNumber;
    if (!LogLayout(db, &columns, &rowNumber))
        return false;
    if (columns.empty()) {
        // No table: let SQLite say so.
        db.Query("select * from log;");
        return false;
    }
    const UsageSql q = MakeUsageSql(columns, rowNumber, begin, end, machines);

    // Rows appended while the sums are taken come after `final` and are
    // left for the next report.
    if (!db.FetchRow(wxString::Format("select max(%s) as n from log;", q.rowNumber)))
        return false;
    if (db.GetField("n").AsString().empty())
        return true; // an empty log
    const long long final = Integer(db, "n");
    for (long long after = LLONG_MIN; after < final;) {
        long long last = 0;
        if (!PassEnd(db, q, after, &last))
            return EndedWell(db);
        last = std::min(last, final);
        if (!SumPass(db, q, after, last, sums))
            return false;
        after = last;
    }

    if (sums->rejectedRows > 0) {
        if (!db.Query(wxString::Format("select %s as id from log where %s <= %lld and %s and not "
                                       "%s order by %s limit %zu;",
                                       q.rowNumber, q.rowNumber, final, q.concerned, q.serverRow,
                                       q.rowNumber, listedIds)))
            return false;
        while (db.Fetch())
            sums->rejectedIds.push_back(Integer(db, "id"));
        return EndedWell(db);
    }
    return true;
}
