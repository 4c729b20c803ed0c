// A small access object over one SQLite 3 connection. It never throws and
// never shows anything: failures are posted to the owner window as
// wxEVT_WXSQL_ERROR command events whose string is the message.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/hashmap.h>
#include <wx/string.h>
#include <wx/window.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

wxDECLARE_EVENT(wxEVT_WXSQL_ERROR, wxCommandEvent);

// One value of a fetched row, held as text.
class CField {
public:
    CField(const wxString& data) : m_data(data) {}
    CField(const char* data);

    bool SetData(const wxString& data);
    bool SetData(const char* data);

    int AsInt() const;
    long AsLong() const;
    bool AsBool() const;
    wxScopedCharBuffer AsChar() const;
    wxString AsString() const { return m_data; }
    wxDateTime AsDate() const;

private:
    wxString m_data;
};

class wxSQLite : public wxEvtHandler {
public:
    WX_DECLARE_HASH_MAP(wxString, int, wxStringHash, wxStringEqual, NameHashMap);

    explicit wxSQLite(wxWindow* owner);
    ~wxSQLite() override;

    bool Open(const wxString& fileName);
    bool Open(const char* fileName);
    // Opens an existing file for reading only; no row can be changed through
    // the connection, and a missing file is not created. What a writer killed
    // in the middle of a write left behind (a hot journal) is rolled back by
    // the first read when the file and its directory may be written; when
    // not, reading fails with SQLITE_READONLY_ROLLBACK.
    bool OpenReadOnly(const wxString& fileName);
    void Close();

    bool Execute(const wxString& sql);
    bool Execute(const char* sql);
    bool Query(const wxString& sql);
    bool Query(const char* sql);
    bool Fetch();
    bool FetchRow(const wxString& sql);
    bool FetchRow(const char* sql);
    bool Finalize();

    CField GetField(int column);
    CField GetField(wxString name);
    CField GetField(const char* name);
    // Whether the current row's value in `column` was stored as an integer
    // (text, real, blob and NULL values are not).
    bool IsInteger(int column) const;

    bool Eof() const { return m_atEnd; }
    bool IsOpen() const { return m_isOpen; }
    sqlite3* GetDb() const { return m_conn; }
    long long GetInsertID() const;

    void EmitError(const wxString& text, bool withSqliteText);

    // How long a statement waits for another connection's lock.
    static constexpr int BUSY_TIMEOUT_MS = 1000;

private:
    struct StmtDeleter {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

    bool OpenFile(const wxString& fileName, bool readOnly);
    bool Prepare(const wxString& sql);

    wxWindow* m_owner;
    wxArrayString m_rowValues;
    std::vector<bool> m_rowIntegers;
    wxString m_lastSql;
    sqlite3* m_conn = nullptr;
    StmtPtr m_stmt;
    NameHashMap m_columnIndex;
    int m_columnCount = 0;
    int m_indexedColumns = -1;
    bool m_atEnd = true;
    bool m_isOpen = false;
    bool m_fetching = false;
};

// ---------------------------------------------------------------------------
// The usage log: table `log` of the server's database, one row appended per
// hand-out of time. Its five values are addressed by position (the table's
// declaration, column names included, is the set-up's choice): the row
// number, the coded machine number, start and end of the grant (seconds
// since the epoch) and the granted seconds.

// One row of the log as read back.
struct LogRow {
    long long id = 0;
    long long code = 0; // the machine number as stored
    int machine = -1;   // and decoded (the slot)
    long long start = 0;
    long long end = 0;
    long long granted = 0;
    // Every value an integer, the times within the signed 32-bit range the
    // server writes.
    bool valid = false;
};

// The statement that appends one hand-out to the log.
wxString LogRowStatement(int slot, long start, long end, long granted);

// Appends one hand-out. A row that is not written is reported through the
// access object's error event, also when the database is not open.
bool WriteLogRow(wxSQLite& db, int slot, long start, long end, long granted);

// Every row of the log, oldest first. False, reported, when it cannot be read.
bool ReadLogRows(wxSQLite& db, std::vector<LogRow>* rows);

// The newest row of each machine 0 .. machines-1 whose grant may still run
// at `now`. Rows are read from the newest back, and the reading stops once
// every machine has its row or the rows started longer ago than the longest
// grant, so a long log costs no more than its last weeks. A machine whose
// newest row lies before that has no entry. False, with the failure
// reported, when the log cannot be read.
bool ReadLatestRows(wxSQLite& db, long long now, int machines,
                    std::vector<std::optional<LogRow>>* latest);

// The hand-outs of one machine (or of all) in a range of time.
struct MachineUsage {
    long long handOuts = 0;
    long long grantedSeconds = 0;
    long long firstStart = 0;
    long long lastStart = 0;

    void Add(const MachineUsage& other);
};

// The log summed up per machine over a range of start times.
struct UsageSums {
    // Machines (slots) with hand-outs in the range.
    std::map<int, MachineUsage> machines;
    // Rows left out because their values are not what the server writes
    // (text, REAL, NULL, values beyond 32 bits, a machine code of no slot):
    // how many, and the row numbers of the first `listedIds` of them.
    long long rejectedRows = 0;
    std::vector<long long> rejectedIds;
};

// Sums up the hand-outs that started in [begin, end) for machines
// 0 .. machines-1. A rejected row counts when its start lies in the range or
// cannot be placed at all. SQLite sums in passes over a bounded number of
// rows, each a read of its own, so that a hand-out the server logs meanwhile
// never waits long for the lock. False when the log cannot be read; SQLite's
// error code and message on the connection then say why.
bool ReadUsageSums(wxSQLite& db, long long begin, long long end, int machines, size_t listedIds,
                   UsageSums* sums);
