// The report window in the toolkit's loop over real database files: the
// figures of a period in its table and charts, the periods, a range of the
// attendant's own, every problem said in the window, the CSV copy, and a
// long log summed up while the window goes on answering. Local days are
// Central European, with summer time, so that they differ from UTC's.
#include "db.h"
#include "frame_fixture.h"
#include "process.h"
#include "reportwindow.h"
#include "timezone.h"

#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using report::ReportFrame;
using report::UsageChart;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

const char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Seconds since the epoch of a winter local time "YYYY-MM-DD HH:MM" (+1 h).
long long Winter(const char* text) {
    std::tm tm{};
    strptime(text, "%Y-%m-%d %H:%M", &tm);
    return static_cast<long long>(timegm(&tm)) - 3600;
}

// Three December days: a hand-out replaced after 10 minutes, one ended with
// 0 minutes, one of negative minutes, one that runs past midnight, and one
// on the day before.
std::vector<LogRow> ThreeDays() {
    struct Row {
        int machine;
        const char* start;
        int minutes;
    };
    const Row rows[] = {
        {2, "2026-12-13 23:00", 90},  {0, "2026-12-14 09:00", 60}, {0, "2026-12-14 09:10", 80},
        {3, "2026-12-15 10:00", 30},  {3, "2026-12-15 10:20", 0},  {7, "2026-12-16 11:00", -10},
        {5, "2026-12-16 23:30", 120},
    };
    std::vector<LogRow> log;
    for (const Row& row : rows) {
        const long long start = Winter(row.start);
        log.push_back(
            support::HandOut(row.machine, start, start + 60LL * row.minutes, 60LL * row.minutes));
    }
    return log;
}

// Answers the CSV's save dialog with a path, as typed into it.
class ExpectSavePath : public wxExpectModalBase<wxFileDialog, ExpectSavePath> {
public:
    explicit ExpectSavePath(const std::string& path) : m_path(wxString::FromUTF8(path)) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        dialog->SetPath(m_path);
        return wxID_OK;
    }

private:
    wxString m_path;
};

} // namespace

// GTK takes the home folder from HOME once, at its first use, and its file
// chooser makes folders there in later tests: one home for the whole run,
// emptied after each test and removed at the end, so that none is left in
// /tmp.
class OneHome : public ::testing::Environment {
public:
    static std::string Path() { return s_dir->path() + "/home"; }
    void SetUp() override { s_dir = std::make_unique<testing_support::TempWorkDir>(); }
    void TearDown() override { s_dir.reset(); }

private:
    static inline std::unique_ptr<testing_support::TempWorkDir> s_dir;
};
::testing::Environment* const kOneHome = ::testing::AddGlobalTestEnvironment(new OneHome);

class ReportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A home with no attendant's log unless a test makes one.
        for (const char* variable : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(variable);
            m_saved.push_back({variable, value ? value : "", value != nullptr});
        }
        ::setenv("HOME", OneHome::Path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        if (m_frame)
            m_frame->Destroy();
        WaitFor([&] { return !m_frame; }, 2000);
        for (const Saved& s : m_saved) {
            if (s.had)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
        std::error_code ignored;
        std::filesystem::remove_all(OneHome::Path(), ignored);
    }

    std::string Log() const { return m_dir.path() + "/log.db"; }
    void MakeLog(const std::string& file, const std::vector<LogRow>& rows) {
        ASSERT_EQ(support::Exec(file, support::ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql")), "");
        ASSERT_EQ(support::AppendLogRows(file, rows), "");
    }

    // Opens the window as of the local moment `now`.
    ReportFrame* Open(report::WindowOptions options, const char* now) {
        const long long moment = Winter(now);
        options.clock = [moment] { return moment; };
        m_frame = new ReportFrame(options);
        m_frame->Show(true);
        RunEvents(20);
        return m_frame.get();
    }
    // Lets the loop go idle, as it does between events, until the figures
    // are there (the sums run a pass per idle event).
    bool Idle(const std::function<bool()>& done, int ms = 20000) {
        return WaitFor(
            [&] {
                wxTheApp->ProcessIdle();
                return done();
            },
            ms);
    }
    bool WaitDone(int ms = 20000) {
        return Idle([&] { return !Status().StartsWith(wxString::FromUTF8("Számolás")); }, ms);
    }

    template <class T> T* Part(const char* name) const {
        return wxDynamicCast(wxWindow::FindWindowByName(name, m_frame.get()), T);
    }
    wxString Status() const { return m_frame->GetStatusBar()->GetStatusText(0); }
    std::string Text(const char* name) const { return Utf8(Part<wxWindow>(name)->GetLabel()); }
    // The problem line, empty when it is hidden, as one line.
    std::string Problem() const {
        wxWindow* problem = Part<wxWindow>(ReportFrame::kProblem);
        wxString text = problem->IsShown() ? problem->GetLabel() : wxString();
        text.Replace("\n", " ");
        return Utf8(text);
    }
    std::string Row(int row) const {
        wxListCtrl* table = Part<wxListCtrl>(ReportFrame::kTable);
        std::string text;
        for (int column = 0; column < table->GetColumnCount(); ++column)
            text += (column ? "|" : "") + Utf8(table->GetItemText(row, column));
        return text;
    }
    std::vector<long long> Bars(const char* chart) const {
        std::vector<long long> seconds;
        for (const report::Bar& bar : Part<UsageChart>(chart)->bars())
            seconds.push_back(bar.seconds);
        return seconds;
    }
    std::string Labels(const char* chart) const {
        std::string labels;
        for (const report::Bar& bar : Part<UsageChart>(chart)->bars())
            labels += (labels.empty() ? "" : ",") + Utf8(bar.label);
        return labels;
    }

    // What a click on a period does: the button is set and says so.
    void Choose(const char* period) {
        wxRadioButton* radio = Part<wxRadioButton>(period);
        radio->SetValue(true);
        wxCommandEvent click(wxEVT_RADIOBUTTON, radio->GetId());
        click.SetEventObject(radio);
        click.SetInt(1);
        radio->GetEventHandler()->ProcessEvent(click);
    }
    // Days typed into the two fields (each change said as typing says it),
    // then Enter in the second.
    void TypeRange(const char* from, const char* to) {
        Part<wxTextCtrl>("from")->SetValue(wxString::FromUTF8(from));
        wxTextCtrl* field = Part<wxTextCtrl>("to");
        field->SetValue(wxString::FromUTF8(to));
        wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
        enter.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(enter);
    }
    void Click(const char* button) {
        wxWindow* window = Part<wxWindow>(button);
        wxCommandEvent click(wxEVT_BUTTON, window->GetId());
        click.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(click);
    }

    struct Saved {
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<Saved> m_saved;
    support::ScopedTimeZone m_zone{kZone};
    testing_support::TempWorkDir m_dir;
    wxWeakRef<ReportFrame> m_frame;
};

// The days' figures: per machine and in total, the time granted and the time
// used (the replaced hand-out only until it was replaced, the one ended with
// 0 until then, negative minutes none), in the table and the two charts.
TEST_F(ReportWindowTest, TheFiguresOfARangeInTheTableAndTheCharts) {
    MakeLog(Log(), ThreeDays());
    report::WindowOptions options;
    options.database = Log();
    options.days =
        report::DayRange{report::DaysFromCivil(2026, 12, 14), report::DaysFromCivil(2026, 12, 16)};
    Open(options, "2026-12-20 12:00");
    ASSERT_TRUE(WaitDone());

    EXPECT_EQ(m_frame->GetTitle(), wxString::FromUTF8("Tavlo – kimutatás"));
    EXPECT_EQ(Text(ReportFrame::kHeading),
              "Felhasználási napló: " + Log() + ", 2026-12-14 – 2026-12-16 (helyi idő)");
    EXPECT_EQ(Problem(), "");
    wxListCtrl* table = Part<wxListCtrl>(ReportFrame::kTable);
    std::string headings;
    for (int column = 0; column < table->GetColumnCount(); ++column) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        table->GetColumn(column, item);
        headings += (column ? "|" : "") + Utf8(item.GetText());
    }
    EXPECT_EQ(headings, "Gép|Kiadások száma|Kiadott idő (óra:perc)|Felhasznált idő (óra:perc)|"
                        "Első kiadás|Utolsó kiadás");
    EXPECT_EQ(Row(0), "0|2|02:20|01:30|2026-12-14 09:00|2026-12-14 09:10");
    EXPECT_EQ(Row(1), "1|0|00:00|00:00|–|–");
    EXPECT_EQ(Row(3), "3|2|00:30|00:20|2026-12-15 10:00|2026-12-15 10:20");
    EXPECT_EQ(Row(5), "5|1|02:00|02:00|2026-12-16 23:30|2026-12-16 23:30");
    EXPECT_EQ(Row(7), "7|1|-00:10|00:00|2026-12-16 11:00|2026-12-16 11:00");
    EXPECT_EQ(Row(8), "Összesen|6|04:40|03:50|2026-12-14 09:00|2026-12-16 23:30");

    EXPECT_EQ(Labels(ReportFrame::kMachineChart), "0,1,2,3,4,5,6,7");
    EXPECT_EQ(Bars(ReportFrame::kMachineChart),
              (std::vector<long long>{5400, 0, 0, 1200, 0, 7200, 0, 0}));
    // The hand-out that runs past midnight is used on the day it started.
    EXPECT_TRUE(Part<UsageChart>(ReportFrame::kPeriodChart)->IsShown());
    EXPECT_EQ(Utf8(Part<UsageChart>(ReportFrame::kPeriodChart)->title()),
              "Felhasznált órák naponta");
    EXPECT_EQ(Labels(ReportFrame::kPeriodChart), "14,15,16");
    EXPECT_EQ(Bars(ReportFrame::kPeriodChart), (std::vector<long long>{5400, 1200, 7200}));
    EXPECT_EQ(Utf8(Status()), "Kész. Felhasznált idő összesen: 03:50 (óra:perc)");

    // A quarter of an hour into the last hand-out, it has used that much.
    m_frame->Destroy();
    ASSERT_TRUE(WaitFor([&] { return !m_frame; }));
    Open(options, "2026-12-16 23:45");
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Row(5), "5|1|02:00|00:15|2026-12-16 23:30|2026-12-16 23:30");
    EXPECT_EQ(Bars(ReportFrame::kPeriodChart), (std::vector<long long>{5400, 1200, 900}));
}

// The periods from a day in the middle of a month; a single day has no
// chart per day. A range of the attendant's own is typed as two dates.
TEST_F(ReportWindowTest, PeriodsAndARangeOfItsOwn) {
    MakeLog(Log(), ThreeDays());
    report::WindowOptions options;
    options.database = Log();
    Open(options, "2026-12-16 10:00");
    ASSERT_TRUE(WaitDone());
    EXPECT_TRUE(Part<wxRadioButton>("today")->GetValue());
    EXPECT_EQ(Text(ReportFrame::kHeading),
              "Felhasználási napló: " + Log() + ", 2026-12-16 (helyi idő)");
    EXPECT_FALSE(Part<UsageChart>(ReportFrame::kPeriodChart)->IsShown());
    // Machine 5's hand-out has not started by 10:00.
    EXPECT_EQ(Row(8), "Összesen|2|01:50|00:00|2026-12-16 11:00|2026-12-16 23:30");

    // Frissítés sums the period again, with a hand-out logged since.
    const long long half = Winter("2026-12-16 09:30");
    ASSERT_EQ(support::AppendLogRows(Log(), {support::HandOut(1, half, half + 1800, 1800)}), "");
    Click("show");
    ASSERT_TRUE(WaitDone());
    EXPECT_TRUE(Part<wxRadioButton>("today")->GetValue());
    EXPECT_EQ(Row(1), "1|1|00:30|00:30|2026-12-16 09:30|2026-12-16 09:30");

    struct Case {
        const char* period;
        const char* from;
        const char* to;
        size_t bars;
        const char* total;
    } cases[] = {
        {"yesterday", "2026-12-15", "2026-12-15", 0, "Összesen|2|00:30|00:20"},
        // By 10:00 on the 16th machine 5's hand-out has not started.
        {"thisMonth", "2026-12-01", "2026-12-31", 31, "Összesen|8|06:40|03:50"},
        {"lastMonth", "2026-11-01", "2026-11-30", 30, "Összesen|0|00:00|00:00|–|–"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        Choose(c.period);
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(Utf8(Part<wxTextCtrl>("from")->GetValue()), c.from);
        EXPECT_EQ(Utf8(Part<wxTextCtrl>("to")->GetValue()), c.to);
        EXPECT_EQ(Part<UsageChart>(ReportFrame::kPeriodChart)->IsShown(), c.bars > 0);
        if (c.bars > 0) {
            EXPECT_EQ(Part<UsageChart>(ReportFrame::kPeriodChart)->bars().size(), c.bars);
        }
        EXPECT_EQ(Row(8).rfind(c.total, 0), 0u) << Row(8);
    }

    TypeRange("2026-12-13", "2026-12-14");
    ASSERT_TRUE(WaitDone());
    EXPECT_TRUE(Part<wxRadioButton>("range")->GetValue());
    EXPECT_EQ(Row(8), "Összesen|3|03:50|03:00|2026-12-13 23:00|2026-12-14 09:10");
    EXPECT_EQ(Labels(ReportFrame::kPeriodChart), "13,14");

    // More than 366 days are charted by month.
    TypeRange("2025-11-15", "2026-12-31");
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Utf8(Part<UsageChart>(ReportFrame::kPeriodChart)->title()),
              "Felhasznált órák havonta");
    const std::vector<long long> months = Bars(ReportFrame::kPeriodChart);
    ASSERT_EQ(months.size(), 14u);
    EXPECT_EQ(months.back(), 230 * 60);
    EXPECT_EQ(Part<UsageChart>(ReportFrame::kPeriodChart)->bars().front().label, "2025-11");

    // A date that is not one, or a range that ends before it starts: said
    // in the window, with no figures.
    const struct {
        const char* from;
        const char* to;
        const char* says;
    } wrong[] = {
        {"2026-02-30", "2026-03-01",
         "Hibás dátum: „2026-02-30”. A napot ÉÉÉÉ-HH-NN alakban adja meg, például 2026-12-01."},
        {"2026-12-01", "dec. 5",
         "Hibás dátum: „dec. 5”. A napot ÉÉÉÉ-HH-NN alakban adja meg, "
         "például 2026-12-01."},
        {"2026-12-16", "2026-12-15", "Az időszak eleje későbbi, mint a vége."},
    };
    for (const auto& w : wrong) {
        TypeRange(w.from, w.to);
        RunEvents(20);
        EXPECT_EQ(Problem(), w.says);
        EXPECT_EQ(Row(8), "Összesen|||||");
        EXPECT_FALSE(Part<wxWindow>("saveCsv")->IsEnabled());
    }
}

// Which days each period takes, seen from a few days of the calendar.
TEST(ReportPeriods, DaysOfEachPeriod) {
    using report::Period;
    struct Case {
        int year, month, day;
        Period period;
        const char* from;
        const char* to;
    } cases[] = {
        {2026, 12, 16, Period::Today, "2026-12-16", "2026-12-16"},
        {2026, 3, 1, Period::Yesterday, "2026-02-28", "2026-02-28"},
        {2028, 3, 1, Period::Yesterday, "2028-02-29", "2028-02-29"},
        {2026, 12, 31, Period::ThisMonth, "2026-12-01", "2026-12-31"},
        {2028, 2, 1, Period::ThisMonth, "2028-02-01", "2028-02-29"},
        {2027, 1, 10, Period::LastMonth, "2026-12-01", "2026-12-31"},
        {2026, 3, 31, Period::LastMonth, "2026-02-01", "2026-02-28"},
    };
    for (const Case& c : cases) {
        const report::DayRange days =
            report::PeriodDays(c.period, report::DaysFromCivil(c.year, c.month, c.day));
        EXPECT_EQ(report::IsoDate(days.from), c.from) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(report::IsoDate(days.to), c.to) << c.year << "-" << c.month << "-" << c.day;
    }
}

// Every problem is said in the window, in Hungarian, and nothing goes to a
// terminal. Rows that are not the server's are named; the figures of the
// others are shown all the same.
TEST_F(ReportWindowTest, ProblemsAreSaidInTheWindow) {
    const std::string dir = m_dir.path();
    MakeLog(Log(), ThreeDays());
    ASSERT_EQ(support::Exec(Log(),
                            "insert into log values (NULL, 0, '2026-12-15', 0, 60);"
                            "insert into log values (NULL, 999, 1797330000, 1797330060, 60);"),
              "");
    ASSERT_EQ(support::Exec(dir + "/nolog.db", "create table other (x);"), "");
    m_dir.write("notes.txt", "this is not a database, just some text\n");
    ::mkdir((dir + "/dir.db").c_str(), 0755);
    const std::string attendant = OneHome::Path() + "/.local/share/tavlo/tavlosettings.db";
    struct Case {
        std::string database;
        std::string says;
    } cases[] = {
        {"", "Nem található a felhasználási napló: sem ebben a mappában (tavlosettings.db), sem a "
             "pult szokásos helyén (" +
                 attendant +
                 "). Indítsa el egyszer a Tavlót a menüből, vagy adja meg a napló fájlját: "
                 "tavlo-report --window FÁJL."},
        {dir + "/missing.db", "Nincs ilyen fájl: " + dir + "/missing.db."},
        {dir + "/dir.db", "A(z) " + dir + "/dir.db egy mappa, nem a felhasználási napló fájlja."},
        {dir + "/notes.txt", "A(z) " + dir + "/notes.txt nem adatbázis, vagy megsérült."},
        {dir + "/nolog.db", "A(z) " + dir +
                                "/nolog.db fájlban nincs felhasználási napló (hiányzik a log "
                                "tábla)."},
        {Log(), "Figyelem: a felhasználási napló 2 sorában olyan érték áll, amilyet a szerver nem "
                "ír; ezek a sorok kimaradnak az összesítésből (sorazonosítók: 8, 9)."},
    };
    support::StderrCapture caught;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        report::WindowOptions options;
        options.database = c.database;
        options.days = report::DayRange{report::DaysFromCivil(2026, 12, 14),
                                        report::DaysFromCivil(2026, 12, 16)};
        Open(options, "2026-12-20 12:00");
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(Problem(), c.says);
        const bool figures = c.database == Log();
        EXPECT_EQ(Row(8), figures ? "Összesen|6|04:40|03:50|2026-12-14 09:00|2026-12-16 23:30"
                                  : "Összesen|||||");
        EXPECT_EQ(Part<wxWindow>("saveCsv")->IsEnabled(), figures);
        m_frame->Destroy();
        ASSERT_TRUE(WaitFor([&] { return !m_frame; }));
    }
    EXPECT_EQ(caught.Text(), "");
    EXPECT_NE(access((dir + "/missing.db").c_str(), F_OK), 0);

    // Without a log here, the attendant's is read, and the heading says so
    // (from the home folder).
    ASSERT_EQ(std::system(("mkdir -p " + attendant.substr(0, attendant.rfind('/'))).c_str()), 0);
    MakeLog(attendant, ThreeDays());
    Open(report::WindowOptions(), "2026-12-15 12:00");
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Text(ReportFrame::kHeading),
              "Felhasználási napló: ~/.local/share/tavlo/tavlosettings.db, 2026-12-15 (helyi idő)");
    EXPECT_EQ(Row(8), "Összesen|2|00:30|00:20|2026-12-15 10:00|2026-12-15 10:20");
}

// "Mentés CSV-be" writes what --csv prints for the same days. A file that
// cannot be written (a folder in its place, a full disk) is said in a
// message box, and the log itself is never written to.
TEST_F(ReportWindowTest, SavesTheFiguresAsCsv) {
    MakeLog(Log(), ThreeDays());
    report::WindowOptions options;
    options.database = Log();
    options.days =
        report::DayRange{report::DaysFromCivil(2026, 12, 14), report::DaysFromCivil(2026, 12, 16)};
    Open(options, "2026-12-20 12:00");
    ASSERT_TRUE(WaitDone());
    const std::string csv = m_dir.path() + "/december.csv";
    wxTEST_DIALOG(Click("saveCsv"), ExpectSavePath(csv));
    EXPECT_EQ(support::ReadFile(csv), "machine,hand_outs,granted,first_start,last_start,used\n"
                                      "0,2,02:20,2026-12-14 09:00,2026-12-14 09:10,01:30\n"
                                      "1,0,00:00,,,00:00\n"
                                      "2,0,00:00,,,00:00\n"
                                      "3,2,00:30,2026-12-15 10:00,2026-12-15 10:20,00:20\n"
                                      "4,0,00:00,,,00:00\n"
                                      "5,1,02:00,2026-12-16 23:30,2026-12-16 23:30,02:00\n"
                                      "6,0,00:00,,,00:00\n"
                                      "7,1,-00:10,2026-12-16 11:00,2026-12-16 11:00,00:00\n"
                                      "total,6,04:40,2026-12-14 09:00,2026-12-16 23:30,03:50\n");
    EXPECT_EQ(Utf8(Status()), "Mentve: " + csv);

    const std::string log = support::ReadFile(Log());
    ASSERT_EQ(::mkdir((m_dir.path() + "/folder.csv").c_str(), 0755), 0);
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {m_dir.path() + "/folder.csv",
         "A fájl nem menthető: " + m_dir.path() + "/folder.csv (ez egy mappa)."},
        {"/dev/full", "A fájl nem menthető: /dev/full (megtelt a lemez)."},
        {Log(), "A felhasználási naplót nem lehet felülírni. Válasszon másik fájlt."},
    };
    for (const Case& c : cases) {
        ExpectMessage::Seen seen;
        wxTEST_DIALOG(Click("saveCsv"), ExpectSavePath(c.path), ExpectMessage(&seen));
        EXPECT_EQ(Utf8(seen.message), c.says);
        EXPECT_EQ(Utf8(seen.caption), "Tavlo – hiba");
    }
    EXPECT_EQ(support::ReadFile(Log()), log);
}

// A long log is summed up a pass at a time between the window's events: the
// window shows how far it has come, takes the attendant's next choice at
// once (dropping the sums under way), and leaves the file as it was.
TEST_F(ReportWindowTest, KeepsAnsweringWhileALongLogIsSummedUp) {
    MakeLog(Log(), {});
    const long long noon = Winter("2026-12-15 12:00");
    ASSERT_EQ(support::Exec(Log(), "with recursive n(i) as (select 0 union all select i + 1 from "
                                   "n where i < 99999), s(i, start) as (select i, " +
                                       std::to_string(noon) +
                                       " + i * 43199 / 100000 from n) insert into log select "
                                       "NULL, (i % 8) / 4 * 29 + i % 4 * 7, start, start + 60, 60 "
                                       "from s;"),
              "");
    const std::string before = support::ReadFile(Log());
    struct stat was {};
    ASSERT_EQ(::stat(Log().c_str(), &was), 0);

    report::WindowOptions options;
    options.database = Log();
    options.rowsPerPass = 1000;
    Open(options, "2026-12-16 10:00");
    ASSERT_TRUE(Utf8(Status()).rfind("Számolás", 0) == 0) << Utf8(Status());
    EXPECT_EQ(Utf8(m_frame->GetTitle()), "Tavlo – kimutatás (számolás…)");
    EXPECT_EQ(Utf8(Part<UsageChart>(ReportFrame::kMachineChart)->note()), "Számolás…");
    ASSERT_TRUE(Idle([&] { return Utf8(Status()).find('%') != std::string::npos; }));

    Choose("yesterday");
    ASSERT_TRUE(Utf8(Status()).rfind("Számolás", 0) == 0) << Utf8(Status());
    ASSERT_TRUE(WaitDone(60000));
    const std::string total = Row(8);
    EXPECT_EQ(total.rfind("Összesen|100000|1666:40|", 0), 0u) << total;
    EXPECT_NE(total.find("|2026-12-15 12:00|2026-12-15 23:59"), std::string::npos) << total;
    EXPECT_EQ(Problem(), "");

    struct stat is {};
    ASSERT_EQ(::stat(Log().c_str(), &is), 0);
    EXPECT_EQ(support::ReadFile(Log()), before);
    EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

// The chart draws each bar as tall as its hours: drawn into a bitmap, the
// bar of two hours is twice as tall as the bar of one.
TEST_F(ReportWindowTest, BarsAreAsTallAsTheirHours) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "chart");
    UsageChart* chart = new UsageChart(frame, "chart");
    chart->SetBars("Felhasznált órák gépenként", {{"0", 7200}, {"1", 3600}, {"2", 0}});
    const wxSize size(300, 240);
    wxBitmap bitmap(size);
    {
        wxMemoryDC dc(bitmap);
        chart->Draw(dc, size);
    }
    const wxImage image = bitmap.ConvertToImage();
    frame->Destroy();
    // The height of the bar's colour in the middle of each third of the plot.
    auto barHeight = [&](int third) {
        int tallest = 0;
        for (int x = size.x * third / 3; x < size.x * (third + 1) / 3; ++x) {
            int height = 0;
            for (int y = 0; y < size.y; ++y)
                height += image.GetRed(x, y) == 52 && image.GetGreen(x, y) == 101 &&
                          image.GetBlue(x, y) == 164;
            tallest = std::max(tallest, height);
        }
        return tallest;
    };
    const int two = barHeight(0), one = barHeight(1), none = barHeight(2);
    EXPECT_GT(one, 20);
    EXPECT_NEAR(two, 2 * one, 2);
    EXPECT_EQ(none, 0);
}
