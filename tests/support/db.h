// Raw access to a database file on a connection of our own, beside the
// server's: to set a file up, to look at what the server wrote, and to hold a
// lock the way another program would.
#pragma once

#include "usagelog.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace support {

// One connection, closed with the object.
class Db {
public:
    enum class Open { Create, ReadWrite, ReadOnly };
    explicit Db(const std::string& file, Open mode = Open::Create);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool ok() const { return m_ok; }
    sqlite3* get() const { return m_db; }
    // Closes the connection before the object ends.
    void close();
    // Runs `sql` (any number of statements); "" on success, else SQLite's message.
    std::string exec(const std::string& sql);
    // The first column of the first row of a query: "<none>" without a row
    // (or when it cannot be run), "<null>" for NULL.
    std::string scalar(const std::string& sql);

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

// The same on a connection opened for the one call. Exec creates a missing
// file; Scalar does not (a query on a deleted file must not bring it back).
std::string Exec(const std::string& file, const std::string& sql);
std::string Scalar(const std::string& file, const std::string& sql);

// Whether another connection can take an exclusive lock on the file at once,
// i.e. nothing else holds any lock on it.
bool NobodyHoldsLock(const std::string& file);

// Every row of the usage log, oldest first, read by the log's own reader.
// The file is opened so that a journal left by a killed writer is rolled
// back first, as the next server would; a missing file is not created.
std::vector<LogRow> ReadLog(const std::string& file);
// A hand-out as a row of the log: machine = slot.
LogRow HandOut(int slot, long long start, long long end, long long granted);
// Appends hand-outs (machine = slot, start, end, granted) through the log's
// own insert, all in one transaction; "" on success, else what went wrong.
std::string AppendLogRows(const std::string& file, const std::vector<LogRow>& rows);

// Leaves `file` as a writer killed in the middle of a transaction leaves it:
// `helper` (the reliability helper program) runs `sql` in a transaction with
// a cache too small for it, so that the change spills into the file beside
// the journal that undoes it, and is killed there. Whether it got that far.
bool LeaveInterruptedWrite(const std::string& helper, const std::string& file,
                           const std::string& sql);

// Another connection, on a thread of its own, that takes the file's write
// lock (or its exclusive lock, which keeps readers out too) and keeps it for
// `holdMs` or until release(), whichever comes first.
class LockHolder {
public:
    enum class Kind { Write, Exclusive };
    LockHolder(const std::string& file, int holdMs, Kind kind = Kind::Write);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the lock was taken (known once the constructor returns).
    bool locked() const { return m_locked; }
    void release();
    // Waits until the lock is given back; whether its transaction ended cleanly.
    bool finish();

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_release = false;
    bool m_locked = false;
    bool m_committed = false;
};

} // namespace support
