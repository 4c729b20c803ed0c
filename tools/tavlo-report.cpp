// tavlo-report: the attendant's view of the usage log. Reads the log table
// of a server's database file and prints per machine how many hand-outs it
// had in a range of days (local time), how much time they granted together
// and when the first and the last of them started.
//
// The file's rows are only read; the connection is closed
// before anything is printed, so the report holds no lock on the file while
// the server goes on writing to it. A write that a crash left half done is
// undone first, as SQLite does on any connection that may write. Texts are
// in Hungarian when the user's language is Hungarian (gettext, domain
// "tavlo-report"); the CSV's column names stay English for the spreadsheets
// that read them.

#include "functions.h"
#include "libwxsqlite.h"
#include "usagelog.h"

#include <wx/init.h>
#include <wx/string.h>

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#ifndef TAVLO_LOCALE_REL
#error "TAVLO_LOCALE_REL: the message catalogs' directory relative to the program's"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

// The slots of the server's list; they are always reported, even when idle.
constexpr int kMachines = LOG_MACHINES;

// Rejected rows named in the warning; the rest are only counted.
constexpr size_t kListedIds = 10;

const char kDomain[] = "tavlo-report";

// ---------------------------------------------------------------------------
// Messages

// The translation of a message (the message itself in English).
__attribute__((format_arg(1))) const char* Tr(const char* message) {
    return dgettext(kDomain, message);
}

// The translation of a message about `n` things, in the right plural form.
__attribute__((format_arg(1))) __attribute__((format_arg(2))) const char*
TrN(const char* singular, const char* plural, unsigned long n) {
    return dngettext(kDomain, singular, plural, n);
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

bool IsCLocale(const char* name) {
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// The languages the user asks for, as gettext takes them: LANGUAGE, else the
// locale of messages (LC_ALL, then LC_MESSAGES, then LANG). A locale set to
// "C" or "POSIX" asks for the program's own texts whatever LANGUAGE says, as
// in every GNU program; an unset one leaves LANGUAGE in charge.
std::string WantedLanguages() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (locale && IsCLocale(locale))
        return std::string();
    const char* language = std::getenv("LANGUAGE");
    if (language && *language)
        return language;
    return locale ? locale : "";
}

// Where the catalogs are: beside the program, at the same relative place in
// the build tree as in the installed tree; empty when the program's own
// place is unknown (gettext's default place is used then).
std::string LocaleDir() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<size_t>(length) >= self.size())
        return std::string();
    self.resize(static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + TAVLO_LOCALE_REL;
}

// Messages in the user's language. The catalogs are chosen by the language
// names alone: the locale of messages becomes one that every system has, so
// no Hungarian locale needs to be installed for Hungarian texts, and numbers
// and dates keep the C locale's formats. The texts come out as UTF-8, like
// the rest of the output.
void SetUpMessages() {
    const std::string languages = WantedLanguages();
    if (languages.empty())
        return;
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8"))
        return;
    if (::setenv("LANGUAGE", languages.c_str(), 1) != 0)
        return;
    const std::string dir = LocaleDir();
    if (!dir.empty())
        bindtextdomain(kDomain, dir.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "tavlo-report: %s\n", what.c_str());
    return kExitError;
}

// ---------------------------------------------------------------------------
// Days and moments. A day is a count of days since 1970-01-01 in the
// proleptic Gregorian calendar; a moment is seconds since the epoch, 64-bit
// throughout so that days up to the year 9999 have their moments.

constexpr long long kSecondsPerDay = 86400;

long long DaysFromCivil(long long year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::string IsoDate(long long days) {
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2);
    return Format("%04lld-%02lld-%02lld", year, month, day);
}

// The local date and time of a moment.
bool Local(long long moment, std::tm* local) {
    const time_t t = static_cast<time_t>(moment);
    return static_cast<long long>(t) == moment && localtime_r(&t, local) != nullptr;
}

// How far local time is ahead of UTC at a moment, in seconds.
bool LocalOffset(long long moment, long long* offset) {
    std::tm local{};
    if (!Local(moment, &local))
        return false;
    const long long wall =
        DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * kSecondsPerDay +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    *offset = wall - moment;
    return true;
}

// The first moment of a local day: its midnight, or where a clock change
// skips midnight, the moment the clocks jump to. Local time is followed
// hour by hour from well before the day (no zone is more than a day away
// from UTC), and an hour in which the offset changes is split at the change;
// no zone changes its offset twice within an hour. In each stretch of one
// offset the wall clock runs evenly, so the day starts in the first stretch
// that reaches its midnight.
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
            return true;
        }
        // ... skipped by the change,
        if (change + nextOffset >= midnight) {
            *first = change;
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

// Local date and time of a moment, to the minute.
std::string LocalMinute(long long moment) {
    std::tm local{};
    if (!Local(moment, &local))
        return "?";
    return Format("%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
}

bool Today(long long* day) {
    const time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local))
        return false;
    *day = DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
    return true;
}

// A calendar date written as YYYY-MM-DD, checked against the calendar.
bool ParseDay(const std::string& text, long long* day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int year = std::atoi(text.substr(0, 4).c_str());
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int dayOfMonth = std::atoi(text.substr(8, 2).c_str());
    if (year < 1970 || month < 1 || month > 12 || dayOfMonth < 1)
        return false;
    *day = DaysFromCivil(year, month, dayOfMonth);
    // A day past the month's end comes back as another date.
    return IsoDate(*day) == text;
}

// ---------------------------------------------------------------------------
// The command line and the report

// The server's database file, in the server's working directory.
const char kDatabaseName[] = "tavlosettings.db";

struct Options {
    // Empty: the working directory's, else the attendant's (AttendantDatabase).
    std::string database;
    long long from = 0;
    long long to = 0;
    bool csv = false;
    bool help = false;
};

// Reads the command line; false with `error` set when it cannot be used.
bool ParseArguments(int argc, char** argv, Options* opt, std::string* error) {
    bool haveDatabase = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            opt->help = true;
            return true;
        }
        if (arg == "--csv") {
            opt->csv = true;
            continue;
        }
        if (arg.rfind("--from", 0) == 0 || arg.rfind("--to", 0) == 0) {
            const bool isFrom = arg.rfind("--from", 0) == 0;
            const std::string name = isFrom ? "--from" : "--to";
            std::string value;
            if (arg == name) {
                if (i + 1 >= argc) {
                    *error = Format(Tr("%s needs a date (YYYY-MM-DD)"), name.c_str());
                    return false;
                }
                value = argv[++i];
            } else if (arg.compare(0, name.size() + 1, name + "=") == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                *error = Format(Tr("unknown option '%s' (see --help)"), arg.c_str());
                return false;
            }
            if (!ParseDay(value, isFrom ? &opt->from : &opt->to)) {
                *error = Format(Tr("bad date '%1$s' for %2$s: give a day as YYYY-MM-DD, "
                                   "e.g. 2026-12-01"),
                                value.c_str(), name.c_str());
                return false;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            *error = Format(Tr("unknown option '%s' (see --help)"), arg.c_str());
            return false;
        }
        if (haveDatabase) {
            *error = Tr("only one database file can be given (see --help)");
            return false;
        }
        opt->database = arg;
        haveDatabase = true;
    }
    if (opt->from > opt->to) {
        *error = Format(Tr("the range starts after it ends (--from %s, --to %s)"),
                        IsoDate(opt->from).c_str(), IsoDate(opt->to).c_str());
        return false;
    }
    return true;
}

// "HH:MM" of a second count; hours are not wrapped, a negative total keeps
// its sign (the server logs negative grants too).
std::string HoursMinutes(long long seconds) {
    const bool negative = seconds < 0;
    const long long minutes = (negative ? -seconds : seconds) / 60;
    return Format("%s%02lld:%02lld", negative ? "-" : "", minutes / 60, minutes % 60);
}

// Characters on the screen of a UTF-8 text (every text here is one column
// per character).
size_t Width(const std::string& text) {
    size_t width = 0;
    for (const char c : text)
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

std::string Pad(const std::string& text, size_t width, bool right) {
    const std::string fill(width > Width(text) ? width - Width(text) : 0, ' ');
    return right ? fill + text : text + fill;
}

void PrintTable(const Options& opt, const UsageSums& sums) {
    // One line per slot, then the totals; times are "-" (empty in CSV) for a
    // line without hand-outs.
    std::vector<std::vector<std::string>> lines;
    MachineUsage total;
    auto add = [&](const std::string& label, const MachineUsage& usage) {
        const bool any = usage.handOuts > 0;
        const char* none = opt.csv ? "" : "-";
        lines.push_back({label, std::to_string(usage.handOuts), HoursMinutes(usage.grantedSeconds),
                         any ? LocalMinute(usage.firstStart) : none,
                         any ? LocalMinute(usage.lastStart) : none});
    };
    for (int machine = 0; machine < kMachines; ++machine) {
        const auto found = sums.machines.find(machine);
        const MachineUsage usage = found == sums.machines.end() ? MachineUsage() : found->second;
        add(std::to_string(machine), usage);
        total.Add(usage);
    }
    add(opt.csv ? "total" : Tr("Total"), total);

    if (opt.csv) {
        std::printf("machine,hand_outs,granted,first_start,last_start\n");
        for (const auto& line : lines)
            std::printf("%s,%s,%s,%s,%s\n", line[0].c_str(), line[1].c_str(), line[2].c_str(),
                        line[3].c_str(), line[4].c_str());
        return;
    }

    const std::string from = IsoDate(opt.from), to = IsoDate(opt.to);
    if (opt.from == opt.to)
        std::printf(Tr("Usage log of %s on %s (local time)\n\n"), opt.database.c_str(),
                    from.c_str());
    else
        std::printf(Tr("Usage log of %s from %s to %s (local time)\n\n"), opt.database.c_str(),
                    from.c_str(), to.c_str());
    // Columns as wide as their heading and values, at least as wide as the
    // English table has always been; two blanks keep the headings of the
    // right-aligned columns apart.
    lines.insert(lines.begin(), {Tr("Machine"), Tr("Hand-outs"), Tr("Granted"), Tr("First start"),
                                 Tr("Last start")});
    size_t widths[4] = {8, 9, 7, 16};
    for (const auto& line : lines)
        for (size_t column = 0; column < 4; ++column)
            widths[column] = std::max(widths[column], Width(line[column]));
    for (const auto& line : lines)
        std::printf("%s %s  %s  %s  %s\n", Pad(line[0], widths[0], false).c_str(),
                    Pad(line[1], widths[1], true).c_str(), Pad(line[2], widths[2], true).c_str(),
                    Pad(line[3], widths[3], false).c_str(), line[4].c_str());
}

// One line on standard error for the rows left out.
void WarnRejected(const UsageSums& sums) {
    std::string ids;
    for (const long long id : sums.rejectedIds)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    if (sums.rejectedRows > static_cast<long long>(sums.rejectedIds.size()))
        ids += ", …";
    std::fprintf(stderr, "tavlo-report: %s\n",
                 Format(TrN("warning: %1$lld row of the usage log holds values that the server "
                            "does not write; it is left out of the figures (row id %2$s)",
                            "warning: %1$lld rows of the usage log hold values that the server "
                            "does not write; they are left out of the figures (row ids %2$s)",
                            static_cast<unsigned long>(sums.rejectedRows)),
                        sums.rejectedRows, ids.c_str())
                     .c_str());
}

// Why the usage log of file `name` cannot be read, from the log's result.
std::string WhyUnreadable(const char* name, const LogResult& result) {
    switch (result.status) {
    case LogStatus::NoTable:
        return Format(Tr("%s: has no usage log (no table named log)"), name);
    case LogStatus::NotFiveColumns:
        return Format(Tr("%s: the usage log does not have the five columns that the server writes"),
                      name);
    case LogStatus::Locked:
        return Format(Tr("%s: another program keeps the usage log locked; try again in a moment"),
                      name);
    case LogStatus::NotADatabase:
        return Format(Tr("%s: is not a database, or it is damaged"), name);
    case LogStatus::InterruptedWrite:
        return Format(Tr("%s: a write to the file was interrupted and must be undone first, which "
                         "needs write access to the file and its folder: start the server once, or "
                         "run the report as the file's owner"),
                      name);
    case LogStatus::Ok:
    case LogStatus::NotOpen:
    case LogStatus::ReadOnly:
    case LogStatus::FileGone:
    case LogStatus::Failed:
        break;
    }
    return Format(Tr("%1$s: cannot read the usage log (SQLite error %2$d: %3$s)"), name,
                  result.code, result.sqliteMessage.c_str());
}

// The database that the menu entry's launcher gives the server:
// $XDG_DATA_HOME/tavlo (an absolute one), else ~/.local/share/tavlo.
std::string AttendantDatabase() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/tavlo/" + kDatabaseName;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/tavlo/" + kDatabaseName;
    return std::string();
}

// The file to read when none is given: the working directory's, as the
// server has it there; where there is none, the attendant's, and the user
// is told which one it is.
bool ChooseDatabase(Options* opt) {
    struct stat info {};
    if (!opt->database.empty())
        return true;
    opt->database = kDatabaseName;
    if (::lstat(kDatabaseName, &info) == 0)
        return true;
    const std::string attendant = AttendantDatabase();
    if (attendant.empty() || ::stat(attendant.c_str(), &info) != 0) {
        Fail(attendant.empty()
                 ? Format(Tr("%s: no such file here; run the report in the server's working "
                             "directory, or give the database file"),
                          kDatabaseName)
                 : Format(Tr("%1$s: no such file here, nor %2$s; run the report in the server's "
                             "working directory, or give the database file"),
                          kDatabaseName, attendant.c_str()));
        return false;
    }
    opt->database = attendant;
    std::fprintf(
        stderr, "tavlo-report: %s\n",
        Format(Tr("no %1$s in this directory: reading %2$s"), kDatabaseName, attendant.c_str())
            .c_str());
    return true;
}

int Report(Options opt) {
    if (!ChooseDatabase(&opt))
        return kExitError;
    const char* const name = opt.database.c_str();
    struct stat info {};
    if (::stat(name, &info) != 0)
        return Fail(Format(Tr("%s: no such file"), name));
    if (S_ISDIR(info.st_mode))
        return Fail(Format(Tr("%s: is a directory, not a database file"), name));
    // SQLite would wait for ever on a named pipe.
    if (!S_ISREG(info.st_mode))
        return Fail(Format(Tr("%s: is not a regular file"), name));

    // The range's first moment and the first moment after it.
    long long begin = 0, end = 0;
    if (!FirstMoment(opt.from, &begin))
        return Fail(Format(Tr("%s: the local time of this day cannot be worked out"),
                           IsoDate(opt.from).c_str()));
    if (!FirstMoment(opt.to + 1, &end))
        return Fail(Format(Tr("%s: the local time of this day cannot be worked out"),
                           IsoDate(opt.to + 1).c_str()));

    wxSQLite db(nullptr);
    const wxString file = wxString::FromUTF8(opt.database);
    if (file.empty() || !db.OpenReadOnly(file))
        return Fail(Format(Tr("%s: cannot be opened for reading"), name));

    UsageSums sums;
    const LogResult read = ReadUsageSums(db, begin, end, kListedIds, &sums);
    db.Close();
    if (!read.ok())
        return Fail(WhyUnreadable(name, read));
    PrintTable(opt, sums);
    if (std::fflush(stdout) != 0)
        return Fail(Tr("cannot write the report"));
    if (sums.rejectedRows > 0)
        WarnRejected(sums);
    return kExitOk;
}

int Usage() {
    std::fputs(
        Tr("Usage: tavlo-report [--from DATE] [--to DATE] [--csv] [DATABASE]\n"
           "       tavlo-report --help\n"
           "\n"
           "Prints the usage log of a Tavlo server: for every machine (the ID column of\n"
           "the server's window) the number of hand-outs of time in a range of days, the\n"
           "time they granted together (hours:minutes) and the start of the first and of\n"
           "the last of them, then the totals. Days are taken in local time; a hand-out\n"
           "belongs to the day on which it started.\n"
           "\n"
           "  DATABASE      the server's database file (default: tavlosettings.db in the\n"
           "                current directory, or where there is none, the attendant's\n"
           "                ~/.local/share/tavlo/tavlosettings.db); its rows are only\n"
           "                read, never changed\n"
           "  --from DATE   first day of the range, as YYYY-MM-DD (default: today)\n"
           "  --to DATE     last day of the range, as YYYY-MM-DD (default: today)\n"
           "  --csv         write the same table as comma-separated values (UTF-8, a\n"
           "                header line first) for a spreadsheet; its column names are\n"
           "                English in every language\n"
           "  --help        show this text and exit\n"
           "\n"
           "Options take their value as the next argument or after '=' (--from=2026-12-01).\n"
           "Rows of the log with values that the server does not write are left out of\n"
           "the figures and counted in a warning on standard error.\n"
           "\n"
           "Exit status:\n"
           "  0    the report was printed\n"
           "  2    bad command line or date, missing file, or a file without a usage log\n"),
        stdout);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    tzset();
    SetUpMessages();
    // Only the messages follow the user's language: numbers and times keep
    // their formats, whatever the toolkit sets up.
    wxInitializer init(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    if (!init.IsOk())
        return Fail(Tr("cannot initialise the toolkit"));

    Options opt;
    if (!Today(&opt.from))
        return Fail(Tr("cannot read the clock"));
    opt.to = opt.from;
    std::string error;
    if (!ParseArguments(argc, argv, &opt, &error))
        return Fail(error);
    if (opt.help)
        return Usage();
    return Report(opt);
}
