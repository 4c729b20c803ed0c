// What the usage report's two faces share, the terminal's table and the
// window: local days and their moments, the periods the attendant picks,
// which database file is read, and the figures of a report as texts (the
// table's cells and the CSV). Nothing here prints or shows anything: each
// face words its own messages.
#pragma once

#include "usagelog.h"

#include <string>
#include <vector>

namespace report {

// The slots of the server's list; they are always reported, even when idle.
constexpr int kMachines = MAX_CLIENTS;

// Rows that are not the server's named in a warning; the rest are counted.
constexpr size_t kListedIds = 10;

// The server's database file, in the server's working directory.
extern const char kDatabaseName[];

// ---------------------------------------------------------------------------
// Days and moments. A day is a count of days since 1970-01-01 in the
// proleptic Gregorian calendar; a moment is seconds since the epoch, 64-bit
// throughout so that days up to the year 9999 have their moments.

long long DaysFromCivil(long long year, int month, int day);
// "YYYY-MM-DD".
std::string IsoDate(long long day);
// A calendar date written as YYYY-MM-DD from 1970 to 9999, checked against
// the calendar.
bool ParseDay(const std::string& text, long long* day);
// The local day of a moment.
bool DayOf(long long moment, long long* day);
// The local day of the clock's moment.
bool Today(long long* day);
// The first moment of a local day: its midnight, or where a clock change
// skips midnight, the moment the clocks jump to.
bool FirstMoment(long long day, long long* first);
// Local date and time of a moment, to the minute ("YYYY-MM-DD HH:MM").
std::string LocalMinute(long long moment);
// "HH:MM" of a second count; hours are not wrapped, a negative total keeps
// its sign (the server logs negative grants too).
std::string HoursMinutes(long long seconds);

// The days from `from` to `to`, both included.
struct DayRange {
    long long from = 0;
    long long to = 0;

    long long count() const { return to - from + 1; }
};

// The periods the window offers beside a range of the attendant's own.
enum class Period { Today, Yesterday, ThisMonth, LastMonth };

// The days of a period, seen from the day `today`: this month and last
// month are whole calendar months (this one also past today).
DayRange PeriodDays(Period period, long long today);

// The first day of each month that the range touches (the first one being
// the range's first day) and the day after the range: the bounds of a
// chart by month.
std::vector<long long> MonthBounds(const DayRange& range);

// The first moment of each of `bounds` (days, rising). False, with the day
// in `badDay`, when the local time of a day cannot be worked out.
bool MomentsOf(const std::vector<long long>& bounds, std::vector<long long>* moments,
               long long* badDay);

// ---------------------------------------------------------------------------
// The database file

// The database that the menu entry's launcher gives the server:
// $XDG_DATA_HOME/tavlo (an absolute one), else ~/.local/share/tavlo; empty
// when neither is an absolute path.
std::string AttendantDatabase();

// Which file a report reads when none is given: the working directory's,
// as the server has it there; where there is none, the attendant's.
struct DefaultDatabase {
    // The file to read; empty when neither exists.
    std::string path;
    // Whether it is the attendant's (the user is told which file it is).
    bool attendants = false;
    // The attendant's place, looked at when the working directory has none.
    std::string attendantPath;
};
DefaultDatabase ChooseDatabase();

// Why a path cannot be a database file to read.
enum class FileProblem { None, Missing, Directory, NotRegular };
FileProblem CheckDatabaseFile(const std::string& path);

// ---------------------------------------------------------------------------
// The figures

// One line of the report: a machine's (label "0" to "7") or the total.
struct Line {
    std::string label;
    MachineUsage usage;
};

// A line per machine, then the total (labelled `totalLabel`).
std::vector<Line> Lines(const UsageSums& sums, const std::string& totalLabel);

// The cells of a line as the table shows them: machine, hand-outs, granted,
// used, first start, last start; `none` stands for the times of a line
// without hand-outs.
std::vector<std::string> Cells(const Line& line, const char* none);

// Writes `text` to a new or emptied file; 0, or the errno of what failed.
int WriteTextFile(const std::string& path, const std::string& text);

// The report as comma-separated values for a spreadsheet: a header line,
// then the lines; the column names are English in every language, and the
// used time, added later, comes last.
std::string Csv(const UsageSums& sums);

} // namespace report
