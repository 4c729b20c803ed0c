// tavlo-report run as a program on database files with known rows. The
// report runs in a fixed time zone (Central European, with its summer time)
// so that day boundaries in local time differ from those in UTC, and in
// English unless a test asks for another language.
#include "db.h"
#include "files.h"
#include "functions.h"
#include "process.h"
#include "usagelog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::ReadFile;

const char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

struct Row {
    int machine;
    const char* localStart; // "YYYY-MM-DD HH:MM" in kZone
    int minutes;
};

// Seconds since the epoch of a local time in kZone (winter +1 h, summer +2 h,
// the switch dates of 2026 only).
long long LocalToEpoch(const std::string& text) {
    std::tm tm{};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(8, 2));
    tm.tm_hour = std::stoi(text.substr(11, 2));
    tm.tm_min = std::stoi(text.substr(14, 2));
    const long long utc = timegm(&tm);
    const bool summer = text >= "2026-03-29 03:00" && text < "2026-10-25 03:00";
    return utc - (summer ? 7200 : 3600);
}

// Three days, 14 to 16 December 2026, with every machine in them, and rows
// just outside on either side; two more around the spring clock change.
const std::vector<Row> kRows = {
    {0, "2026-12-13 23:59", 30}, //
    {0, "2026-12-14 00:00", 30},
    {3, "2026-12-14 09:15", 60},
    {7, "2026-12-14 18:40", 45},
    {5, "2026-12-14 12:00", -10},
    {1, "2026-12-15 08:00", 90},
    {3, "2026-12-15 10:00", 30},
    {2, "2026-12-15 11:11", 0},
    {6, "2026-12-15 13:30", 120},
    {4, "2026-12-15 14:00", 25},
    {3, "2026-12-16 07:05", 15},
    {0, "2026-12-16 23:59", 60}, //
    {1, "2026-12-17 00:00", 30}, //
    {2, "2026-03-29 23:30", 20},
    {2, "2026-03-30 00:30", 20},
    // Past the toolkit's 32-bit dates, the last one a few seconds before
    // the end of the server's 32-bit seconds.
    {5, "2038-01-18 23:30", 10},
    {7, "2038-01-19 00:10", 5},
    {6, "2038-01-19 04:13", 1},
};

// Makes a database with the project's log table and the given rows, written
// the way the server writes them.
void MakeLog(const fs::path& file, const std::vector<Row>& rows, long long nowRowStart = 0) {
    ASSERT_EQ(support::Exec(file, ReadFile(fs::path(TAVLO_SOURCE_DIR) / "data" / "schema.sql")),
              "");
    std::vector<LogRow> handOuts;
    auto add = [&](int machine, long long start, int minutes) {
        const long long granted = 60LL * minutes;
        handOuts.push_back(support::HandOut(machine, start, start + granted, granted));
    };
    for (const Row& row : rows)
        add(row.machine, LocalToEpoch(row.localStart), row.minutes);
    if (nowRowStart)
        add(4, nowRowStart, 5);
    ASSERT_EQ(support::AppendLogRows(file, handOuts), "");
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string pattern = support::MakeTempDir("tavlo-report");
        ASSERT_FALSE(pattern.empty());
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the report in the test's directory with the given arguments, in
    // English unless `env` (variables, then maybe a command to run the report
    // through, as words for env(1)) says otherwise; no shell is involved.
    Result Run(const std::vector<std::string>& args, const std::string& env = "") {
        support::ChildOptions options;
        options.dir = m_dir;
        options.err = support::ChildOptions::Err::Pipe;
        options.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_DATA_HOME"};
        // A home of the test's own, without an attendant's database unless a
        // test makes one.
        options.env = {std::string("TZ=") + kZone, "HOME=" + (m_dir / "home").string()};
        // faketime's library comes before the sanitizers' runtime, which
        // would refuse to start in the sanitizer build.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0");
        std::vector<std::string> command;
        std::istringstream words(env);
        for (std::string word; words >> word;) {
            if (command.empty() && word.find('=') != std::string::npos && word[0] != '-')
                options.env.push_back(word);
            else
                command.push_back(word);
        }
        command.push_back(TAVLO_REPORT_PATH);
        command.insert(command.end(), args.begin(), args.end());
        support::Child report(command, options);
        Result result;
        const int status = report.wait(60000);
        result.status = status >= 0 ? status : -1;
        result.out = report.pendingOut();
        result.err = report.errText();
        return result;
    }

    fs::path Path(const char* name) const { return m_dir / name; }

    fs::path m_dir;
};

// The report's moment, for the figures of used time: long after every row
// of kRows, so that each ran to its end or to its machine's next hand-out.
const char kLater[] = "faketime 2040-01-01";

// The three days as of kLater. A hand-out of negative minutes used nothing.
const char kThreeDays[] =
    "Usage log of log.db from 2026-12-14 to 2026-12-16 (local time)\n"
    "\n"
    "Machine  Hand-outs  Granted   Used  First start       Last start\n"
    "0                2    01:30  01:30  2026-12-14 00:00  2026-12-16 23:59\n"
    "1                1    01:30  01:30  2026-12-15 08:00  2026-12-15 08:00\n"
    "2                1    00:00  00:00  2026-12-15 11:11  2026-12-15 11:11\n"
    "3                3    01:45  01:45  2026-12-14 09:15  2026-12-16 07:05\n"
    "4                1    00:25  00:25  2026-12-15 14:00  2026-12-15 14:00\n"
    "5                1   -00:10  00:00  2026-12-14 12:00  2026-12-14 12:00\n"
    "6                1    02:00  02:00  2026-12-15 13:30  2026-12-15 13:30\n"
    "7                1    00:45  00:45  2026-12-14 18:40  2026-12-14 18:40\n"
    "Total           11    07:45  07:55  2026-12-14 00:00  2026-12-16 23:59\n";

// The long Hungarian headings take two lines, each column as wide as its
// wider line.
const char kThreeDaysHu[] =
    "Felhasználási napló: log.db, 2026-12-14 – 2026-12-16 (helyi idő)\n"
    "\n"
    "Gép       Kiadások  Kiadott idő  Felhasznált idő  Első kiadás       Utolsó kiadás\n"
    "             száma   (óra:perc)       (óra:perc)\n"
    "0                2        01:30            01:30  2026-12-14 00:00  2026-12-16 23:59\n"
    "1                1        01:30            01:30  2026-12-15 08:00  2026-12-15 08:00\n"
    "2                1        00:00            00:00  2026-12-15 11:11  2026-12-15 11:11\n"
    "3                3        01:45            01:45  2026-12-14 09:15  2026-12-16 07:05\n"
    "4                1        00:25            00:25  2026-12-15 14:00  2026-12-15 14:00\n"
    "5                1       -00:10            00:00  2026-12-14 12:00  2026-12-14 12:00\n"
    "6                1        02:00            02:00  2026-12-15 13:30  2026-12-15 13:30\n"
    "7                1        00:45            00:45  2026-12-14 18:40  2026-12-14 18:40\n"
    "Összesen        11        07:45            07:55  2026-12-14 00:00  2026-12-16 23:59\n";

TEST_F(ReportTest, TableOfThreeDaysInLocalTime) {
    MakeLog(Path("log.db"), kRows);
    const Result r = Run({"--from", "2026-12-14", "--to=2026-12-16", "log.db"}, kLater);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kThreeDays);
}

TEST_F(ReportTest, CsvOfTheSameTable) {
    MakeLog(Path("log.db"), kRows);
    const Result r = Run({"log.db", "--csv", "--from=2026-12-14", "--to", "2026-12-16"}, kLater);
    EXPECT_EQ(r.status, 0) << r.err;
    // The columns of old keep their names and places; the used time is last.
    EXPECT_EQ(r.out, "machine,hand_outs,granted,first_start,last_start,used\n"
                     "0,2,01:30,2026-12-14 00:00,2026-12-16 23:59,01:30\n"
                     "1,1,01:30,2026-12-15 08:00,2026-12-15 08:00,01:30\n"
                     "2,1,00:00,2026-12-15 11:11,2026-12-15 11:11,00:00\n"
                     "3,3,01:45,2026-12-14 09:15,2026-12-16 07:05,01:45\n"
                     "4,1,00:25,2026-12-15 14:00,2026-12-15 14:00,00:25\n"
                     "5,1,-00:10,2026-12-14 12:00,2026-12-14 12:00,00:00\n"
                     "6,1,02:00,2026-12-15 13:30,2026-12-15 13:30,02:00\n"
                     "7,1,00:45,2026-12-14 18:40,2026-12-14 18:40,00:45\n"
                     "total,11,07:45,2026-12-14 00:00,2026-12-16 23:59,07:55\n");
}

// The hand-outs column of a CSV report, machines 0 to 7 and the total.
std::vector<std::string> HandOutCounts(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    std::vector<std::string> counts;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        counts.push_back(line.substr(a + 1, b - a - 1));
    }
    return counts;
}

// Which rows each range takes: hand-outs per machine 0 to 7, from the CSV.
TEST_F(ReportTest, RangesTakeWholeLocalDays) {
    MakeLog(Path("log.db"), kRows);
    struct Case {
        const char* from;
        const char* to;
        const char* counts;
    } cases[] = {
        {"2026-12-13", "2026-12-13", "1,0,0,0,0,0,0,0"},
        {"2026-12-15", "2026-12-15", "0,1,1,1,1,0,1,0"},
        {"2026-12-17", "2026-12-17", "0,1,0,0,0,0,0,0"},
        {"2026-12-13", "2026-12-17", "3,2,1,3,1,1,1,1"},
        {"2026-12-18", "2027-01-31", "0,0,0,0,0,0,0,0"},
        // The day the clocks go forward has 23 hours.
        {"2026-03-29", "2026-03-29", "0,0,1,0,0,0,0,0"},
        {"2026-03-30", "2026-03-30", "0,0,1,0,0,0,0,0"},
        // Days past 2038 and up to the year 9999 have their moments.
        {"2038-01-19", "2038-01-19", "0,0,0,0,0,0,1,1"},
        {"2038-01-18", "2038-01-20", "0,0,0,0,0,1,1,1"},
        {"2026-12-13", "2038-01-19", "3,2,1,3,1,2,2,2"},
        {"2026-12-16", "9999-12-31", "1,1,0,1,0,1,1,1"},
        {"1970-01-01", "9999-12-31", "3,2,3,3,1,2,2,2"},
        {"2038-01-20", "9999-12-31", "0,0,0,0,0,0,0,0"},
    };
    for (const Case& c : cases) {
        const Result r = Run({"--csv", "--from", c.from, "--to", c.to, "log.db"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> counts = HandOutCounts(r.out);
        ASSERT_EQ(counts.size(), 9u) << r.out;
        counts.pop_back();
        std::string joined;
        for (const std::string& count : counts)
            joined += (joined.empty() ? "" : ",") + count;
        EXPECT_EQ(joined, c.counts) << c.from << " .. " << c.to << "\n" << r.out;
    }
}

// Where a clock change skips local midnight, the day starts when the clocks
// jump: a row in the first hour after the jump belongs to that day only, and
// the day before ends at the jump. Per-day reports over a week add up to the
// rows, each on the day shown beside it.
TEST_F(ReportTest, DaysWhoseMidnightIsSkipped) {
    struct Zone {
        const char* name;
        const char* firstDay;             // of the week reported day by day
        std::vector<const char*> rowsUtc; // "YYYY-MM-DD HH:MM" in UTC
        const char* perDay;               // hand-outs on each day of the week
    } zones[] = {
        // 2022-09-11 00:00 -04 became 01:00 -03.
        {"America/Santiago",
         "2022-09-08",
         {"2022-09-08 14:00", "2022-09-11 03:30", "2022-09-11 04:10", "2022-09-11 15:00",
          "2022-09-12 03:20"},
         "1,0,1,2,1,0,0"},
        // 2024-03-31 00:00 -01 became 01:00 +00.
        {"Atlantic/Azores",
         "2024-03-28",
         {"2024-03-28 11:00", "2024-03-31 00:30", "2024-03-31 01:10", "2024-03-31 12:00",
          "2024-04-01 00:20"},
         "1,0,1,2,1,0,0"},
        // 2024-03-10 00:00 CST became 01:00 CDT.
        {"America/Havana",
         "2024-03-07",
         {"2024-03-07 15:00", "2024-03-10 04:30", "2024-03-10 05:10", "2024-03-10 16:00",
          "2024-03-11 04:20"},
         "1,0,1,2,1,0,0"},
    };
    for (const Zone& zone : zones) {
        fs::remove(Path("log.db"));
        ASSERT_EQ(support::Exec(Path("log.db"),
                                ReadFile(fs::path(TAVLO_SOURCE_DIR) / "data" / "schema.sql")),
                  "");
        std::vector<LogRow> rows;
        for (const char* utc : zone.rowsUtc) {
            std::tm tm{};
            ASSERT_NE(strptime(utc, "%Y-%m-%d %H:%M", &tm), nullptr);
            const long long start = timegm(&tm);
            rows.push_back(support::HandOut(1, start, start + 60, 60));
        }
        ASSERT_EQ(support::AppendLogRows(Path("log.db"), rows), "");

        std::tm day{};
        ASSERT_NE(strptime(zone.firstDay, "%Y-%m-%d", &day), nullptr);
        std::string perDay;
        int sum = 0;
        for (int i = 0; i < 7; ++i, ++day.tm_mday) {
            char date[16];
            const time_t noon = timegm(&day) + 43200;
            std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&noon));
            const Result r = Run({"--csv", "--from", date, "--to", date, "log.db"},
                                 std::string("TZ=") + zone.name);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> counts = HandOutCounts(r.out);
            ASSERT_EQ(counts.size(), 9u) << r.out;
            perDay += (i ? "," : "") + counts.back();
            sum += std::stoi(counts.back());
        }
        EXPECT_EQ(perDay, zone.perDay) << zone.name;
        EXPECT_EQ(sum, static_cast<int>(zone.rowsUtc.size())) << zone.name;
    }
}

// Run from a folder without a log (the home folder, say), the report reads
// the attendant's, where the menu entry's server keeps it, and says so.
TEST_F(ReportTest, WithoutALogHereItReadsTheAttendantsAndSaysWhich) {
    const long long now = std::time(nullptr);
    const fs::path home = m_dir / "home";
    const fs::path attendant = home / ".local/share/tavlo/tavlosettings.db";
    fs::create_directories(attendant.parent_path());
    MakeLog(attendant, {}, now);
    struct Case {
        const char* name;
        std::string env;
        std::string file; // read, or none
    } cases[] = {
        {"from HOME", "", attendant.string()},
        {"from XDG_DATA_HOME", "XDG_DATA_HOME=" + (home / ".local/share").string(),
         attendant.string()},
        {"a relative XDG_DATA_HOME is ignored", "XDG_DATA_HOME=elsewhere", attendant.string()},
        {"an XDG_DATA_HOME without one", "XDG_DATA_HOME=" + m_dir.string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run({}, c.env);
        if (c.file.empty()) {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("tavlosettings.db: no such file here, nor " + m_dir.string() +
                                 "/tavlo/tavlosettings.db"),
                      std::string::npos)
                << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "tavlo-report: no tavlosettings.db in this directory: reading " + c.file + "\n");
        EXPECT_NE(r.out.find("Usage log of " + c.file + " on "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n4                1    00:05  "), std::string::npos) << r.out;
    }
    // A log here is the one read, without a word.
    MakeLog(Path("tavlosettings.db"), {}, now);
    const Result here = Run({});
    EXPECT_EQ(here.err, "");
    EXPECT_NE(here.out.find("Usage log of tavlosettings.db on "), std::string::npos);
}

TEST_F(ReportTest, DefaultsToTodayInTheServersDatabase) {
    const long long now = std::time(nullptr);
    MakeLog(Path("tavlosettings.db"), {}, now);
    const Result r = Run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage log of tavlosettings.db on "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n4                1    00:05  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nTotal            1    00:05  "), std::string::npos) << r.out;
}

// Every error is one line on standard error, nothing on standard output,
// and exit status 2.
TEST_F(ReportTest, ErrorsAreOneLineAndStatusTwo) {
    MakeLog(Path("log.db"), kRows);
    {
        support::Db db(Path("nolog.db"));
        ASSERT_TRUE(db.ok());
        ASSERT_EQ(db.exec("create table other(v)"), "");
        db.close();
    }
    ASSERT_EQ(support::Exec(Path("four.db").string(), "create table log(a, b, c, d)"), "");
    std::ofstream(Path("notes.txt")) << "this is not a database, just some text\n";
    fs::create_directory(Path("dir.db"));
    ASSERT_EQ(::mkfifo(Path("pipe.db").c_str(), 0644), 0);

    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"missing.db"}, "missing.db: no such file"},
        {{}, "tavlosettings.db: no such file here, nor "},
        {{"dir.db"}, "dir.db: is a directory"},
        {{"pipe.db"}, "pipe.db: is not a regular file"},
        {{"nolog.db"}, "nolog.db: has no usage log"},
        {{"four.db"}, "four.db: the usage log does not have the five columns"},
        {{"notes.txt"}, "notes.txt: is not a database, or it is damaged"},
        {{"--from", "2026-02-30", "log.db"}, "bad date '2026-02-30' for --from"},
        {{"--to=2026-13-01", "log.db"}, "bad date '2026-13-01' for --to"},
        {{"--from", "16.12.2026", "log.db"}, "bad date '16.12.2026'"},
        {{"--from", "2026-12-1", "log.db"}, "bad date '2026-12-1'"},
        {{"--to", "10000-01-01", "log.db"}, "bad date '10000-01-01'"},
        {{"--from="}, "bad date ''"},
        {{"--to"}, "--to needs a date"},
        {{"--from", "2026-12-16", "--to", "2026-12-15", "log.db"},
         "the range starts after it ends"},
        {{"--since", "2026-12-01"}, "unknown option '--since'"},
        {{"log.db", "other.db"}, "only one database file"},
        {{"--csv", "--window", "log.db"}, "--csv and --window cannot be used together"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err.rfind("tavlo-report: ", 0), 0u) << label << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << label << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << label << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("missing.db")));
    EXPECT_FALSE(fs::exists(Path("tavlosettings.db")));

    // The window needs a display; without one it says so in the same way.
    const Result r = Run({"--window", "log.db"}, "DISPLAY= WAYLAND_DISPLAY=");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tavlo-report: --window needs a desktop session: the display cannot be "
                     "opened (DISPLAY=)\n");
}

// The report only reads: it is not held up by another connection's pending
// write, and it leaves the file and its directory as they were.
TEST_F(ReportTest, ReadsWithoutWritingOrWaitingForTheWriter) {
    MakeLog(Path("log.db"), kRows);
    const std::string before = ReadFile(Path("log.db"));
    const auto modified = fs::last_write_time(Path("log.db"));

    support::Db writer(Path("log.db"));
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer.exec("begin immediate; insert into log values (NULL, 0, 1, 2, 1);"), "");
    const Result r = Run({"--from", "2026-12-14", "--to", "2026-12-16", "log.db"}, kLater);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kThreeDays);
    ASSERT_EQ(writer.exec("rollback"), "");
    writer.close();

    EXPECT_EQ(ReadFile(Path("log.db")), before);
    EXPECT_EQ(fs::last_write_time(Path("log.db")), modified);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"log.db"});
}

// A long log is summed up in several reads of a bounded number of rows (so
// that the server's hand-outs never wait long for the lock): the passes must
// add up to the whole, rejected rows included, wherever they fall.
TEST_F(ReportTest, ALongLogIsSummedInPassesThatAddUp) {
    MakeLog(Path("log.db"), {});
    support::Db db(Path("log.db"));
    ASSERT_TRUE(db.ok());
    const long long noon = LocalToEpoch("2026-12-15 12:00");
    // 140 000 one-minute hand-outs at noon, machines 0 to 7 in turn (the
    // slots' codes are 29 times the second base-4 digit plus 7 times the
    // first); three of them with a granted time the server cannot have written.
    ASSERT_EQ(db.exec("with recursive n(i) as (select 1 union all select i + 1 from n where "
                      "i < 140000) insert into log select NULL, (i % 8) / 4 * 29 + i % 4 * 7, " +
                      std::to_string(noon) + ", " + std::to_string(noon + 60) +
                      ", 60 from n;"
                      "update log set granted = 'sixty' where id in (1, 70000, 139999);"),
              "");
    db.close();
    const Result r = Run({"--csv", "--from", "2026-12-15", "--to", "2026-12-15", "log.db"}, kLater);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "machine,hand_outs,granted,first_start,last_start,used\n";
    for (int machine = 0; machine < 8; ++machine) {
        // Rows 1, 70000 and 139999 were machines 1, 0 and 7. Each hand-out
        // is replaced by its machine's next one at once: only the last one
        // of each machine was used, for its minute.
        const bool lost = machine == 0 || machine == 1 || machine == 7;
        expected += std::to_string(machine) + (lost ? ",17499,291:39" : ",17500,291:40") +
                    ",2026-12-15 12:00,2026-12-15 12:00,00:01\n";
    }
    expected += "total,139997,2333:17,2026-12-15 12:00,2026-12-15 12:00,00:08\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_NE(r.err.find("warning: 3 rows"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(row ids 1, 70000, 139999)"), std::string::npos) << r.err;
}

// The table, its headings, the error lines and the help follow the user's
// language as gettext programs do, with no Hungarian locale installed on the
// machine; an explicit C locale asks for English whatever LANGUAGE says. The
// CSV is the same in every language.
TEST_F(ReportTest, HungarianWhenTheUserAsksForIt) {
    MakeLog(Path("log.db"), kRows);
    const std::vector<std::string> table = {"--from", "2026-12-14", "--to", "2026-12-16", "log.db"};
    std::vector<std::string> csv = table;
    csv.push_back("--csv");
    const std::string csvInEnglish = Run(csv, kLater).out;
    ASSERT_EQ(csvInEnglish.rfind("machine,hand_outs,granted,first_start,last_start,used\n", 0), 0u);

    const char* const hungarian = "tavlo-report: missing.db: nincs ilyen fájl\n";
    const char* const english = "tavlo-report: missing.db: no such file\n";
    struct Case {
        const char* env;
        const char* table;
        const char* missing;
    } cases[] = {
        {"LANGUAGE=hu", kThreeDaysHu, hungarian},
        {"LANG=hu_HU.UTF-8", kThreeDaysHu, hungarian},
        {"LANG=en_GB.UTF-8 LC_ALL=hu_HU.UTF-8", kThreeDaysHu, hungarian},
        {"LANG=C.UTF-8 LANGUAGE=de:hu", kThreeDaysHu, hungarian},
        {"", kThreeDays, english},
        {"LANG=C", kThreeDays, english},
        {"LC_ALL=C LANGUAGE=hu", kThreeDays, english},
        {"LANGUAGE=de", kThreeDays, english},
    };
    for (const Case& c : cases) {
        const std::string later = std::string(c.env) + " " + kLater;
        const Result r = Run(table, later);
        EXPECT_EQ(r.status, 0) << c.env << r.err;
        EXPECT_EQ(r.out, c.table) << c.env;
        EXPECT_EQ(Run(csv, later).out, csvInEnglish) << c.env;
        EXPECT_EQ(Run({"missing.db"}, c.env).err, c.missing) << c.env;
    }
    EXPECT_EQ(
        Run({"--help"}, "LANGUAGE=hu")
            .out.rfind("Használat: tavlo-report [--from DÁTUM] [--to DÁTUM] [--csv] [ADATBÁZIS]\n",
                       0),
        0u);
}

// Rows that the server cannot have written (other programs, hand edits, a
// table declared without types, an end that is not the start plus the
// granted seconds) are left out of the figures and named in
// one warning line; the table is still printed and the status is 0. Rows
// outside the range are not looked at, except those whose start cannot be
// placed in any range.
TEST_F(ReportTest, RowsWithValuesTheServerDoesNotWrite) {
    const std::string c = std::to_string(CodeNum(1));
    const std::string s = std::to_string(LocalToEpoch("2026-12-15 12:00"));
    const std::string late = std::to_string(LocalToEpoch("2026-12-20 12:00"));
    struct Scenario {
        const char* table; // created before the project's schema, which then keeps it
        std::vector<std::string> rows;
        const char* warning;
    } scenarios[] = {
        {"",
         {c + ", " + s + ", " + s + " + 60, 60.5"},
         "tavlo-report: warning: 1 row of the usage log holds values that the server does not "
         "write; it is left out of the figures (row id 19)\n"},
        {"create table log (id integer primary key, machine, start, end, granted);",
         {
             "'21', " + s + ", " + s + " + 60, 60",                  // 19 machine as text
             "999, " + s + ", " + s + " + 60, 60",                   // 20 no slot's code
             "NULL, " + s + ", " + s + " + 60, 60",                  // 21
             c + ", '2026-12-15 10:00', 0, 60",                      // 22 start as text
             c + ", " + s + ".5, " + s + " + 60, 60",                // 23 start as REAL
             c + ", NULL, 0, 60",                                    // 24
             c + ", 253402300800, 253402300860, 60",                 // 25 start after 9999
             c + ", " + s + ", NULL, 60",                            // 26
             c + ", " + s + ", 'later', 60",                         // 27
             c + ", " + s + ", " + s + " + 60, 1800.0",              // 28 a whole REAL
             c + ", " + s + ", " + s + " + 60, 9223372036854775807", // 29 their sum
             c + ", " + s + ", " + s + " + 60, 9223372036854775807", // 30 overflows
             c + ", " + s + ", " + s + " + 60, -2147483649",         // 31
             c + ", " + s + ", " + s + " + 60, x'3630'",             // 32 a blob
             c + ", " + late + ", " + late + " + 60, 'sixty'",       // 33 outside the range
             c + ", " + s + ", " + s + " + 60, 120",                 // 34 end is not start + 120
         },
         "tavlo-report: warning: 15 rows of the usage log hold values that the server does not "
         "write; they are left out of the figures (row ids 19, 20, 21, 22, 23, 24, 25, 26, 27, "
         "28, …)\n"},
    };
    for (const Scenario& scenario : scenarios) {
        fs::remove(Path("log.db"));
        ASSERT_EQ(support::Exec(Path("log.db"), scenario.table), "");
        MakeLog(Path("log.db"), kRows);
        for (const std::string& row : scenario.rows)
            ASSERT_EQ(support::Exec(Path("log.db"), "insert into log values (NULL, " + row + ");"),
                      "")
                << row;

        const Result r = Run({"--from", "2026-12-14", "--to", "2026-12-16", "log.db"}, kLater);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kThreeDays);
        EXPECT_EQ(r.err, scenario.warning);
    }
}

// The rows of a log, one line of text.
std::string Dump(const fs::path& file) {
    return support::Db(file, support::Db::Open::ReadOnly)
        .scalar("select group_concat(id || ',' || machine || ',' || start || ',' || end || ',' || "
                "granted, ';') from log");
}

// Leaves a log as a writer killed in the middle of a transaction leaves it:
// uncommitted pages already in the file and the journal that undoes them. A
// child process changes every grant and adds many hand-outs starting at
// `start`, in the rollback-journal mode the server uses and with a cache too
// small to hold them, so the changes spill into the file; it is killed
// before it commits.
void KillWriterMidTransaction(const fs::path& file, long long start) {
    const std::string s = std::to_string(start);
    const std::string sql =
        "update log set granted = granted * 2; "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
        "insert into log select NULL, " +
        std::to_string(CodeNum(1)) + ", " + s + ", " + s + " + 60, 60 from n;";
    ASSERT_TRUE(support::LeaveInterruptedWrite(TAVLO_HELPER_PATH, file, sql));
}

// Runs the report as a reader who may not write the log or its folder: nobody
// when the test runs as root (root writes any file), started in the test's
// folder opened to it, otherwise the test's own user with the write
// permissions taken away for the run (they bind the owner). A root that
// cannot switch to nobody skips these tests (their own CTest entry).
class ReportReaderTest : public ReportTest {
protected:
    static constexpr const char* kAsNobody =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups";

    void SetUp() override {
        ReportTest::SetUp();
        if (::geteuid() != 0)
            return;
        ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
        const Result probe = Run({"--help"}, kAsNobody);
        if (probe.status != 0)
            GTEST_SKIP() << "needs root that may switch to nobody; here: " << probe.err;
    }

    // As of kLater, as the tables compared are.
    Result RunAsReader(const std::vector<std::string>& args) {
        // setpriv opens the program before it drops root's rights, so it
        // comes last: a clone in a folder only root may enter stays reachable.
        if (::geteuid() == 0)
            return Run(args, std::string(kLater) + " " + kAsNobody);
        SetWritable(false);
        const Result result = Run(args, kLater);
        SetWritable(true);
        return result;
    }

private:
    void SetWritable(bool writable) {
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(::chmod(entry.path().c_str(), writable ? 0644 : 0444), 0);
            }
        }
        EXPECT_EQ(::chmod(m_dir.c_str(), writable ? 0700 : 0500), 0);
    }
};

// After a crash the report undoes the interrupted write (as any connection
// that may write does) and prints the committed rows. A user who may not
// write the file gets one plain line saying what to do, and nothing changes.
TEST_F(ReportReaderTest, ReportsTheCommittedRowsAfterAWriterWasKilled) {
    MakeLog(Path("log.db"), kRows);
    const std::string committed = Dump(Path("log.db"));
    const std::string bytes = ReadFile(Path("log.db"));
    KillWriterMidTransaction(Path("log.db"), LocalToEpoch("2026-12-15 12:00"));
    const fs::path journal = Path("log.db-journal");
    ASSERT_TRUE(fs::exists(journal) && fs::file_size(journal) > 0);
    const std::string crashed = ReadFile(Path("log.db"));
    ASSERT_NE(crashed, bytes);

    const std::vector<std::string> args = {"--from", "2026-12-14", "--to", "2026-12-16", "log.db"};
    const Result user = RunAsReader(args);
    EXPECT_EQ(user.status, 2);
    EXPECT_EQ(user.out, "");
    EXPECT_EQ(user.err, "tavlo-report: log.db: a write to the file was interrupted and must be "
                        "undone first, which needs write access to the file and its folder: start "
                        "the server once, or run the report as the file's owner\n");
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(ReadFile(Path("log.db")), crashed);

    const Result owner = Run(args, kLater);
    EXPECT_EQ(owner.status, 0) << owner.err;
    EXPECT_EQ(owner.err, "");
    EXPECT_EQ(owner.out, kThreeDays);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(Dump(Path("log.db")), committed);

    // Once undone, the user who may not write reads the file all the same.
    const Result later = RunAsReader(args);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.out, kThreeDays);
}

TEST_F(ReportTest, HelpExplainsTheOptions) {
    const Result r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"Usage: tavlo-report", "--from DATE", "--to DATE", "--csv", "--window",
                             "tavlosettings.db", "local time", "next hand-out", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

} // namespace
