// 7: the report window on a usage log of a million rows (eight years of a
// busy room, bench/common's FillLog), for this month and for the whole log.
//
//   tavlo-bench-report REPORT WORKDIR [SCREENSHOT]
//
// WORKDIR is a prepared working directory (scripts/prepare-workdir.sh); the
// log is made beside it, in WORKDIR/report.
// From outside: the built `REPORT --window` started on the log, start →
// window mapped and start → figures finished (its title back from
// "számolás…"). In this program's own main loop: a ReportFrame created →
// the first paint of its charts → figures finished, and the longest that a
// 10 ms timer waited meanwhile (how long the window could not answer). The
// reference is the same sums without a window (ReadUsageSums, passes of
// 32 768 rows). The finished window of the whole log is kept as a PNG
// screenshot (SCREENSHOT, default WORKDIR/report-window.png).
#include "common.h"

#include "libwxsqlite.h"
#include "process.h"
#include "report.h"
#include "reportwindow.h"
#include "usagelog.h"
#include "x11.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace bench;

namespace {

const char kTitle[] = "Tavlo – kimutatás";
const char kBusyTitle[] = "Tavlo – kimutatás (számolás…)";

struct InsideFigures {
    double firstPaint = -1, finished = -1, longestWait = 0;
    long timerTicks = 0;
    // The hand-outs logged meanwhile: the longest wait, how many were lost.
    double writerWait = 0;
    long writerLost = 0;
};

struct Setup {
    std::string report, workdir, log, screenshot;
    long rows = 0;
    int failures = 0;
    // The in-process figures, per range.
    std::vector<InsideFigures> inside;
    void fail(const std::string& what) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
};

// The ranges measured: this month (what the attendant looks at most) and
// every day of the log.
struct Range {
    const char* name;
    report::DayRange days;
};

std::vector<Range> Ranges() {
    long long today = 0;
    report::Today(&today);
    const report::DayRange month = report::PeriodDays(report::Period::ThisMonth, today);
    return {{"this month", month}, {"the whole log (8 years)", {today - 8 * 366, today}}};
}

// --- From outside ----------------------------------------------------------

struct OutsideFigures {
    std::vector<double> mapped, finished;
};

// Waits for the next event of `display` until `until`; false at the time.
bool NextEvent(Display* display, Clock::time_point until, XEvent* event) {
    while (!XPending(display)) {
        const double left = Ms(until - Clock::now());
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left) + 1);
    }
    XNextEvent(display, event);
    return true;
}

void MeasureOutside(Setup& s, const report::DayRange& days, OutsideFigures* f) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        s.fail("no X display");
        return;
    }
    support::IgnoreXErrors ignore;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    support::ChildOptions options;
    options.err = support::ChildOptions::Err::AppendFile;
    options.errFile = s.workdir + "/report/report-window.log";
    options.outFile = options.errFile;
    const Clock::time_point started = Clock::now();
    support::Child child({s.report, "--window", "--from", report::IsoDate(days.from), "--to",
                          report::IsoDate(days.to), s.log},
                         options);
    const Clock::time_point until = started + std::chrono::seconds(60);
    Window window = 0;
    XEvent event;
    while (!window && NextEvent(display, until, &event)) {
        if (event.type == MapNotify) {
            const std::string title = support::WindowTitle(display, event.xmap.window);
            if (title == kTitle || title == kBusyTitle)
                window = event.xmap.window;
        }
    }
    if (!window) {
        s.fail("the report window was not mapped");
        XCloseDisplay(display);
        return;
    }
    f->mapped.push_back(MsSince(started));
    XSelectInput(display, window, PropertyChangeMask);
    XSync(display, False);
    bool finished = support::WindowTitle(display, window) == kTitle;
    while (!finished && NextEvent(display, until, &event))
        finished = event.type == PropertyNotify && support::WindowTitle(display, window) == kTitle;
    if (finished)
        f->finished.push_back(MsSince(started));
    else
        s.fail("the report window did not finish its figures");
    child.stop(2000);
    XCloseDisplay(display);
}

// --- A hand-out logged meanwhile ------------------------------------------

// Another connection that appends a hand-out every 10 ms, as the server
// would with its busy timeout of a second, and notes the longest wait.
class Writer {
public:
    explicit Writer(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(m_db, 1000);
        m_thread = std::thread([this] { Run(); });
    }
    ~Writer() {
        Stop();
        sqlite3_close(m_db);
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    double longest() const { return m_longest; }
    long written() const { return m_written; }
    long lost() const { return m_lost; }

private:
    void Run() {
        while (!m_stop) {
            const long long now = static_cast<long long>(std::time(nullptr));
            const std::string sql = "insert into log values (NULL, 0, " + std::to_string(now) +
                                    ", " + std::to_string(now + 60) + ", 60);";
            const Clock::time_point started = Clock::now();
            const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
            m_longest = std::max(m_longest.load(), MsSince(started));
            (rc == SQLITE_OK ? m_written : m_lost)++;
            SleepMs(10);
        }
    }

    sqlite3* m_db = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longest{0};
    std::atomic<long> m_written{0}, m_lost{0};
};

// --- In this program's loop -------------------------------------------------

// Keeps the window's client area as a PNG, read back from the X server.
bool Screenshot(const std::string& path) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    support::IgnoreXErrors ignore;
    const Window window = support::FindWindow(display, kTitle);
    // What the screen shows there, read from the root window.
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    int x = 0, y = 0;
    Window child = 0;
    if (window && XGetWindowAttributes(display, window, &attributes) &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        image = XGetImage(display, DefaultRootWindow(display), x, y,
                          static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    bool saved = false;
    if (image) {
        wxImage png(attributes.width, attributes.height);
        for (int row = 0; row < attributes.height; ++row)
            for (int column = 0; column < attributes.width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                png.SetRGB(column, row, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
            }
        XDestroyImage(image);
        saved = png.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    }
    XCloseDisplay(display);
    return saved;
}

class BenchApp : public wxApp {
public:
    explicit BenchApp(Setup& setup) : m_setup(setup), m_ranges(Ranges()) {}

    bool OnInit() override {
        ::alarm(Quick() ? 300 : 900);
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxImage::AddHandler(new wxPNGHandler);
        m_timer.Bind(wxEVT_TIMER, &BenchApp::OnTimer, this);
        Next();
        return true;
    }

private:
    // Opens the window on the next range, or ends the run.
    void Next() {
        if (m_index >= m_ranges.size()) {
            ExitMainLoop();
            return;
        }
        m_setup.inside.emplace_back();
        report::WindowOptions options;
        options.database = m_setup.log;
        options.days = m_ranges[m_index].days;
        m_created = Clock::now();
        m_writer = std::make_unique<Writer>(m_setup.log);
        m_frame = new report::ReportFrame(options);
        wxWindow* chart = wxWindow::FindWindowByName(report::ReportFrame::kMachineChart, m_frame);
        chart->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            if (m_setup.inside.back().firstPaint < 0)
                m_setup.inside.back().firstPaint = MsSince(m_created);
            event.Skip();
        });
        m_frame->Show(true);
        m_lastTick = Clock::now();
        m_shownAt = Clock::time_point();
        m_timer.Start(10);
    }

    void OnTimer(wxTimerEvent&) {
        InsideFigures& f = m_setup.inside.back();
        const Clock::time_point now = Clock::now();
        if (f.finished < 0) {
            f.longestWait = std::max(f.longestWait, Ms(now - m_lastTick) - 10);
            ++f.timerTicks;
            m_lastTick = now;
            if (m_frame->Finished()) {
                f.finished = MsSince(m_created);
                m_shownAt = now;
                m_writer->Stop();
                f.writerWait = m_writer->longest();
                f.writerLost = m_writer->lost();
                m_writer.reset();
            }
            return;
        }
        // Half a second to paint the figures, then the picture and the next.
        if (Ms(now - m_shownAt) < 500)
            return;
        m_timer.Stop();
        if (m_index + 1 == m_ranges.size() && !Screenshot(m_setup.screenshot))
            m_setup.fail("no screenshot of the report window");
        m_frame->Destroy();
        ++m_index;
        CallAfter([this] { Next(); });
    }

    Setup& m_setup;
    std::vector<Range> m_ranges;
    size_t m_index = 0;
    report::ReportFrame* m_frame = nullptr;
    std::unique_ptr<Writer> m_writer;
    wxTimer m_timer;
    Clock::time_point m_created, m_lastTick, m_shownAt;
};

// The same sums without a window: ReadUsageSums's passes of 32 768 rows,
// with hand-outs logged meanwhile (their longest wait, and how many lost).
double SumsAlone(Setup& s, const report::DayRange& days, double* writerWait, long* writerLost) {
    std::vector<long long> moments;
    long long bad = 0;
    if (!report::MomentsOf({days.from, days.to + 1}, &moments, &bad)) {
        s.fail("no moments for the range");
        return 0;
    }
    const Clock::time_point started = Clock::now();
    wxSQLite db(nullptr);
    if (!db.OpenReadOnly(wxString::FromUTF8(s.log))) {
        s.fail("cannot open the log");
        return 0;
    }
    UsageSums sums;
    UsageRange range{moments, static_cast<long long>(std::time(nullptr))};
    Writer writer(s.log);
    if (!ReadUsageSums(db, range, report::kListedIds, &sums).ok())
        s.fail("the sums failed");
    const double took = MsSince(started);
    writer.Stop();
    *writerWait = writer.longest();
    *writerLost = writer.lost();
    return took;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavlo-bench-report REPORT WORKDIR [SCREENSHOT]\n");
        return 2;
    }
    Setup s;
    s.report = argv[1];
    s.workdir = argv[2];
    s.screenshot = argc > 3 ? argv[3] : s.workdir + "/report-window.png";
    s.rows = Quick() ? 200000 : 1000000;
    s.log = CopyWorkdir(s.workdir, "report") + "/tavlosettings.db";
    Note("7: a usage log of %ld rows for the report window\n", s.rows);
    if (const std::string error = FillLog(s.log, s.rows); !error.empty()) {
        s.fail("cannot fill the log: " + error);
        return 1;
    }

    const std::vector<Range> ranges = Ranges();
    const int rounds = Quick() ? 2 : 5;
    std::vector<OutsideFigures> outside(ranges.size());
    for (size_t r = 0; r < ranges.size(); ++r)
        for (int i = 0; i < rounds; ++i)
            MeasureOutside(s, ranges[r].days, &outside[r]);

    wxApp::SetInstance(new BenchApp(s));
    wxEntry(argc, argv);
    const std::vector<InsideFigures>& inside = s.inside;

    const std::string b7 = "7 Report window, usage log of " + std::to_string(s.rows) + " rows";
    for (size_t r = 0; r < ranges.size(); ++r) {
        const std::string range = ranges[r].name;
        double aloneWait = 0;
        long aloneLost = 0;
        const double alone = SumsAlone(s, ranges[r].days, &aloneWait, &aloneLost);
        Row(b7 + " (real tavlo-report --window)",
            range + ": start → window mapped / → figures finished, median (" +
                std::to_string(rounds) + " starts)",
            Fmt(Summarize(outside[r].mapped).median) + " / " +
                Fmt(Summarize(outside[r].finished).median) + " ms",
            "the same sums without a window (passes of 32 768 rows)", Fmt(alone) + " ms");
        if (r < inside.size()) {
            const InsideFigures& f = inside[r];
            Row(b7 + " (in-process)",
                range + ": window created → first paint / → figures finished; longest wait of a " +
                    "10 ms timer meanwhile",
                Fmt(f.firstPaint) + " / " + Fmt(f.finished) + " ms; " + Fmt(f.longestWait) + " ms",
                "the same sums without a window", Fmt(alone) + " ms");
            Row(b7 + " (in-process)",
                range + ": a hand-out logged every 10 ms meanwhile, longest wait (lost)",
                Fmt(f.writerWait) + " ms (" + std::to_string(f.writerLost) + ")",
                "the same beside the sums without a window; the server waits up to",
                Fmt(aloneWait) + " ms (" + std::to_string(aloneLost) + "); 1000 ms");
        }
    }
    Note("7: screenshot of the finished window: %s\n", s.screenshot.c_str());
    return s.failures ? 1 : 0;
}
