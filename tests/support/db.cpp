/*
 * Gives a test its own SQLite connections to a database file. Db wraps one handle; Exec, Scalar
 * and NobodyHoldsLock open one for a single call, while ReadLog and AppendLogRows go through
 * wxSQLite and the log's own functions. LockHolder keeps a transaction open on a second thread and
 * shares its release flag with the caller under m_mutex.
 */
#include "db.h"

#include "process.h"

#include "libwxsqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <future>

namespace support {

namespace {
int Flags(Db::Open mode) {
    switch (mode) {
    case Db::Open::Create:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case Db::Open::ReadWrite:
        return SQLITE_OPEN_READWRITE;
    case Db::Open::ReadOnly:
        break;
    }
    return SQLITE_OPEN_READONLY;
}
} // namespace

Db::Db(const std::string& file, Open mode) {
    // SQLite usually hands back a handle even when the open fails; exec() reads the reason from
    // it, and close() must still free it.
    m_ok = sqlite3_open_v2(file.c_str(), &m_db, Flags(mode), nullptr) == SQLITE_OK;
}

Db::~Db() {
    close();
}

void Db::close() {
    // Closing a null handle does nothing, so the destructor may follow an explicit close().
    sqlite3_close(m_db);
    m_db = nullptr;
    m_ok = false;
}

std::string Db::exec(const std::string& sql) {
    if (!m_ok)
        return m_db ? sqlite3_errmsg(m_db) : "cannot open the database";
    char* message = nullptr;
    std::string error;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        error = message ? message : "error";
    // On success message is still null, which sqlite3_free accepts.
    sqlite3_free(message);
    return error;
}

std::string Db::scalar(const std::string& sql) {
    std::string value = "<none>";
    sqlite3_stmt* stmt = nullptr;
    if (m_ok && sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied
        // into value first.
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        value = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    return value;
}

std::string Exec(const std::string& file, const std::string& sql) {
    return Db(file).exec(sql);
}

std::string Scalar(const std::string& file, const std::string& sql) {
    return Db(file, Db::Open::ReadWrite).scalar(sql);
}

bool NobodyHoldsLock(const std::string& file) {
    Db db(file);
    // No busy timeout is set on this connection, so a lock held elsewhere makes the statement fail
    // at once instead of waiting.
    const bool free = db.exec("BEGIN EXCLUSIVE").empty();
    if (free)
        db.exec("ROLLBACK");
    return free;
}

std::vector<LogRow> ReadLog(const std::string& file) {
    std::vector<LogRow> rows;
    wxSQLite db(nullptr);
    if (db.OpenReadOnly(wxString::FromUTF8(file)))
        ReadLogRows(db, &rows);
    return rows;
}

LogRow HandOut(int slot, long long start, long long end, long long granted) {
    LogRow row;
    row.machine = slot;
    row.start = start;
    row.end = end;
    row.granted = granted;
    return row;
}

std::string AppendLogRows(const std::string& file, const std::vector<LogRow>& rows) {
    wxSQLite db(nullptr);
    if (!db.Open(wxString::FromUTF8(file)))
        return "cannot open " + file;
    const LogResult result = WriteLogRows(db, rows);
    if (result.ok())
        return "";
    return "log status " + std::to_string(static_cast<int>(result.status)) + ": " +
           result.sqliteMessage;
}

bool LeaveInterruptedWrite(const std::string& helper, const std::string& file,
                           const std::string& sql) {
    Child writer({helper, "interrupted-write", file, sql});
    std::string line;
    // The kill comes first in the condition below, so the helper is ended even when it never
    // printed "ready".
    const bool ready = writer.readLine(&line, 30000) && line == "ready";
    // Killed, not ended: the transaction is neither committed nor rolled back.
    return writer.kill(SIGKILL) == -2 && ready;
}

LockHolder::LockHolder(const std::string& file, int holdMs, Kind kind) {
    std::promise<bool> locked;
    std::future<bool> isLocked = locked.get_future();
    m_thread = std::thread([this, file, holdMs, kind, &locked] {
        Db db(file);
        // A busy timeout lets the lock wait for a writer that is finishing.
        sqlite3_busy_timeout(db.get(), 5000);
        const bool ok =
            db.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE").empty();
        locked.set_value(ok);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate is checked before sleeping, so a release() that came earlier is not
            // missed, and a spurious wake-up does not end the hold.
            m_cv.wait_for(lock, std::chrono::milliseconds(holdMs), [this] { return m_release; });
        }
        const bool committed = ok && db.exec("COMMIT").empty();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_committed = committed;
    });
    // Blocks until the thread has tried to take the lock; the promise it refers to is a local of
    // this constructor.
    m_locked = isLocked.get();
}

LockHolder::~LockHolder() {
    // Without this, the join in finish() would last for the rest of holdMs.
    release();
    finish();
}

void LockHolder::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_release = true;
    m_cv.notify_all();
}

bool LockHolder::finish() {
    // A second call finds nothing to join and returns the same result.
    if (m_thread.joinable())
        m_thread.join();
    return m_committed;
}

} // namespace support
