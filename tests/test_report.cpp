// tavlo-report run as a program on database files with known rows. The
// report runs in a fixed time zone (Central European, with its summer time)
// so that day boundaries in local time differ from those in UTC.
#include "functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
    {0, "2026-12-14 00:00", 30},  {3, "2026-12-14 09:15", 60},  {7, "2026-12-14 18:40", 45},
    {5, "2026-12-14 12:00", -10}, {1, "2026-12-15 08:00", 90},  {3, "2026-12-15 10:00", 30},
    {2, "2026-12-15 11:11", 0},   {6, "2026-12-15 13:30", 120}, {4, "2026-12-15 14:00", 25},
    {3, "2026-12-16 07:05", 15},  {0, "2026-12-16 23:59", 60}, //
    {1, "2026-12-17 00:00", 30},                               //
    {2, "2026-03-29 23:30", 20},  {2, "2026-03-30 00:30", 20},
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Makes a database with the project's log table and the given rows, written
// the way the server writes them.
void MakeLog(const fs::path& file, const std::vector<Row>& rows, long long nowRowStart = 0) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(Exec(db, ReadAll(fs::path(TAVLO_SOURCE_DIR) / "data" / "schema.sql")), SQLITE_OK);
    auto insert = [&](int machine, long long start, int minutes) {
        const long granted = 60L * minutes;
        char sql[200];
        std::snprintf(sql, sizeof sql, "insert into log values (NULL, %d, %lld, %lld, %ld);",
                      CodeNum(machine), start, start + granted, granted);
        ASSERT_EQ(Exec(db, sql), SQLITE_OK);
    };
    for (const Row& row : rows)
        insert(row.machine, LocalToEpoch(row.localStart), row.minutes);
    if (nowRowStart)
        insert(4, nowRowStart, 5);
    sqlite3_close(db);
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavlo-report-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the report in the test's directory with the given arguments
    // (each is single-quoted for the shell).
    Result Run(const std::vector<std::string>& args) {
        std::string command =
            "cd '" + m_dir.string() + "' && TZ='" + kZone + "' '" + TAVLO_REPORT_PATH + "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        // The output goes beside the directory, not into it.
        const std::string out = m_dir.string() + ".out", err = m_dir.string() + ".err";
        command += " >'" + out + "' 2>'" + err + "'";
        Result result;
        const int rc = std::system(command.c_str());
        if (rc != -1 && WIFEXITED(rc))
            result.status = WEXITSTATUS(rc);
        result.out = ReadAll(out);
        result.err = ReadAll(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    fs::path Path(const char* name) const { return m_dir / name; }

    fs::path m_dir;
};

const char kThreeDays[] = "Usage log of log.db from 2026-12-14 to 2026-12-16 (local time)\n"
                          "\n"
                          "Machine  Hand-outs  Granted  First start       Last start\n"
                          "0                2    01:30  2026-12-14 00:00  2026-12-16 23:59\n"
                          "1                1    01:30  2026-12-15 08:00  2026-12-15 08:00\n"
                          "2                1    00:00  2026-12-15 11:11  2026-12-15 11:11\n"
                          "3                3    01:45  2026-12-14 09:15  2026-12-16 07:05\n"
                          "4                1    00:25  2026-12-15 14:00  2026-12-15 14:00\n"
                          "5                1   -00:10  2026-12-14 12:00  2026-12-14 12:00\n"
                          "6                1    02:00  2026-12-15 13:30  2026-12-15 13:30\n"
                          "7                1    00:45  2026-12-14 18:40  2026-12-14 18:40\n"
                          "Total           11    07:45  2026-12-14 00:00  2026-12-16 23:59\n";

TEST_F(ReportTest, TableOfThreeDaysInLocalTime) {
    MakeLog(Path("log.db"), kRows);
    const Result r = Run({"--from", "2026-12-14", "--to=2026-12-16", "log.db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kThreeDays);
}

TEST_F(ReportTest, CsvOfTheSameTable) {
    MakeLog(Path("log.db"), kRows);
    const Result r = Run({"log.db", "--csv", "--from=2026-12-14", "--to", "2026-12-16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "machine,hand_outs,granted,first_start,last_start\n"
                     "0,2,01:30,2026-12-14 00:00,2026-12-16 23:59\n"
                     "1,1,01:30,2026-12-15 08:00,2026-12-15 08:00\n"
                     "2,1,00:00,2026-12-15 11:11,2026-12-15 11:11\n"
                     "3,3,01:45,2026-12-14 09:15,2026-12-16 07:05\n"
                     "4,1,00:25,2026-12-15 14:00,2026-12-15 14:00\n"
                     "5,1,-00:10,2026-12-14 12:00,2026-12-14 12:00\n"
                     "6,1,02:00,2026-12-15 13:30,2026-12-15 13:30\n"
                     "7,1,00:45,2026-12-14 18:40,2026-12-14 18:40\n"
                     "total,11,07:45,2026-12-14 00:00,2026-12-16 23:59\n");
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
    };
    for (const Case& c : cases) {
        const Result r = Run({"--csv", "--from", c.from, "--to", c.to, "log.db"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line, counts;
        std::getline(lines, line); // header
        for (int machine = 0; machine < 8 && std::getline(lines, line); ++machine) {
            const size_t a = line.find(',');
            const size_t b = line.find(',', a + 1);
            counts += (machine ? "," : "") + line.substr(a + 1, b - a - 1);
        }
        EXPECT_EQ(counts, c.counts) << c.from << " .. " << c.to << "\n" << r.out;
    }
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
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path("nolog.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(Exec(db, "create table other(v)"), SQLITE_OK);
        sqlite3_close(db);
    }
    std::ofstream(Path("notes.txt")) << "this is not a database, just some text\n";
    fs::create_directory(Path("dir.db"));

    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"missing.db"}, "missing.db: no such file"},
        {{}, "tavlosettings.db: no such file"},
        {{"dir.db"}, "dir.db: is a directory"},
        {{"nolog.db"}, "nolog.db: has no usage log"},
        {{"notes.txt"}, "notes.txt: cannot read the usage log: file is not a database"},
        {{"--from", "2026-02-30", "log.db"}, "bad date '2026-02-30' for --from"},
        {{"--to=2026-13-01", "log.db"}, "bad date '2026-13-01' for --to"},
        {{"--from", "16.12.2026", "log.db"}, "bad date '16.12.2026'"},
        {{"--from", "2026-12-1", "log.db"}, "bad date '2026-12-1'"},
        {{"--from="}, "bad date ''"},
        {{"--to"}, "--to needs a date"},
        {{"--from", "2026-12-16", "--to", "2026-12-15", "log.db"},
         "the range starts after it ends"},
        {{"--since", "2026-12-01"}, "unknown option '--since'"},
        {{"log.db", "other.db"}, "only one database file"},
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
}

// The report only reads: it is not held up by another connection's pending
// write, and it leaves the file and its directory as they were.
TEST_F(ReportTest, ReadsWithoutWritingOrWaitingForTheWriter) {
    MakeLog(Path("log.db"), kRows);
    const std::string before = ReadAll(Path("log.db"));
    const auto modified = fs::last_write_time(Path("log.db"));

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(Path("log.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(Exec(writer, "begin immediate; insert into log values (NULL, 0, 1, 2, 1);"),
              SQLITE_OK);
    const Result r = Run({"--from", "2026-12-14", "--to", "2026-12-16", "log.db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kThreeDays);
    ASSERT_EQ(Exec(writer, "rollback"), SQLITE_OK);
    sqlite3_close(writer);

    EXPECT_EQ(ReadAll(Path("log.db")), before);
    EXPECT_EQ(fs::last_write_time(Path("log.db")), modified);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"log.db"});
}

TEST_F(ReportTest, HelpExplainsTheOptions) {
    const Result r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"Usage: tavlo-report", "--from DATE", "--to DATE", "--csv",
                             "tavlosettings.db", "local time", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

} // namespace
