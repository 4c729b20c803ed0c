// What the terminal's report and the report window share: local days and
// their moments, the periods, the database file and the figures as texts.
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace report {

// Converts between calendar days, local time and moments, and lays usage sums out as text. A day
// here is a count of calendar days from 1970-01-01, while a moment is in seconds of Unix time, and
// the process's time zone links the two. A report's span goes from PeriodDays through MonthBounds
// to MomentsOf, which turns day bounds into moments. Lines then adds a total to the per-machine
// sums, and Cells and Csv turn those lines into text. The remaining functions choose and check the
// database file and write text out.
const char kDatabaseName[] = "tavlosettings.db";

namespace {

constexpr long long kSecondsPerDay = 86400;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    // Longer results are cut to 63 characters, so use this only for short texts such as dates and
    // durations.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The local date and time of a moment.
bool Local(long long moment, std::tm* local) {
    const time_t t = static_cast<time_t>(moment);
    // Comparing after the cast rejects a moment that a narrower time_t can't hold.
    return static_cast<long long>(t) == moment && localtime_r(&t, local) != nullptr;
}

// How far local time is ahead of UTC at a moment, in seconds.
bool LocalOffset(long long moment, long long* offset) {
    std::tm local{};
    if (!Local(moment, &local))
        return false;
    // The local reading is counted as if it were UTC, so the difference is the offset. One hour
    // ahead of UTC, moment 0 reads 01:00, giving 3600 - 0 = 3600.
    const long long wall =
        DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * kSecondsPerDay +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    *offset = wall - moment;
    return true;
}

// Year, month (1 to 12) and day of month of a day.
void Civil(long long days, long long* year, int* month, int* day) {
    // Years are counted from 1 March, which puts the leap day last. The shift makes 0000-03-01 day
    // zero: DaysFromCivil(0, 3, 1) is -719468.
    const long long z = days + 719468;
    // Division truncates towards zero, so negative values are moved down first: z = -1 gives era
    // -1 and dayOfEra 146096, not a negative day.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March = 0. Day 0 has dayOfYear 306, so mp = 1532 / 153 = 10, which is
    // January; the day is 306 - 306 + 1 = 1, and January and February belong to the next civil
    // year.
    const long long mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

} // namespace

// The inverse of Civil. The month must be 1 to 12, but a day past the month's end simply runs on
// into the next month, which ParseDay relies on.
long long DaysFromCivil(long long year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    // Five months from March on have 153 days, and the rounding spreads the 31s and 30s. For 1 May
    // the month index is 2: (306 + 2) / 5 = 61 = 31 + 30.
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::string IsoDate(long long days) {
    long long year = 0;
    int month = 0, day = 0;
    Civil(days, &year, &month, &day);
    return Format("%04lld-%02d-%02d", year, month, day);
}

bool ParseDay(const std::string& text, long long* day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // Checked before atoi, which would also take signs and leading spaces.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int year = std::atoi(text.substr(0, 4).c_str());
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int dayOfMonth = std::atoi(text.substr(8, 2).c_str());
    // The upper limit of the day is left to the round trip below: 2023-02-31 comes back as
    // 2023-03-03 and is refused, though `*day` has been written by then.
    if (year < 1970 || month < 1 || month > 12 || dayOfMonth < 1)
        return false;
    *day = DaysFromCivil(year, month, dayOfMonth);
    // A day past the month's end comes back as another date.
    return IsoDate(*day) == text;
}

// Goes through the local date, as dividing the moment would give the UTC day: 82800 is still day 0
// in UTC, but already day 1 one hour ahead of it.
bool DayOf(long long moment, long long* day) {
    std::tm local{};
    if (!Local(moment, &local))
        return false;
    *day = DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
    return true;
}

bool Today(long long* day) {
    const time_t now = std::time(nullptr);
    return now != static_cast<time_t>(-1) && DayOf(now, day);
}

// Local time is followed hour by hour from well before the day (no zone is
// more than a day away from UTC), and an hour in which the offset changes
// is split at the change; no zone changes its offset twice within an hour.
// In each stretch of one offset the wall clock runs evenly, so the day
// starts in the first stretch that reaches its midnight.
bool FirstMoment(long long day, long long* first) {
    constexpr long long kHour = 3600;
    const long long midnight = day * kSecondsPerDay; // as a wall-clock reading
    long long from = midnight - 30 * kHour;
    long long offset = 0;
    if (!LocalOffset(from, &offset))
        return false;
    for (; from < midnight + 30 * kHour; from += kHour) {
        const long long to = from + kHour;
        long long nextOffset = 0;
        if (!LocalOffset(to, &nextOffset))
            return false;
        // The change, if any, at the first moment of the hour with the new
        // offset.
        long long change = to;
        // Bisection keeps the old offset at `before` and the new one at `change` until they are
        // one second apart, in at most 12 steps for an hour.
        if (nextOffset != offset) {
            long long before = from;
            while (change - before > 1) {
                const long long middle = before + (change - before) / 2;
                long long middleOffset = 0;
                if (!LocalOffset(middle, &middleOffset))
                    return false;
                (middleOffset == offset ? before : change) = middle;
            }
        }
        // Midnight reached in the stretch before the change,
        if (midnight - offset >= from && midnight - offset < change) {
            *first = midnight - offset;
            // The search runs forward, so if the clock is set back and midnight comes twice, the
            // earlier one is taken.
            return true;
        }
        // ... skipped by the change,
        if (change + nextOffset >= midnight) {
            *first = change;
            // With no change in this hour `change` equals `to`, so a midnight exactly at the
            // hour's end is also found here. A day that the zone skipped altogether gets the same
            // moment as the day after it.
            return true;
        }
        // ... or reached in the rest of the hour.
        if (midnight - nextOffset >= change && midnight - nextOffset < to) {
            *first = midnight - nextOffset;
            return true;
        }
        offset = nextOffset;
    }
    return false;
}

std::string LocalMinute(long long moment) {
    std::tm local{};
    if (!Local(moment, &local))
        return "?";
    return Format("%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
}

// Seconds are dropped, not rounded, and hours don't wrap at 24: 90000 gives 25:00.
std::string HoursMinutes(long long seconds) {
    const bool negative = seconds < 0;
    const long long minutes = (negative ? -seconds : seconds) / 60;
    return Format("%s%02lld:%02lld", negative ? "-" : "", minutes / 60, minutes % 60);
}

DayRange PeriodDays(Period period, long long today) {
    long long year = 0;
    int month = 0, day = 0;
    Civil(today, &year, &month, &day);
    const long long thisMonth = DaysFromCivil(year, month, 1);
    // The day before the next month's first is this month's last, so no month lengths are needed.
    const long long nextMonth =
        month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, month + 1, 1);
    switch (period) {
    case Period::Today:
        return {today, today};
    case Period::Yesterday:
        return {today - 1, today - 1};
    case Period::ThisMonth:
        return {thisMonth, nextMonth - 1};
    case Period::LastMonth:
        return {month == 1 ? DaysFromCivil(year - 1, 12, 1) : DaysFromCivil(year, month - 1, 1),
                thisMonth - 1};
    }
    return {today, today};
}

// Neighbouring bounds enclose one stretch, the later bound excluded. 2024-01-15 to 2024-03-10
// gives 01-15, 02-01, 03-01 and 03-11.
std::vector<long long> MonthBounds(const DayRange& range) {
    std::vector<long long> bounds = {range.from};
    long long year = 0;
    int month = 0, day = 0;
    Civil(range.from, &year, &month, &day);
    for (;;) {
        // Stepping on before the first push keeps a range that starts on the 1st from getting that
        // day twice.
        if (++month > 12) {
            month = 1;
            ++year;
        }
        const long long first = DaysFromCivil(year, month, 1);
        if (first > range.to)
            break;
        bounds.push_back(first);
    }
    bounds.push_back(range.to + 1);
    return bounds;
}

bool MomentsOf(const std::vector<long long>& bounds, std::vector<long long>* moments,
               long long* badDay) {
    moments->clear();
    moments->reserve(bounds.size());
    for (const long long day : bounds) {
        long long first = 0;
        // On failure `moments` keeps the bounds converted so far, and `badDay` names the one that
        // has no moment.
        if (!FirstMoment(day, &first)) {
            *badDay = day;
            return false;
        }
        moments->push_back(first);
    }
    return true;
}

std::string AttendantDatabase() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative path is passed over, as the XDG base directory rules ask.
    if (data && data[0] == '/')
        return std::string(data) + "/tavlo/" + kDatabaseName;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/tavlo/" + kDatabaseName;
    return std::string();
}

DefaultDatabase ChooseDatabase() {
    DefaultDatabase choice;
    struct stat info {};
    // lstat doesn't follow links, so even a dangling link in the working directory is chosen here
    // instead of falling through to the attendant's file.
    if (::lstat(kDatabaseName, &info) == 0) {
        choice.path = kDatabaseName;
        return choice;
    }
    // Stays set even if no file is there, so the caller can tell which place was tried.
    choice.attendantPath = AttendantDatabase();
    if (!choice.attendantPath.empty() && ::stat(choice.attendantPath.c_str(), &info) == 0) {
        choice.path = choice.attendantPath;
        choice.attendants = true;
    }
    return choice;
}

FileProblem CheckDatabaseFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return FileProblem::Missing;
    // Must come before the regular-file test, which would report a directory as NotRegular.
    if (S_ISDIR(info.st_mode))
        return FileProblem::Directory;
    // SQLite would wait for ever on a named pipe.
    if (!S_ISREG(info.st_mode))
        return FileProblem::NotRegular;
    return FileProblem::None;
}

std::vector<Line> Lines(const UsageSums& sums, const std::string& totalLabel) {
    std::vector<Line> lines;
    MachineUsage total;
    // Machines without usage get a line of zeros too, and the total adds up exactly the lines
    // listed.
    for (int machine = 0; machine < kMachines; ++machine) {
        const auto found = sums.machines.find(machine);
        const MachineUsage usage = found == sums.machines.end() ? MachineUsage() : found->second;
        lines.push_back({std::to_string(machine), usage});
        total.Add(usage);
    }
    lines.push_back({totalLabel, total});
    return lines;
}

std::vector<std::string> Cells(const Line& line, const char* none) {
    const MachineUsage& usage = line.usage;
    const bool any = usage.handOuts > 0;
    // Csv picks these cells by index, so a change of order here must be followed there.
    return {line.label,
            std::to_string(usage.handOuts),
            HoursMinutes(usage.grantedSeconds),
            HoursMinutes(usage.usedSeconds),
            any ? LocalMinute(usage.firstStart) : none,
            any ? LocalMinute(usage.lastStart) : none};
}

int WriteTextFile(const std::string& path, const std::string& text) {
    // O_TRUNC empties an existing file at once, so a write that fails later leaves a partial file,
    // not the old contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close can change it. A write of 0 bytes sets no errno, so EIO
            // keeps it from being returned as 0, which means success.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return error;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close.
    return ::close(fd) == 0 ? 0 : errno;
}

std::string Csv(const UsageSums& sums) {
    std::string csv = "machine,hand_outs,granted,first_start,last_start,used\n";
    for (const Line& line : Lines(sums, "total")) {
        const std::vector<std::string> c = Cells(line, "");
        // The used time is cell 3 but the last CSV column, matching the header. No cell holds a
        // comma or quote, so none is quoted.
        csv += c[0] + "," + c[1] + "," + c[2] + "," + c[4] + "," + c[5] + "," + c[3] + "\n";
    }
    return csv;
}

} // namespace report
