// The SQLite access object: one connection, at most one statement held at a
// time, failures posted to the owner window as wxEVT_WXSQL_ERROR events.
#include "libwxsqlite.h"

#include <sqlite3.h>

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
        for (int i = 0; i < m_columnCount; ++i) {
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
