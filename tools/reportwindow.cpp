// The report window: the period, the table per machine, the charts of the
// hours used and the CSV copy. The sums run one pass per idle event, so
// that painting and the attendant's clicks come first.
#include "reportwindow.h"

#include "functions.h"
#include "libwxsqlite.h"
#include "translations.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace report {

// BuildWindow gives these to the controls as their window names, so a control can be looked up by
// name without holding a pointer to it.
const char ReportFrame::kTable[] = "table";
const char ReportFrame::kMachineChart[] = "machineChart";
const char ReportFrame::kPeriodChart[] = "periodChart";
const char ReportFrame::kProblem[] = "problem";
const char ReportFrame::kHeading[] = "heading";

namespace {

// The longest range charted day by day; a longer one is charted by month.
constexpr long long kMostDaysCharted = 366;

// In the order of the texts that Cells returns, since FillFigures puts cell n into column n. They
// are kept untranslated here and go through Txt at each use.
const char* const kHeadings[] = {
    "Gép",         "Kiadások száma", "Kiadott idő (óra:perc)", "Felhasznált idő (óra:perc)",
    "Első kiadás", "Utolsó kiadás"};
// Must match the number of headings above and not exceed the number of cells Cells returns, as
// both are indexed up to it.
constexpr int kColumns = 6;

// Bytes that are not valid UTF-8 give an empty string, not a partly converted one; ShowDays tests
// for that before it opens a file.
wxString U(const std::string& text) {
    return wxString::FromUTF8(text);
}

// A path as the attendant knows it: under the home folder, from "~".
wxString Shown(const std::string& path) {
    // A HOME that is unset or not absolute leaves the prefix empty and the path whole. The slash
    // at the end keeps the match to full folder names: with HOME=/home/desk, /home/desk/a.db
    // becomes ~/a.db, while /home/desk2/a.db stays as it is.
    const char* home = std::getenv("HOME");
    const std::string prefix = home && home[0] == '/' ? std::string(home) + "/" : std::string();
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0)
        return U("~/" + path.substr(prefix.size()));
    return U(path);
}

// Whole hours with a blank between thousands, as Hungarian writes them.
wxString WholeHours(double hours) {
    wxString digits = wxString::Format("%.0f", hours);
    // Works from the right, so the positions still to come are not shifted by the blanks already
    // put in: 1234567 becomes "1234 567", then "1 234 567". Numbers of four digits or fewer stay
    // unbroken.
    for (int at = static_cast<int>(digits.length()) - 3; digits.length() > 4 && at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), " ");
    return digits;
}

// The bars, the grid and the problem text have fixed colours; the chart's background and its texts
// take the system's colours in Draw.
const wxColour kBarColour(52, 101, 164);
const wxColour kGridColour(210, 210, 210);
const wxColour kProblemColour(164, 0, 0);

} // namespace

// ---------------------------------------------------------------------------
// Texts

wxString HoursText(long long seconds) {
    // A tenth of an hour is 360 seconds, and halves round away from zero: 5400 seconds give 15
    // tenths, shown as "1,5".
    const long long tenths = std::llround(static_cast<double>(seconds) / 360.0);
    // The sign is written apart from the digits because the whole part of a small negative value
    // is 0 and would lose it: -1080 seconds are -3 tenths, shown as "-0,3". What rounds to zero
    // has no sign.
    return wxString::Format("%s%lld,%lld", tenths < 0 ? "-" : "", std::llabs(tenths) / 10,
                            std::llabs(tenths) % 10);
}

wxString FileProblemText(const std::string& path, FileProblem problem) {
    switch (problem) {
    case FileProblem::Missing:
        return Txt("Nincs ilyen fájl: ") + U(path) + ".";
    case FileProblem::Directory:
        return Txt("A(z) ") + U(path) + Txt(" egy mappa, nem a felhasználási napló fájlja.");
    case FileProblem::NotRegular:
        return Txt("A(z) ") + U(path) + Txt(" nem közönséges fájl, nem a felhasználási napló.");
    // No problem gives an empty text, which is also how ShowDays recognises that nothing stands in
    // the way.
    case FileProblem::None:
        break;
    }
    return wxString();
}

// The states a user can act on or understand have a sentence of their own; the others share the
// last one, which carries the SQLite code.
wxString LogProblemText(const std::string& path, const LogResult& result) {
    const wxString file = U(path);
    switch (result.status) {
    case LogStatus::NoTable:
        return Txt("A(z) ") + file +
               Txt(" fájlban nincs felhasználási napló (hiányzik a log tábla).");
    case LogStatus::NotFiveColumns:
        return Txt("A(z) ") + file +
               Txt(" felhasználási naplója nem a szerver által írt öt oszlopból áll.");
    case LogStatus::Locked:
        // Pressing Frissítés is a real second try, as ShowDays drops the old connection and opens
        // the file again.
        return Txt("Egy másik program zárolja a felhasználási naplót (") + file +
               Txt("). Próbálja újra kicsit később a Frissítés gombbal.");
    case LogStatus::NotADatabase:
        return Txt("A(z) ") + file + Txt(" nem adatbázis, vagy megsérült.");
    case LogStatus::InterruptedWrite:
        return Txt("A(z) ") + file +
               Txt(" fájlba írás félbeszakadt, és előbb vissza kell vonni, amihez írási jog "
                   "kell a fájlhoz és a mappájához. Indítsa el egyszer a Tavlót, majd nyissa meg "
                   "újra a kimutatást.");
    case LogStatus::NotOpen:
        return Txt("A(z) ") + file + Txt(" nem nyitható meg olvasásra.");
    // OnIdle asks for a text only when the result is not ok, so Ok stands here just to complete
    // the list of cases.
    case LogStatus::Ok:
    case LogStatus::ReadOnly:
    case LogStatus::FileGone:
    case LogStatus::Failed:
        break;
    }
    return Txt("A felhasználási napló nem olvasható (") + file +
           wxString::Format(Txt("; SQLite-hiba: %d)."), result.code);
}

// Gives a fragment without a capital or a full stop, because OnSaveCsv sets it in brackets after
// the path.
wxString WriteErrorText(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Txt("nincs ilyen mappa");
    case EACCES:
    case EPERM:
        return Txt("nincs írási jog");
    case EROFS:
        return Txt("a lemez csak olvasható");
    case ENOSPC:
    case EDQUOT:
        return Txt("megtelt a lemez");
    case EISDIR:
        return Txt("ez egy mappa");
    default:
        return wxString::Format(Txt("rendszerhiba %d"), error);
    }
}

wxString RejectedRowsText(const UsageSums& sums) {
    wxString ids;
    for (const long long id : sums.rejectedIds)
        ids += wxString::Format("%s%lld", ids.empty() ? "" : ", ", id);
    // The row count covers every rejected row, but the ids stop at the limit handed to the summer
    // (kListedIds). With 12 rejected rows and 10 ids, the dots show that the list is not whole.
    if (sums.rejectedRows > static_cast<long long>(sums.rejectedIds.size()))
        ids += Txt(", …");
    if (sums.rejectedRows == 1)
        return Txt("Figyelem: a felhasználási napló 1 sorában olyan érték áll, amilyet a szerver "
                   "nem ír; ez a sor kimarad az összesítésből (sorazonosító: ") +
               ids + ").";
    // Just the opening part is a format string; the ids are appended after formatting. A
    // translation has to keep the %lld.
    return wxString::Format(Txt("Figyelem: a felhasználási napló %lld sorában olyan érték áll, "
                                "amilyet a szerver nem ír; ezek a sorok kimaradnak az "
                                "összesítésből (sorazonosítók: "),
                            sums.rejectedRows) +
           ids + ").";
}

// ---------------------------------------------------------------------------
// The chart

UsageChart::UsageChart(wxWindow* parent, const wxString& name)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 200), wxFULL_REPAINT_ON_RESIZE,
               name) {
    // wxAutoBufferedPaintDC requires this style. The system then does not erase the background
    // first, so Draw has to fill the whole area itself, which also avoids flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &UsageChart::OnPaint, this);
}

// Bars and note exclude each other: each setter empties what the other one set, and Draw picks by
// whether there are bars. Refresh merely queues a repaint, so setting a chart twice in one event
// costs one drawing.
void UsageChart::SetBars(const wxString& title, std::vector<Bar> bars) {
    m_title = title;
    m_bars = std::move(bars);
    m_note.clear();
    Refresh();
}

void UsageChart::SetNote(const wxString& title, const wxString& note) {
    m_title = title;
    m_bars.clear();
    m_note = note;
    Refresh();
}

void UsageChart::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Draw(dc, GetClientSize());
}

// Takes everything from the DC, the given size and the members, and changes no member. All
// distances derive from the height of a text line, so the layout follows the font.
void UsageChart::Draw(wxDC& dc, const wxSize& size) const {
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const int line = dc.GetCharHeight();
    const int margin = line / 2;

    wxFont bold = GetFont();
    bold.MakeBold();
    dc.SetFont(bold);
    dc.DrawText(m_title, margin, margin);
    // Back to the regular font before anything is measured, since the text extents below depend on
    // the DC's current font.
    dc.SetFont(GetFont());

    long long most = 0;
    for (const Bar& bar : m_bars)
        most = std::max(most, bar.seconds);
    // Has to return before the scale is worked out: with no positive value the logarithm below
    // would get zero or less, and yOf would divide by a top of zero. Without bars the note is
    // shown; with bars that are all zero, a sentence saying so.
    if (m_bars.empty() || most <= 0) {
        const wxString note = m_bars.empty() ? m_note
                                             : Txt("Ebben az időszakban nem volt "
                                                   "felhasznált idő.");
        const wxSize extent = dc.GetTextExtent(note);
        dc.DrawText(note, std::max(margin, (size.x - extent.x) / 2), size.y / 2 - line / 2);
        return;
    }

    // The scale: whole hours in steps of 1, 2 or 5 times a power of ten,
    // about five of them up to the tallest bar.
    const double hours = static_cast<double>(most) / 3600.0;
    // The largest power of ten not above a fifth of the tallest bar. For 37 hours a fifth is 7.4
    // and the magnitude 1; neither 1, 2 nor 5 reaches 7.4, so the step stays 10 and the top
    // becomes 40. For 12 hours a fifth is 2.4, the step 5 and the top 15.
    const double magnitude = std::pow(10.0, std::floor(std::log10(hours / 5)));
    // The fallback when 5 is too small; ten times the magnitude is always enough, as a fifth of
    // the hours lies below it.
    double step = 10 * magnitude;
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * magnitude >= hours / 5) {
            step = m * magnitude;
            break;
        }
    }
    // The axis is labelled in whole hours, so a finer step would repeat labels. For 2 hours the
    // search gives 0.5, which is raised to 1, and the lines stand at 0, 1 and 2.
    step = std::max(step, 1.0);
    const double top = std::ceil(hours / step) * step;
    // The top value has the most digits of the scale, so its width reserves room for all the
    // labels left of the plot.
    const wxString topText = WholeHours(top);
    const int left = margin + dc.GetTextExtent(topText).x + margin;
    // Leaves room for two text lines, the title and the unit above the axis. With a line of 20
    // pixels and a margin of 10 the plot starts at 60, the title covers 10 to 30 and the unit 35
    // to 55.
    const int plotTop = margin + 2 * line + margin;
    const int plotBottom = size.y - margin - line - margin;
    const int plotRight = size.x - margin;
    // Too low for even one text line of plot: the title stays alone.
    if (plotBottom - plotTop < line)
        return;
    // Below one pixel per bar the bars would cover one another, so a note takes their place. A
    // year of 366 days needs 366 pixels between the axis and the right margin.
    if (plotRight - left < static_cast<int>(m_bars.size())) {
        const wxString note = Txt("Ennyi oszlop nem fér el: válasszon rövidebb időszakot.");
        const wxSize extent = dc.GetTextExtent(note);
        dc.DrawText(note, std::max(margin, (size.x - extent.x) / 2), size.y / 2 - line / 2);
        return;
    }
    const double height = plotBottom - plotTop;
    // Pixel rows grow downwards, so hours are subtracted from the bottom: 0 lands on plotBottom
    // and the top value on plotTop. With a plot from 60 to 260 and a top of 40, 10 hours lie at
    // 210.
    auto yOf = [&](double h) {
        return plotBottom - static_cast<int>(std::lround(h / top * height));
    };

    dc.SetPen(wxPen(kGridColour));
    // The half step of tolerance keeps the line at the top from being lost to rounding in the
    // repeated addition.
    for (double h = 0; h <= top + step / 2; h += step) {
        const int y = yOf(h);
        dc.DrawLine(left, y, plotRight, y);
        const wxString text = WholeHours(h);
        dc.DrawText(text, left - margin - dc.GetTextExtent(text).x, y - line / 2);
    }
    dc.DrawText(Txt("óra"), margin, plotTop - line - margin / 2);

    // Bars with a gap of a third of their width; their hours above them and
    // their labels below where each fits, else every n-th label.
    const double slot = static_cast<double>(plotRight - left) / static_cast<double>(m_bars.size());
    // Slots under three pixels get no gap, as there the bar needs all the width.
    const int gap = slot >= 3 ? static_cast<int>(slot / 3) : 0;
    int widestLabel = 0, widestValue = 0;
    for (const Bar& bar : m_bars) {
        widestLabel = std::max(widestLabel, dc.GetTextExtent(bar.label).x);
        widestValue = std::max(widestValue, dc.GetTextExtent(HoursText(bar.seconds)).x);
    }
    // The widest label decides for all of them. With a label of 40 pixels, a margin of 10 and
    // slots of 16.1, 50 / 16.1 rounds up to 4, so bars 0, 4, 8 and so on are labelled.
    const size_t labelEvery =
        static_cast<size_t>(std::max(1.0, std::ceil((widestLabel + margin) / slot)));
    // Decided once by the widest value, so the numbers stand above all the non-empty bars or above
    // none.
    const bool values = widestValue + 2 <= slot;
    // Without this the rectangles would be outlined with the grid's pen.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kBarColour));
    for (size_t i = 0; i < m_bars.size(); ++i) {
        const Bar& bar = m_bars[i];
        // The gap is shared between both sides, the odd pixel going to the right: a gap of 5
        // leaves 2 before the bar and 3 after it. For a slot of 16.1 the first bar is 11 pixels
        // wide.
        const int x0 = left + static_cast<int>(slot * static_cast<double>(i)) + gap / 2;
        const int x1 = left + static_cast<int>(slot * static_cast<double>(i + 1)) - (gap - gap / 2);
        const int width = std::max(1, x1 - x0);
        // A negative sum counts as zero here and gets neither a bar nor a value; its label is
        // still drawn in its turn.
        const double barHours = static_cast<double>(std::max(0LL, bar.seconds)) / 3600.0;
        const int y = yOf(barHours);
        // Any time above zero gets at least one pixel of height, so a machine used for a few
        // minutes can be told from an idle one.
        if (bar.seconds > 0)
            dc.DrawRectangle(x0, y, width, std::max(1, plotBottom - y));
        const int middle = x0 + width / 2;
        if (values && bar.seconds > 0) {
            const wxString value = HoursText(bar.seconds);
            dc.DrawText(value, middle - dc.GetTextExtent(value).x / 2, y - line);
        }
        if (i % labelEvery == 0)
            dc.DrawText(bar.label, middle - dc.GetTextExtent(bar.label).x / 2,
                        plotBottom + margin / 2);
    }
}

// ---------------------------------------------------------------------------
// The window

wxBEGIN_EVENT_TABLE(ReportFrame, wxFrame)
    EVT_RADIOBUTTON(ID_TODAY, ReportFrame::OnPeriod)
    EVT_RADIOBUTTON(ID_YESTERDAY, ReportFrame::OnPeriod)
    EVT_RADIOBUTTON(ID_THIS_MONTH, ReportFrame::OnPeriod)
    EVT_RADIOBUTTON(ID_LAST_MONTH, ReportFrame::OnPeriod)
    EVT_RADIOBUTTON(ID_RANGE, ReportFrame::OnPeriod)
    EVT_TEXT(ID_FROM, ReportFrame::OnDateTyped)
    EVT_TEXT(ID_TO, ReportFrame::OnDateTyped)
    EVT_TEXT_ENTER(ID_FROM, ReportFrame::OnShow)
    EVT_TEXT_ENTER(ID_TO, ReportFrame::OnShow)
    EVT_BUTTON(ID_SHOW, ReportFrame::OnShow)
    EVT_BUTTON(ID_SAVE_CSV, ReportFrame::OnSaveCsv)
    EVT_MENU(wxID_CLOSE, ReportFrame::OnCloseKey)
    EVT_IDLE(ReportFrame::OnIdle)
wxEND_EVENT_TABLE()

ReportFrame::ReportFrame(const WindowOptions& options)
    : wxFrame(nullptr, wxID_ANY, Txt("Tavlo – kimutatás"), wxDefaultPosition, wxSize(1000, 700)),
      m_options(options) {
    // Comes first because Refuse and ShowChosenPeriod both write into the controls.
    BuildWindow();
    long long today = 0;
    if (!DayOf(Now(), &today)) {
        Refuse(Txt("A rendszeróra nem olvasható."));
        return;
    }
    const DayRange days = m_options.days.value_or(DayRange{today, today});
    // ChangeValue sends no text event, unlike SetValue. With an event, OnDateTyped would choose
    // the range button whatever period was meant.
    m_from->ChangeValue(U(IsoDate(days.from)));
    m_to->ChangeValue(U(IsoDate(days.to)));
    // Index 4 is the range of days, 0 is today. Setting a radio button from code raises no event,
    // hence the explicit call below.
    m_periods[m_options.days ? 4 : 0]->SetValue(true);
    m_table->SetFocus();
    ShowChosenPeriod();
}

// Defined in this file, where the classes that m_summer and m_db own are complete, as deleting
// them requires.
ReportFrame::~ReportFrame() = default;

// The summer exists from the end of a successful ShowDays until OnIdle takes its result. After a
// refusal this is true as well, so it does not mean that there are figures.
bool ReportFrame::Finished() const {
    return !m_summer;
}

void ReportFrame::BuildWindow() {
    wxPanel* panel = new wxPanel(this);
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);

    // The period, and the CSV copy at the far end.
    wxStaticBoxSizer* period = new wxStaticBoxSizer(wxHORIZONTAL, panel, Txt("Időszak"));
    wxWindow* box = period->GetStaticBox();
    // Labels, names and m_periods share one index, and other methods count on it: 0 to 3 are the
    // fixed periods in the order of ShowChosenPeriod's list, 4 is the range.
    const char* const labels[] = {"Ma", "Tegnap", "Ez a hónap", "Múlt hónap", "Napok:"};
    const char* const names[] = {"today", "yesterday", "thisMonth", "lastMonth", "range"};
    // The identifiers have to be consecutive in this order for the event table to match. The group
    // style on the first button alone makes the five one group, in which choosing one clears the
    // others.
    for (int i = 0; i < 5; ++i) {
        m_periods[i] =
            new wxRadioButton(box, ID_TODAY + i, Txt(labels[i]), wxDefaultPosition, wxDefaultSize,
                              i == 0 ? wxRB_GROUP : 0, wxDefaultValidator, names[i]);
        period->Add(m_periods[i], 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    }
    // Room for the ten characters of a date and one more, plus some pixels for the field's frame.
    const wxSize dateSize(wxSize(11 * GetCharWidth() + 16, -1));
    // Without wxTE_PROCESS_ENTER the field would send no EVT_TEXT_ENTER, and Enter would not reach
    // OnShow.
    m_from = new wxTextCtrl(box, ID_FROM, wxString(), wxDefaultPosition, dateSize,
                            wxTE_PROCESS_ENTER, wxDefaultValidator, "from");
    m_to = new wxTextCtrl(box, ID_TO, wxString(), wxDefaultPosition, dateSize, wxTE_PROCESS_ENTER,
                          wxDefaultValidator, "to");
    m_from->SetHint(Txt("ÉÉÉÉ-HH-NN"));
    m_to->SetHint(Txt("ÉÉÉÉ-HH-NN"));
    period->Add(m_from, 0, wxALIGN_CENTER_VERTICAL);
    period->Add(new wxStaticText(box, wxID_ANY, Txt(" – ")), 0, wxALIGN_CENTER_VERTICAL);
    period->Add(m_to, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    period->Add(new wxButton(box, ID_SHOW, Txt("&Frissítés"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "show"),
                0, wxALIGN_CENTER_VERTICAL);
    period->AddStretchSpacer();
    m_saveCsv = new wxButton(box, ID_SAVE_CSV, Txt("&Mentés CSV-be"), wxDefaultPosition,
                             wxDefaultSize, 0, wxDefaultValidator, "saveCsv");
    period->Add(m_saveCsv, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(period, 0, wxEXPAND | wxALL, 8);

    // Shortened in the middle when the window is narrow, so that the start of the text and the
    // range at its end stay readable.
    m_heading = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxST_ELLIPSIZE_MIDDLE, kHeading);
    m_heading->SetFont(m_heading->GetFont().Bold());
    top->Add(m_heading, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    m_problem = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                                 kProblem);
    m_problem->SetForegroundColour(kProblemColour);
    top->Add(m_problem, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    m_table =
        new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES, wxDefaultValidator, kTable);
    for (int column = 0; column < kColumns; ++column)
        m_table->InsertColumn(column, Txt(kHeadings[column]),
                              column >= 1 && column <= 3 ? wxLIST_FORMAT_RIGHT
                                                         : wxLIST_FORMAT_LEFT);
    // The rows are made once, the machines at their own numbers and the total at index kMachines.
    // Later code just replaces the cells of columns 1 and up and never adds or removes a row.
    for (int row = 0; row <= kMachines; ++row)
        m_table->InsertItem(row, row < kMachines ? wxString::Format("%d", row) : Txt("Összesen"));
    m_table->SetItemFont(kMachines, m_table->GetFont().Bold());
    FitColumns();
    // Every line shows without scrolling: the heading and nine lines.
    wxRect item;
    // The row height is measured from a real row, so the rows have to be there already; if none is
    // reported, the font's height stands in. At 24 pixels and eight machines the table asks for 24
    // * 10 + 12 = 252.
    m_table->GetItemRect(0, item);
    const int rowHeight = item.height > 0 ? item.height : GetCharHeight() + 8;
    m_table->SetMinSize(wxSize(-1, rowHeight * (kMachines + 2) + 12));
    top->Add(m_table, 0, wxEXPAND | wxALL, 8);

    wxBoxSizer* charts = new wxBoxSizer(wxHORIZONTAL);
    m_machineChart = new UsageChart(panel, kMachineChart);
    m_periodChart = new UsageChart(panel, kPeriodChart);
    // The chart over time gets two thirds of the width. When ClearFigures hides it for a single
    // day, the machines' chart fills the row.
    charts->Add(m_machineChart, 1, wxEXPAND | wxRIGHT, 8);
    charts->Add(m_periodChart, 2, wxEXPAND);
    top->Add(charts, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    panel->SetSizer(top);
    // Has to exist before the constructor goes on, as both Refuse and ShowDays set its text.
    CreateStatusBar(1);
    // Ctrl+W and Ctrl+Q close the window, as in the desktop's other programs.
    wxAcceleratorEntry keys[2];
    // An accelerator sends its identifier as a menu command, which the event table passes to
    // OnCloseKey; no menu is needed.
    keys[0].Set(wxACCEL_CTRL, 'W', wxID_CLOSE);
    keys[1].Set(wxACCEL_CTRL, 'Q', wxID_CLOSE);
    SetAcceleratorTable(wxAcceleratorTable(2, keys));

    // As large as it is meant to be where the screen allows, and never
    // larger than the screen's usable area (1024 × 768 included).
    const wxRect area = wxGetClientDisplayRect();
    SetSize(std::min(1000, area.width), std::min(700, area.height));
    SetMinSize(wxSize(std::min(640, area.width), std::min(480, area.height)));
}

void ReportFrame::FitColumns() {
    // As wide as the heading and the widest cell, the total's in bold.
    const wxFont bold = m_table->GetFont().Bold();
    for (int column = 0; column < kColumns; ++column) {
        int widest = m_table->GetTextExtent(Txt(kHeadings[column])).x;
        for (int row = 0; row <= kMachines; ++row) {
            int width = 0, height = 0;
            // The total's row was given a bold font, so it is measured in bold too; in the regular
            // one its text could come out wider than the column.
            m_table->GetTextExtent(m_table->GetItemText(row, column), &width, &height, nullptr,
                                   nullptr, row == kMachines ? &bold : nullptr);
            widest = std::max(widest, width);
        }
        m_table->SetColumnWidth(column, widest + 2 * GetCharWidth() + 4);
    }
}

// An empty text hides the line and gives its room back to the table and the charts.
void ReportFrame::ShowProblem(const wxString& text) {
    m_problem->SetLabel(text);
    // Wrap puts line breaks into the label for the present width, so it must follow SetLabel. The
    // 16 pixels are the borders of 8 on both sides; the minimum of 200 covers a window that is
    // still very narrow.
    m_problem->Wrap(std::max(200, GetClientSize().x - 16));
    m_problem->Show(!text.empty());
    m_problem->GetParent()->Layout();
}

// Reads m_days and m_byMonth for the second chart's title and visibility, so a caller that changes
// the period sets both first.
void ReportFrame::ClearFigures(const wxString& note) {
    // Column 0 holds the machines' names and stays.
    for (int row = 0; row <= kMachines; ++row)
        for (int column = 1; column < kColumns; ++column)
            m_table->SetItem(row, column, wxString());
    m_machineChart->SetNote(Txt("Felhasznált órák gépenként"), note);
    m_periodChart->SetNote(
        m_byMonth ? Txt("Felhasznált órák havonta") : Txt("Felhasznált órák naponta"), note);
    m_periodChart->Show(m_days.count() > 1);
    m_periodChart->GetParent()->Layout();
    // The button and m_sums go together: without figures there is nothing to save, and OnSaveCsv
    // checks m_sums once more.
    m_saveCsv->Enable(false);
    m_sums.reset();
}

void ReportFrame::OnCloseKey(wxCommandEvent&) {
    Close();
}

void ReportFrame::OnPeriod(wxCommandEvent&) {
    ShowChosenPeriod();
}

// A day typed into either field makes the range of days the period; the
// window takes it at Enter or Frissítés.
void ReportFrame::OnDateTyped(wxCommandEvent&) {
    // Raises no radio event, so nothing is summed up for a date that is still half typed, such as
    // "2026-1".
    m_periods[4]->SetValue(true);
}

void ReportFrame::OnShow(wxCommandEvent&) {
    ShowChosenPeriod();
}

// A clock given in the options replaces the system's, both for finding today and for the moment
// handed to the summer.
long long ReportFrame::Now() const {
    return m_options.clock ? m_options.clock() : static_cast<long long>(std::time(nullptr));
}

// Works out today anew at each call, so in a window left open past midnight Frissítés moves "Ma"
// to the new day.
void ReportFrame::ShowChosenPeriod() {
    long long today = 0;
    if (!DayOf(Now(), &today)) {
        Refuse(Txt("A rendszeróra nem olvasható."));
        return;
    }
    const Period periods[] = {Period::Today, Period::Yesterday, Period::ThisMonth,
                              Period::LastMonth};
    for (int i = 0; i < 4; ++i) {
        if (m_periods[i]->GetValue()) {
            const DayRange days = PeriodDays(periods[i], today);
            // The fields show the days of the chosen period, ready to be edited into a range;
            // ChangeValue keeps the period's button chosen.
            m_from->ChangeValue(U(IsoDate(days.from)));
            m_to->ChangeValue(U(IsoDate(days.to)));
            ShowDays(days);
            return;
        }
    }
    // None of the four fixed periods is chosen, so the fields count. They may have blanks around
    // the date.
    DayRange days;
    const std::string from = m_from->GetValue().Strip(wxString::both).utf8_string();
    const std::string to = m_to->GetValue().Strip(wxString::both).utf8_string();
    // Each text is paired with the address of the day it fills, and the first one that is not a
    // date ends the attempt with that text in the message.
    for (const auto& [text, day] :
         {std::make_pair(from, &days.from), std::make_pair(to, &days.to)}) {
        if (!ParseDay(text, day)) {
            Refuse(Txt("Hibás dátum: „") + U(text) +
                   Txt("”. A napot ÉÉÉÉ-HH-NN alakban adja meg, például 2026-12-01."));
            return;
        }
    }
    // Equal days pass, as a range includes both its ends.
    if (days.from > days.to) {
        Refuse(Txt("Az időszak eleje későbbi, mint a vége."));
        return;
    }
    ShowDays(days);
}

// The common way out of every failure: it leaves no summer, no connection and no figures, but the
// controls stay usable for another try. ShowDays and OnIdle return right after it.
void ReportFrame::Refuse(const wxString& problem) {
    SetTitle(Txt("Tavlo – kimutatás"));
    // The summer was built on the connection, so it goes before the connection does.
    m_summer.reset();
    m_db.reset();
    m_heading->SetLabel(Txt("Felhasználási napló"));
    ShowProblem(problem);
    ClearFigures(wxString());
    SetStatusText(Txt("Nincs mit összesíteni."));
}

// Prepares a sum without running it: picks the file, works out the bounds, opens the database and
// leaves a summer for OnIdle to step through. Each failure ends in Refuse.
void ReportFrame::ShowDays(const DayRange& days) {
    // Whatever was being summed up is dropped with its connection.
    m_summer.reset();
    m_db.reset();
    // Set before ClearFigures, which reads both members.
    m_days = days;
    // 366 days are still charted by day; 367 go by month.
    m_byMonth = days.count() > kMostDaysCharted;
    if (m_byMonth) {
        m_bounds = MonthBounds(days);
    } else {
        m_bounds.clear();
        // Runs one day past the range, because each period ends where the next bound begins: three
        // days give four bounds.
        for (long long day = days.from; day <= days.to + 1; ++day)
            m_bounds.push_back(day);
    }
    ShowProblem(wxString());
    // The old figures go before the new heading comes, so that the two never stand together.
    ClearFigures(Txt("Számolás…"));

    if (m_options.database.empty()) {
        // Chosen anew each time, so a log that has appeared since is found at the next Frissítés.
        const DefaultDatabase choice = ChooseDatabase();
        m_database = choice.path;
        if (m_database.empty()) {
            Refuse(Txt("Nem található a felhasználási napló: sem ebben a mappában (") +
                   U(kDatabaseName) + Txt("), sem a pult szokásos helyén (") +
                   U(choice.attendantPath.empty()
                         ? std::string("~/.local/share/tavlo/") + kDatabaseName
                         : choice.attendantPath) +
                   Txt("). Indítsa el egyszer a Tavlót a menüből, vagy adja meg a napló fájlját: "
                       "tavlo-report --window FÁJL."));
            return;
        }
    } else {
        m_database = m_options.database;
    }
    const wxString range = days.from == days.to
                               ? U(IsoDate(days.from))
                               : U(IsoDate(days.from)) + Txt(" – ") + U(IsoDate(days.to));
    m_heading->SetLabel(Txt("Felhasználási napló: ") + Shown(m_database) + ", " + range +
                        Txt(" (helyi idő)"));

    wxString problem;
    std::vector<long long> moments;
    long long badDay = 0;
    // Each check runs after the one before it has passed: the kind of file, the local times, then
    // the opening. The first failure words the message.
    const FileProblem fileProblem = CheckDatabaseFile(m_database);
    if (fileProblem != FileProblem::None) {
        problem = FileProblemText(m_database, fileProblem);
    } else if (!MomentsOf(m_bounds, &moments, &badDay)) {
        problem = U(IsoDate(badDay)) + Txt(": ennek a napnak a helyi ideje nem számítható ki.");
    } else {
        m_db = std::make_unique<wxSQLite>(nullptr);
        const wxString file = wxString::FromUTF8(m_database);
        // The name is empty when the path is not valid UTF-8; the message is then the one for a
        // file that cannot be opened.
        if (file.empty() || !m_db->OpenReadOnly(file)) {
            m_db.reset();
            problem = Txt("A(z) ") + U(m_database) + Txt(" nem nyitható meg olvasásra.");
        }
    }
    if (!problem.empty()) {
        Refuse(problem);
        return;
    }
    UsageRange usage;
    // One moment more than there are periods, the last one being the end of the range.
    usage.days = moments;
    usage.now = Now();
    m_summer = std::make_unique<UsageSummer>(*m_db, usage, kListedIds, m_options.rowsPerPass);
    SetStatusText(Txt("Számolás…"));
    // The title says it too, on the taskbar and to whoever waits for the
    // figures from outside.
    SetTitle(Txt("Tavlo – kimutatás (számolás…)"));
    // Idle events follow other events, so without this the sum might not start until the mouse
    // moved or a key was pressed.
    wxWakeUpIdle();
}

void ReportFrame::OnIdle(wxIdleEvent& event) {
    // Idle events keep arriving while nothing is being summed up.
    if (!m_summer)
        return;
    // Step does one limited pass and returns true while there is more to do. RequestMore then asks
    // for another idle event, and whatever has queued up meanwhile is handled in between.
    if (m_summer->Step()) {
        SetStatusText(
            wxString::Format(Txt("Számolás… %d%%"), static_cast<int>(m_summer->progress() * 100)));
        event.RequestMore();
        return;
    }
    const LogResult result = m_summer->result();
    // Taken over before the summer is deleted, since the table and the CSV use the sums long after
    // it.
    m_sums = m_summer->sums();
    m_summer.reset();
    SetTitle(Txt("Tavlo – kimutatás"));
    // The file is not held open while the window shows its figures.
    m_db.reset();
    // Refuse also clears m_sums through ClearFigures, so the partial sums of a failed run are
    // neither shown nor saved.
    if (!result.ok()) {
        Refuse(LogProblemText(m_database, result));
        return;
    }
    FillFigures();
}

// Needs m_sums to be set, as OnIdle does just before the call.
void ReportFrame::FillFigures() {
    const UsageSums& sums = *m_sums;
    // The total needs no label here: column 0 is not written, and its name has stood there since
    // BuildWindow.
    const std::vector<Line> lines = Lines(sums, "");
    for (size_t row = 0; row < lines.size(); ++row) {
        const std::vector<std::string> cells = Cells(lines[row], "–");
        for (int column = 1; column < kColumns; ++column)
            m_table->SetItem(static_cast<long>(row), column, U(cells[column]));
    }
    FitColumns();

    std::vector<Bar> machines;
    for (int machine = 0; machine < kMachines; ++machine)
        machines.push_back({wxString::Format("%d", machine), lines[machine].usage.usedSeconds});
    m_machineChart->SetBars(Txt("Felhasznált órák gépenként"), machines);

    std::vector<Bar> periods;
    // Stops one short, as the last bound is the end of the range and starts no bar. Bar i takes
    // usedByDay[i], the time between bounds i and i + 1, whether those are days or months.
    for (size_t i = 0; i + 1 < m_bounds.size(); ++i) {
        // A month by its year and month; days by their day of the month,
        // with the month where a range spans more than one.
        const std::string date = IsoDate(m_bounds[i]);
        // For 2026-12-05 the label is "2026-12" by month, "5" within a single month and "12.05."
        // in a range over several. Going through a number drops the leading zero.
        wxString label;
        if (m_byMonth)
            label = U(date.substr(0, 7));
        else if (IsoDate(m_days.from).substr(0, 7) == IsoDate(m_days.to).substr(0, 7))
            label = wxString::Format("%d", std::atoi(date.substr(8, 2).c_str()));
        else
            label = U(date.substr(5, 2) + "." + date.substr(8, 2) + ".");
        periods.push_back({label, sums.usedByDay[i]});
    }
    m_periodChart->SetBars(
        m_byMonth ? Txt("Felhasznált órák havonta") : Txt("Felhasznált órák naponta"), periods);

    // Rejected rows are a warning beside valid figures, so saving stays allowed; without any, the
    // line is hidden.
    ShowProblem(sums.rejectedRows > 0 ? RejectedRowsText(sums) : wxString());
    m_saveCsv->Enable(true);
    SetStatusText(Txt("Kész. Felhasznált idő összesen: ") +
                  U(HoursMinutes(lines.back().usage.usedSeconds)) + Txt(" (óra:perc)"));
}

void ReportFrame::OnSaveCsv(wxCommandEvent&) {
    if (!m_sums)
        return;
    // Named after the days that were summed up, not after what may since have been typed into the
    // fields: m_sums always belongs to m_days, as ShowDays drops the one when it sets the other.
    // One day gives tavlo-kimutatas-2026-12-01.csv, a longer range adds "_" and its last day.
    const std::string from = IsoDate(m_days.from), to = IsoDate(m_days.to);
    const wxString name = U("tavlo-kimutatas-" + from + (from == to ? "" : "_" + to) + ".csv");
    wxFileDialog dialog(this, Txt("Mentés CSV-be"), wxGetHomeDir(), name,
                        Txt("CSV-fájlok (*.csv)|*.csv|Minden fájl|*"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The folder and the name, as the dialog holds them (GTK's chooser
    // gives its whole path only while it is shown).
    const std::string path =
        wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath().utf8_string();
    // The log itself is never the one written to.
    struct stat target {
    }, log{};
    // Compares device and inode rather than paths, so the log is also recognised through a link or
    // another spelling of its path. A target that does not exist yet fails the first stat and goes
    // on to be written.
    if (::stat(path.c_str(), &target) == 0 && ::stat(m_database.c_str(), &log) == 0 &&
        target.st_dev == log.st_dev && target.st_ino == log.st_ino) {
        ShowMessageBox(Txt("A felhasználási naplót nem lehet felülírni. Válasszon másik fájlt."),
                       ErrorCaption(), wxOK | wxICON_ERROR, this);
        return;
    }
    // Writes from the sums in memory; the database was closed when the summing ended and is not
    // needed again.
    const int error = WriteTextFile(path, Csv(*m_sums));
    if (error != 0) {
        ShowMessageBox(Txt("A fájl nem menthető: ") + U(path) + " (" + WriteErrorText(error) + ").",
                       ErrorCaption(), wxOK | wxICON_ERROR, this);
        return;
    }
    SetStatusText(Txt("Mentve: ") + U(path));
}

} // namespace report
