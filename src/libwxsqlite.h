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

#include <memory>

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

    bool Eof() const { return m_atEnd; }
    bool IsOpen() const { return m_isOpen; }
    // The connection itself, for the usage log's own statements.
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
