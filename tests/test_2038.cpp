// Past 2038-01-19, where a signed 32-bit count of seconds ends: the whole
// binary runs under Debian's faketime with its clock at 2038-02-01 10:00:00
// UTC (and running), as a counter's PC will be one day. A real window, a
// loopback machine, the real database file and the built report.
#include "frame_fixture.h"
#include "process.h"

#include <ctime>
#include <map>
#include <sstream>

using testing_support::LoopbackClient;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

// 2038-02-01 00:00:00 UTC.
constexpr long long kFeb2038 = 2'148'595'200LL;

// The C library's clock, which faketime sets: the test's own, apart from the
// server's.
long long Now() {
    return static_cast<long long>(std::time(nullptr));
}

// The CSV report of `dir`'s log for today, by machine and column name
// ("3" -> "granted" -> "00:15").
std::map<std::string, std::map<std::string, std::string>> CsvReport(const std::string& dir) {
    support::ChildOptions options;
    options.dir = dir;
    options.err = support::ChildOptions::Err::Pipe;
    options.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_DATA_HOME"};
    support::Child report({TAVLO_REPORT_PATH, "--csv"}, options);
    EXPECT_EQ(report.wait(60000), 0) << report.errText();
    std::istringstream lines(report.pendingOut());
    std::vector<std::string> names;
    std::map<std::string, std::map<std::string, std::string>> table;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        if (names.empty()) {
            names = cells;
            continue;
        }
        for (size_t i = 1; i < cells.size() && i < names.size(); ++i)
            table[cells[0]][names[i]] = cells[i];
    }
    return table;
}

} // namespace

class Past2038Test : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The test means nothing on today's clock.
        ASSERT_GE(Now(), kFeb2038) << "run this test under faketime (see CMakeLists.txt)";
        ASSERT_LT(Now(), kFeb2038 + 86400);
    }
    std::unique_ptr<LoopbackClient> Connect(int slot) {
        auto client = std::make_unique<LoopbackClient>("127.0.0." + std::to_string(slot + 1));
        EXPECT_TRUE(WaitFor([&] { return Utf8(Cell(slot, 3)) == "Csatlakozva"; }));
        return client;
    }
};

// A hand-out on 2038-02-01 is logged with its real times, shown at its clock
// times, comes back after a restart and is counted by the report.
TEST_F(Past2038Test, AHandOutItsRowItsRestoreAndItsReport) {
    Open();
    auto client = Connect(3);
    Select(3);
    const long long before = Now();
    wxTEST_DIALOG(Click(ID_START), ExpectText("5"));
    const long long after = Now();
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101300000"});
    std::vector<LogRow> log = support::ReadLog(Db());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].serverRow);
    EXPECT_EQ(log[0].code, CodeNum(3));
    EXPECT_TRUE(log[0].start >= before && log[0].start <= after) << log[0].start;
    EXPECT_EQ(log[0].end, log[0].start + 300);
    EXPECT_EQ(log[0].granted, 300);
    Tick();
    // TZ is UTC here: the clock times are the row's own.
    EXPECT_EQ(Utf8(Cell(3, 4)), Utf8(FormatClock(log[0].start)));
    EXPECT_EQ(Utf8(Cell(3, 4)).substr(0, 3), "10:");
    EXPECT_EQ(Utf8(Cell(3, 5)), Utf8(FormatClock(log[0].start + 300)));
    EXPECT_EQ(Utf8(Cell(3, 7)), "00:04:57");

    // A restart brings it back; the machine is not told its time is up.
    client.reset();
    CloseFrame();
    Open();
    EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
    EXPECT_EQ(Utf8(Cell(3, 1)), "Aktív");
    EXPECT_EQ(Utf8(Cell(3, 4)), Utf8(FormatClock(log[0].start)));
    client = Connect(3);
    Tick();
    EXPECT_FALSE(client->waitBytes(1, 100));
    Select(3);
    wxTEST_DIALOG(Click(ID_START), ExpectText("10"));
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101600000"});
    log = support::ReadLog(Db());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].serverRow);

    // The report of the day (its own clock, under faketime too, reads
    // 2038-02-01) counts both.
    auto report = CsvReport(m_dir.path());
    EXPECT_EQ(report["3"]["hand_outs"], "2");
    EXPECT_EQ(report["3"]["granted"], "00:15");
    EXPECT_EQ(report["3"]["first_start"].substr(0, 14), "2038-02-01 10:");
    EXPECT_EQ(report["total"]["hand_outs"], "2");
}
