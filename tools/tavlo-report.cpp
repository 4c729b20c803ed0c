// tavlo-report: the attendant's view of the usage log. Reads the log table
// of a server's database file, read-only, and prints per machine how many
// hand-outs it had in a range of days (local time), how much time they
// granted together and when the first and the last of them started.
//
// The file is opened without write access and read with one query; the
// connection is closed before anything is printed, so the report holds no
// lock on the file while the server goes on writing to it.

#include "functions.h"
#include "libwxsqlite.h"

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/string.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

// The slots of the server's list; they are always reported, even when idle.
constexpr int kMachines = 8;

const char kUsage[] =
    "Usage: tavlo-report [--from DATE] [--to DATE] [--csv] [DATABASE]\n"
    "       tavlo-report --help\n"
    "\n"
    "Prints the usage log of a Tavlo server: for every machine (the ID column of\n"
    "the server's window) the number of hand-outs of time in a range of days, the\n"
    "time they granted together (hours:minutes) and the start of the first and of\n"
    "the last of them, then the totals. Days are taken in local time; a hand-out\n"
    "belongs to the day on which it started.\n"
    "\n"
    "  DATABASE      the server's database file (default: tavlosettings.db in the\n"
    "                current directory); it is only read, never written\n"
    "  --from DATE   first day of the range, as YYYY-MM-DD (default: today)\n"
    "  --to DATE     last day of the range, as YYYY-MM-DD (default: today)\n"
    "  --csv         write the same table as comma-separated values (UTF-8, a\n"
    "                header line first) for a spreadsheet\n"
    "  --help        show this text and exit\n"
    "\n"
    "Options take their value as the next argument or after '=' (--from=2026-12-01).\n"
    "\n"
    "Exit status:\n"
    "  0    the report was printed\n"
    "  2    bad command line or date, missing file, or a file without a usage log\n";

struct Options {
    wxString database = "tavlosettings.db";
    wxDateTime from = wxDateTime::Today();
    wxDateTime to = wxDateTime::Today();
    bool csv = false;
    bool help = false;
};

// One machine's line of the report (also the totals line).
struct Summary {
    long handOuts = 0;
    long long grantedSeconds = 0;
    long long firstStart = 0;
    long long lastStart = 0;

    // Adds the figures of `count` hand-outs.
    void Add(long count, long long granted, long long first, long long last) {
        if (count <= 0)
            return;
        if (handOuts == 0 || first < firstStart)
            firstStart = first;
        if (handOuts == 0 || last > lastStart)
            lastStart = last;
        handOuts += count;
        grantedSeconds += granted;
    }
};

int Fail(const wxString& what) {
    std::fprintf(stderr, "tavlo-report: %s\n", static_cast<const char*>(what.utf8_str()));
    return kExitError;
}

// A calendar date written as YYYY-MM-DD, checked against the calendar.
bool ParseDay(const std::string& text, wxDateTime* day) {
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
    const auto wxMonth = static_cast<wxDateTime::Month>(month - 1);
    if (dayOfMonth > wxDateTime::GetNumberOfDays(wxMonth, year))
        return false;
    day->Set(static_cast<wxDateTime::wxDateTime_t>(dayOfMonth), wxMonth, year);
    return day->IsValid();
}

// Reads the command line; false with `error` set when it cannot be used.
bool ParseArguments(int argc, char** argv, Options* opt, wxString* error) {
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
                    *error = wxString::Format("%s needs a date (YYYY-MM-DD)", name);
                    return false;
                }
                value = argv[++i];
            } else if (arg.compare(0, name.size() + 1, name + "=") == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                *error = wxString::FromUTF8("unknown option '" + arg + "' (see --help)");
                return false;
            }
            if (!ParseDay(value, isFrom ? &opt->from : &opt->to)) {
                *error = wxString::FromUTF8("bad date '" + value + "' for " + name +
                                            ": give a day as YYYY-MM-DD, e.g. 2026-12-01");
                return false;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            *error = wxString::FromUTF8("unknown option '" + arg + "' (see --help)");
            return false;
        }
        if (haveDatabase) {
            *error = "only one database file can be given (see --help)";
            return false;
        }
        opt->database = wxString::FromUTF8(arg);
        haveDatabase = true;
    }
    if (opt->from.IsLaterThan(opt->to)) {
        *error = wxString::Format("the range starts after it ends (--from %s, --to %s)",
                                  opt->from.FormatISODate(), opt->to.FormatISODate());
        return false;
    }
    return true;
}

// "HH:MM" of a second count; hours are not wrapped, a negative total keeps
// its sign (the server logs negative grants too).
std::string HoursMinutes(long long seconds) {
    const bool negative = seconds < 0;
    const long long minutes = (negative ? -seconds : seconds) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld", negative ? "-" : "", minutes / 60,
                  minutes % 60);
    return text;
}

// Local date and time of a moment, to the minute.
std::string LocalMinute(long long seconds) {
    const wxDateTime moment(static_cast<time_t>(seconds));
    return std::string(moment.Format("%Y-%m-%d %H:%M").utf8_str());
}

void PrintTable(const Options& opt, const std::map<int, Summary>& machines, const Summary& total) {
    // The CSV has the same columns, with empty times where the table has "-".
    const char* const lineFormat = opt.csv ? "%s,%ld,%s,%s,%s\n" : "%-8s %9ld %8s  %-16s  %s\n";
    const char* const noTime = opt.csv ? "" : "-";
    if (opt.csv) {
        std::printf("machine,hand_outs,granted,first_start,last_start\n");
    } else {
        const std::string from(opt.from.FormatISODate().utf8_str());
        const std::string to(opt.to.FormatISODate().utf8_str());
        const std::string range = from == to ? "on " + from : "from " + from + " to " + to;
        std::printf("Usage log of %s %s (local time)\n\n",
                    static_cast<const char*>(opt.database.utf8_str()), range.c_str());
        std::printf("%-8s %9s %8s  %-16s  %s\n", "Machine", "Hand-outs", "Granted", "First start",
                    "Last start");
    }

    auto line = [&](const std::string& label, const Summary& s) {
        const bool any = s.handOuts > 0;
        std::printf(lineFormat, label.c_str(), s.handOuts, HoursMinutes(s.grantedSeconds).c_str(),
                    any ? LocalMinute(s.firstStart).c_str() : noTime,
                    any ? LocalMinute(s.lastStart).c_str() : noTime);
    };
    for (const auto& [machine, summary] : machines)
        line(std::to_string(machine), summary);
    line(opt.csv ? "total" : "Total", total);
}

int Report(const Options& opt) {
    if (!wxFileName::FileExists(opt.database)) {
        const wxString what = wxFileName::DirExists(opt.database)
                                  ? "is a directory, not a database file"
                                  : "no such file";
        return Fail(opt.database + ": " + what);
    }

    // The range's first moment and the first moment after it, at local
    // midnight (a day is 23 or 25 hours long when the clocks change).
    const long long begin = opt.from.GetTicks();
    const long long end = (opt.to + wxDateSpan::Day()).GetTicks();

    wxSQLite db(nullptr);
    if (!db.OpenReadOnly(opt.database))
        return Fail(opt.database + ": cannot be opened for reading");

    std::map<int, Summary> machines;
    for (int machine = 0; machine < kMachines; ++machine)
        machines[machine];
    Summary total;

    // SQLite sums up per machine code, so the read lock lasts only as long
    // as one pass over the table; a hand-out that the server logs meanwhile
    // waits for it.
    const wxString sql = wxString::Format(
        "select machine, count(*) as hand_outs, sum(granted) as granted, min(start) as first, "
        "max(start) as last from log where start >= %lld and start < %lld group by machine;",
        begin, end);
    if (!db.Query(sql)) {
        const wxString reason = wxString::FromUTF8(sqlite3_errmsg(db.GetDb()));
        db.Close();
        if (reason.StartsWith("no such table"))
            return Fail(opt.database + ": has no usage log (no table named log)");
        return Fail(opt.database + ": cannot read the usage log: " + reason);
    }
    while (db.Fetch()) {
        const int machine = DecodeNum(db.GetField("machine").AsLong());
        const long count = db.GetField("hand_outs").AsLong();
        const long long granted = DecodeDate(db.GetField("granted").AsLong());
        const long long first = DecodeDate(db.GetField("first").AsLong());
        const long long last = DecodeDate(db.GetField("last").AsLong());
        machines[machine].Add(count, granted, first, last);
        total.Add(count, granted, first, last);
    }
    // Fetch stops quietly at the end; anything else is a failed read.
    const int code = sqlite3_errcode(db.GetDb());
    const wxString reason = wxString::FromUTF8(sqlite3_errmsg(db.GetDb()));
    db.Close();
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
        return Fail(opt.database + ": cannot read the usage log: " + reason);

    PrintTable(opt, machines, total);
    return std::fflush(stdout) == 0 ? kExitOk : Fail("cannot write the report");
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return Fail("cannot initialise the toolkit");

    Options opt;
    wxString error;
    if (!ParseArguments(argc, argv, &opt, &error))
        return Fail(error);
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    return Report(opt);
}
