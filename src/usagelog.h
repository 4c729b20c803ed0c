// The usage log: table `log` of the server's database, one row appended per
// hand-out of time. Its five values are addressed by position (the table's
// declaration, column names included, is the set-up's choice): the row
// number, the coded machine number, start and end of the grant (seconds
// since the epoch) and the granted seconds.
//
// Everything here reads and writes through the connection of an open
// wxSQLite and answers with a LogResult, which says what went wrong in
// SQLite's result codes, so that no caller has to read SQLite's messages.
#pragma once

#include "functions.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxSQLite;

// What became of a read or a write of the log.
enum class LogStatus {
    Ok,
    NotOpen,          // the database is not open
    NoTable,          // there is no table named log
    NotFiveColumns,   // the table is not one of five columns with row numbers
    Locked,           // another connection holds a lock for longer than we wait
    NotADatabase,     // the file is not a database, or is damaged
    ReadOnly,         // the file may not be written
    FileGone,         // the file was deleted or moved while open
    InterruptedWrite, // a killed writer's change must be undone, and we may not
    Failed,           // anything else: see the result code
};

struct LogResult {
    LogStatus status = LogStatus::Ok;
    // SQLite's extended result code; 0 where a check of our own failed.
    int code = 0;
    // SQLite's own words on it, for developers only.
    std::string sqliteMessage;

    bool ok() const { return status == LogStatus::Ok; }
};

// The result that an SQLite (extended) result code stands for.
LogResult LogResultOf(int code, const char* sqliteMessage = nullptr);

// One row of the log as read back.
struct LogRow {
    long long id = 0;
    // The machine value as stored (0 when it is not an integer).
    long long code = 0;
    // The slot whose code the machine value equals; -1 for none.
    int machine = -1;
    // The times as stored (as integers whatever was stored; see serverRow).
    long long start = 0;
    long long end = 0;
    long long granted = 0;
    // Whether this is a row as the server writes it: all four values are
    // integers (SQLite's type), the machine exactly one of the eight codes,
    // start and end between EARLIEST_TIME and LATEST_TIME, the granted
    // seconds no more than a hand-out grants either way, and the end the
    // start plus the granted seconds. Only such a row is restored or counted
    // by the report.
    bool serverRow = false;
};

// The usage times of one machine's grant, as its slot keeps them: 0 means
// unset; time runs while remaining > 0.
struct UsageTimes {
    long long start = 0; // seconds since the epoch
    long long end = 0;
    long long used = 0; // seconds
    long long remaining = 0;
};

// The times of a slot whose newest log row is `row`, at `now`. The grant
// still runs when the row is one the server writes, granted more than 0
// seconds and has time left: the smaller of (end - now) and the granted
// seconds, so that a clock that was wrong when the row was written gives no
// one more than the row granted. The grant then ends `left` seconds from
// now and started `granted` seconds before that. Otherwise the slot stays
// cleared.
UsageTimes RestoredTimes(const LogRow& row, long long now);

// Appends one hand-out to the log with bound values: NULL for the row
// number, CodeNum(slot), start, end and the granted seconds.
LogResult WriteLogRow(wxSQLite& db, int slot, long long start, long long end, long long granted);

// Appends hand-outs (machine = slot) as WriteLogRow does, all in one
// transaction: every row or none.
LogResult WriteLogRows(wxSQLite& db, const std::vector<LogRow>& rows);

// Every row of the log, oldest first.
LogResult ReadLogRows(wxSQLite& db, std::vector<LogRow>* rows);

// The newest row of each machine.
struct LatestRows {
    // By slot; none for a machine without a row.
    std::vector<std::optional<LogRow>> rows;
    // Whether an index on the machine column found them (else one scan did).
    bool byIndex = false;
};

// Finds the newest row of every machine, whatever the rows of the other
// machines hold. A row is a machine's by the row rule's own typed test of
// its machine value (an integer equal to the machine's code), so that a
// row the report counts for no machine is no machine's newest either. An index on the machine
// column is made when the log has none, so that a machine that was never used costs no scan of the
// whole log; where it cannot be made, one scan from the newest row back finds them and stops once
// all machines have theirs.
LogResult ReadLatestRows(wxSQLite& db, LatestRows* latest);

// The hand-outs of one machine (or of all) in a range of time.
struct MachineUsage {
    long long handOuts = 0;
    long long grantedSeconds = 0;
    // The time the hand-outs were in use: each from its start until the
    // first of its end, the machine's next hand-out and the moment of the
    // report; never below 0 nor above what it granted.
    long long usedSeconds = 0;
    long long firstStart = 0;
    long long lastStart = 0;

    void Add(const MachineUsage& other);
};

// The log summed up per machine over a range of start times.
struct UsageSums {
    // Machines (slots) with hand-outs in the range.
    std::map<int, MachineUsage> machines;
    // The used seconds of all machines per day of the range
    // (UsageRange::days), each hand-out's on the day on which it started.
    std::vector<long long> usedByDay;
    // Rows that are not rows the server writes (LogRow::serverRow): how
    // many, and the row numbers of the first `listedIds` of them.
    long long rejectedRows = 0;
    std::vector<long long> rejectedIds;
};

// What to sum up: the hand-outs that started on a run of days, and the
// moment up to which a hand-out still running counts as used.
struct UsageRange {
    // The first moment of each day, then the first moment after the last
    // one: at least two, rising.
    std::vector<long long> days;
    long long now = 0;
};

// Sums up the hand-outs that started in the range, one pass at a time: a
// pass reads a bounded number of rows in a read of its own, so that a
// hand-out the server logs meanwhile never waits long for the lock, and a
// window can go on painting between passes. A rejected row counts when its
// start lies in the range or cannot be placed at all. A hand-out's next
// hand-out may lie past the range: the rows after it are read as far as
// needed, and its used time belongs to its own day.
class UsageSummer {
public:
    // About a tenth of a second's read, well inside the server's busy timeout.
    static constexpr long long kRowsPerPass = 32768;

    // The database must stay open while passes remain.
    UsageSummer(wxSQLite& db, const UsageRange& range, size_t listedIds,
                long long rowsPerPass = kRowsPerPass);
    ~UsageSummer();
    UsageSummer(const UsageSummer&) = delete;
    UsageSummer& operator=(const UsageSummer&) = delete;

    // Runs the next pass; false once there is none left, when result() and
    // sums() are final. Rows appended after the first pass are left for the
    // next report.
    bool Step();
    bool done() const;
    // How far the passes have come through the log, 0 to 1.
    double progress() const;
    const LogResult& result() const;
    // The figures so far; complete once done() and result() is ok.
    const UsageSums& sums() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

// All passes of a UsageSummer at once.
LogResult ReadUsageSums(wxSQLite& db, const UsageRange& range, size_t listedIds, UsageSums* sums);

// The same for the start times [begin, end) as one day, up to the clock's
// moment.
LogResult ReadUsageSums(wxSQLite& db, long long begin, long long end, size_t listedIds,
                        UsageSums* sums);
