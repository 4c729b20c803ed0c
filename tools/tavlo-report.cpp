// tavlo-report: the attendant's view of the usage log. Reads the log table
// of a server's database file and prints per machine how many hand-outs it
// had in a range of days (local time), how much time they granted together
// and how much of it was used, and when the first and the last of them
// started; with --window it shows the same in the report window
// (reportwindow.h).
//
// The file's rows are only read; the connection is closed
// before anything is printed, so the report holds no lock on the file while
// the server goes on writing to it. A write that a crash left half done is
// undone first, as SQLite does on any connection that may write. Texts are
// in Hungarian when the user's language is Hungarian (gettext, domain
// "tavlo-report"); the CSV's column names stay English for the spreadsheets
// that read them.

#include "libwxsqlite.h"
#include "report.h"
#include "reportwindow.h"
#include "translations.h"
#include "usagelog.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifndef TAVLO_LOCALE_REL
#error "TAVLO_LOCALE_REL: the message catalogs' directory relative to the program's"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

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
// The command line and the report

struct Options {
    // Empty: the working directory's, else the attendant's (AttendantDatabase).
    std::string database;
    long long from = 0;
    long long to = 0;
    bool csv = false;
    bool window = false;
    // Whether --from or --to was given.
    bool days = false;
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
        if (arg == "--window") {
            opt->window = true;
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
            opt->days = true;
            if (!report::ParseDay(value, isFrom ? &opt->from : &opt->to)) {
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
                        report::IsoDate(opt->from).c_str(), report::IsoDate(opt->to).c_str());
        return false;
    }
    if (opt->csv && opt->window) {
        *error = Tr("--csv and --window cannot be used together (see --help)");
        return false;
    }
    return true;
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

// A heading wider than the values under it goes on two lines, so that the
// long Hungarian headings keep the table near the terminal's 80 columns: a
// part in parentheses on the second, else split at the blank that leaves the
// wider line narrowest.
std::vector<std::string> HeadingLines(const std::string& heading, size_t valueWidth) {
    if (Width(heading) <= valueWidth)
        return {heading};
    size_t best = heading.rfind(" (");
    if (best == std::string::npos) {
        size_t bestWidth = Width(heading);
        for (size_t blank = heading.find(' '); blank != std::string::npos;
             blank = heading.find(' ', blank + 1)) {
            const size_t width =
                std::max(Width(heading.substr(0, blank)), Width(heading.substr(blank + 1)));
            if (width < bestWidth) {
                best = blank;
                bestWidth = width;
            }
        }
    }
    if (best == std::string::npos)
        return {heading};
    return {heading.substr(0, best), heading.substr(best + 1)};
}

void PrintTable(const Options& opt, const UsageSums& sums) {
    if (opt.csv) {
        std::fputs(report::Csv(sums).c_str(), stdout);
        return;
    }
    // One line per slot, then the totals; times are "-" for a line without
    // hand-outs.
    std::vector<std::vector<std::string>> lines;
    for (const report::Line& line : report::Lines(sums, Tr("Total")))
        lines.push_back(report::Cells(line, "-"));

    const std::string from = report::IsoDate(opt.from), to = report::IsoDate(opt.to);
    if (opt.from == opt.to)
        std::printf(Tr("Usage log of %s on %s (local time)\n\n"), opt.database.c_str(),
                    from.c_str());
    else
        std::printf(Tr("Usage log of %s from %s to %s (local time)\n\n"), opt.database.c_str(),
                    from.c_str(), to.c_str());
    // Columns as wide as their values and heading lines, at least as wide as
    // the English table has always been; two blanks keep the right-aligned
    // columns apart, one follows the machine.
    const std::vector<std::string> headings = {Tr("Machine"), Tr("Hand-outs"),   Tr("Granted"),
                                               Tr("Used"),    Tr("First start"), Tr("Last start")};
    constexpr size_t kColumns = 6;
    size_t widths[kColumns] = {8, 9, 7, 5, 16, 16};
    for (const auto& line : lines)
        for (size_t column = 0; column < kColumns; ++column)
            widths[column] = std::max(widths[column], Width(line[column]));
    std::vector<std::vector<std::string>> headingLines(1, std::vector<std::string>(kColumns));
    for (size_t column = 0; column < kColumns; ++column) {
        const std::vector<std::string> parts = HeadingLines(headings[column], widths[column]);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i == headingLines.size())
                headingLines.emplace_back(kColumns);
            headingLines[i][column] = parts[i];
            widths[column] = std::max(widths[column], Width(parts[i]));
        }
    }
    lines.insert(lines.begin(), headingLines.begin(), headingLines.end());
    for (const auto& line : lines) {
        std::string text = Pad(line[0], widths[0], false);
        for (size_t column = 1; column < kColumns; ++column) {
            const bool right = column < 4;
            const bool last = column + 1 == kColumns;
            text += (column == 1 ? " " : "  ") +
                    (last ? line[column] : Pad(line[column], widths[column], right));
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::printf("%s\n", text.c_str());
    }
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

// The file to read when none is given: the working directory's, as the
// server has it there; where there is none, the attendant's, and the user
// is told which one it is.
bool ChooseDatabase(Options* opt) {
    if (!opt->database.empty())
        return true;
    const report::DefaultDatabase choice = report::ChooseDatabase();
    if (choice.path.empty()) {
        Fail(choice.attendantPath.empty()
                 ? Format(Tr("%s: no such file here; run the report in the server's working "
                             "directory, or give the database file"),
                          report::kDatabaseName)
                 : Format(Tr("%1$s: no such file here, nor %2$s; run the report in the server's "
                             "working directory, or give the database file"),
                          report::kDatabaseName, choice.attendantPath.c_str()));
        return false;
    }
    opt->database = choice.path;
    if (choice.attendants)
        std::fprintf(stderr, "tavlo-report: %s\n",
                     Format(Tr("no %1$s in this directory: reading %2$s"), report::kDatabaseName,
                            choice.path.c_str())
                         .c_str());
    return true;
}

int Report(Options opt) {
    if (!ChooseDatabase(&opt))
        return kExitError;
    const char* const name = opt.database.c_str();
    switch (report::CheckDatabaseFile(opt.database)) {
    case report::FileProblem::Missing:
        return Fail(Format(Tr("%s: no such file"), name));
    case report::FileProblem::Directory:
        return Fail(Format(Tr("%s: is a directory, not a database file"), name));
    case report::FileProblem::NotRegular:
        return Fail(Format(Tr("%s: is not a regular file"), name));
    case report::FileProblem::None:
        break;
    }

    // The range's first moment and the first moment after it.
    UsageRange range;
    long long badDay = 0;
    if (!report::MomentsOf({opt.from, opt.to + 1}, &range.days, &badDay))
        return Fail(Format(Tr("%s: the local time of this day cannot be worked out"),
                           report::IsoDate(badDay).c_str()));
    range.now = static_cast<long long>(std::time(nullptr));

    wxSQLite db(nullptr);
    const wxString file = wxString::FromUTF8(opt.database);
    if (file.empty() || !db.OpenReadOnly(file))
        return Fail(Format(Tr("%s: cannot be opened for reading"), name));

    UsageSums sums;
    const LogResult read = ReadUsageSums(db, range, report::kListedIds, &sums);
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

// The window's application: the toolkit's texts in Hungarian, its own
// complaints in message boxes rather than on a terminal, and the window.
class ReportApp : public wxApp {
public:
    explicit ReportApp(const report::WindowOptions& options) : m_options(options) {}

    bool OnInit() override {
        LoadToolkitTranslations();
        delete wxLog::SetActiveTarget(new MessageBoxLog);
        auto* frame = new report::ReportFrame(m_options);
        frame->Show(true);
        SetTopWindow(frame);
        return true;
    }

private:
    report::WindowOptions m_options;
};

int RunWindow(int argc, char** argv, const Options& opt) {
    report::WindowOptions options;
    options.database = opt.database;
    if (opt.days)
        options.days = report::DayRange{opt.from, opt.to};
    wxApp::SetInstance(new ReportApp(options));
    bool started = false;
    {
        // The toolkit's own line about a missing display gives way to ours.
        wxLogNull quiet;
        started = wxEntryStart(argc, argv);
    }
    if (!started) {
        const char* display = std::getenv("DISPLAY");
        return Fail(Format(Tr("--window needs a desktop session: the display cannot be opened "
                              "(DISPLAY=%s)"),
                           display ? display : ""));
    }
    struct Cleanup {
        ~Cleanup() { wxEntryCleanup(); }
    } cleanup;
    if (!wxTheApp->CallOnInit())
        return kExitError;
    struct Exit {
        ~Exit() { wxTheApp->OnExit(); }
    } exit;
    wxTheApp->OnRun();
    return kExitOk;
}

int Usage() {
    std::fputs(
        Tr("Usage: tavlo-report [--from DATE] [--to DATE] [--csv] [DATABASE]\n"
           "       tavlo-report --window [--from DATE] [--to DATE] [DATABASE]\n"
           "       tavlo-report --help\n"
           "\n"
           "Prints the usage log of a Tavlo server: for every machine (the ID column of\n"
           "the server's window) the number of hand-outs of time in a range of days, the\n"
           "time they granted together and the time used of it (hours:minutes), and the\n"
           "start of the first and of the last of them, then the totals. A hand-out is\n"
           "used from its start until its end, the machine's next hand-out or now,\n"
           "whichever comes first. Days are taken in local time; a hand-out belongs,\n"
           "with all of its used time, to the day on which it started.\n"
           "\n"
           "  DATABASE      the server's database file (default: tavlosettings.db in the\n"
           "                current directory, or where there is none, the attendant's\n"
           "                ~/.local/share/tavlo/tavlosettings.db); its rows are only\n"
           "                read, never changed\n"
           "  --from DATE   first day of the range, as YYYY-MM-DD (default: today)\n"
           "  --to DATE     last day of the range, as YYYY-MM-DD (default: today)\n"
           "  --csv         write the same table as comma-separated values (UTF-8, a\n"
           "                header line first) for a spreadsheet; its column names are\n"
           "                English in every language, the used time last\n"
           "  --window      show the report in a window (in Hungarian) instead: a\n"
           "                period to choose, the table, charts of the hours used per\n"
           "                machine and per day, and a CSV copy\n"
           "  --help        show this text and exit\n"
           "\n"
           "Options take their value as the next argument or after '=' (--from=2026-12-01).\n"
           "Rows of the log with values that the server does not write are left out of\n"
           "the figures and counted in a warning on standard error, or in the window.\n"
           "\n"
           "Exit status:\n"
           "  0    the report was printed, or the window was closed\n"
           "  2    bad command line or date, missing file, or a file without a usage log;\n"
           "       with --window, no display\n"),
        stdout);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    tzset();
    SetUpMessages();
    Options opt;
    if (!report::Today(&opt.from))
        return Fail(Tr("cannot read the clock"));
    opt.to = opt.from;
    std::string error;
    if (!ParseArguments(argc, argv, &opt, &error))
        return Fail(error);
    if (opt.help)
        return Usage();
    if (opt.window)
        return RunWindow(argc, argv, opt);

    // Only the messages follow the user's language: numbers and times keep
    // their formats, whatever the toolkit sets up.
    wxInitializer init(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    if (!init.IsOk())
        return Fail(Tr("cannot initialise the toolkit"));
    return Report(opt);
}
