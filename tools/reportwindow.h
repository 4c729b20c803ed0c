// The report window (tavlo-report --window, the menu's "Tavlo – kimutatás"):
// the usage log's figures for a period the attendant picks, as a table per
// machine and as charts of the hours used, with a CSV copy on request. It
// only reads the log; the sums are taken in short passes between the
// window's events, so it keeps painting and answering on a log of many
// years, and every problem is said in the window.
#pragma once

#include "report.h"

#include <wx/frame.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxIdleEvent;
class wxListCtrl;
class wxPaintEvent;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class wxSQLite;

namespace report {

// One bar of a chart: its label under it and its value in seconds.
struct Bar {
    wxString label;
    long long seconds = 0;
};

// A bar chart of hours, drawn with the toolkit: a title, a scale of whole
// hours and a bar per value, with its hours above it where there is room.
// Without bars it shows a note instead (while the figures are being summed
// up, or when there are none).
class UsageChart : public wxWindow {
public:
    UsageChart(wxWindow* parent, const wxString& name);

    void SetBars(const wxString& title, std::vector<Bar> bars);
    void SetNote(const wxString& title, const wxString& note);

    const wxString& title() const { return m_title; }
    const std::vector<Bar>& bars() const { return m_bars; }
    const wxString& note() const { return m_note; }

    // Draws the chart on any DC, `size` being the area to fill.
    void Draw(wxDC& dc, const wxSize& size) const;

private:
    void OnPaint(wxPaintEvent& event);

    wxString m_title;
    std::vector<Bar> m_bars;
    wxString m_note;
};

// Hours as the chart and the window write them: one decimal, with a decimal
// comma ("1,5").
wxString HoursText(long long seconds);

// Where the window reads and which days it starts with.
struct WindowOptions {
    // The database file; empty for the default (ChooseDatabase).
    std::string database;
    // A range of days; none for today.
    std::optional<DayRange> days;
    // Rows per pass of the sums: fewer keep each pause shorter.
    long long rowsPerPass = 8192;
    // The moment now, for today and for the hand-outs still running; empty
    // for the clock's.
    std::function<long long()> clock;
};

// The report window.
class ReportFrame : public wxFrame {
public:
    // Names of the parts, for whoever looks them up (FindWindowByName).
    static const char kTable[], kMachineChart[], kPeriodChart[], kProblem[], kHeading[];

    explicit ReportFrame(const WindowOptions& options);
    ~ReportFrame() override;

    // Whether the figures of the chosen period are complete (or failed).
    bool Finished() const;

private:
    enum {
        ID_TODAY = 501,
        ID_YESTERDAY,
        ID_THIS_MONTH,
        ID_LAST_MONTH,
        ID_RANGE,
        ID_FROM,
        ID_TO,
        ID_SHOW,
        ID_SAVE_CSV,
    };

    void BuildWindow();
    void FitColumns();
    // Starts summing up the days now chosen; a sum under way is dropped.
    void ShowChosenPeriod();
    void ShowDays(const DayRange& days);
    void ShowProblem(const wxString& text);
    // Says why there are no figures, and shows none.
    void Refuse(const wxString& problem);
    void FillFigures();
    void ClearFigures(const wxString& note);

    void OnPeriod(wxCommandEvent& event);
    void OnDateTyped(wxCommandEvent& event);
    void OnShow(wxCommandEvent& event);
    void OnSaveCsv(wxCommandEvent& event);
    void OnCloseKey(wxCommandEvent& event);
    void OnIdle(wxIdleEvent& event);
    long long Now() const;

    WindowOptions m_options;
    // The file read, and whether it is the attendant's (said in the heading).
    std::string m_database;

    wxRadioButton* m_periods[5] = {};
    wxTextCtrl* m_from = nullptr;
    wxTextCtrl* m_to = nullptr;
    wxButton* m_saveCsv = nullptr;
    wxStaticText* m_heading = nullptr;
    wxStaticText* m_problem = nullptr;
    wxListCtrl* m_table = nullptr;
    UsageChart* m_machineChart = nullptr;
    UsageChart* m_periodChart = nullptr;

    // The sums under way, on a connection of their own.
    std::unique_ptr<wxSQLite> m_db;
    std::unique_ptr<UsageSummer> m_summer;
    // The days shown, their chart's bounds (days or months) and moments.
    DayRange m_days;
    std::vector<long long> m_bounds;
    bool m_byMonth = false;
    std::optional<UsageSums> m_sums;

    wxDECLARE_EVENT_TABLE();
};

// The window's texts for a log that cannot be read, in Hungarian.
wxString LogProblemText(const std::string& path, const LogResult& result);
wxString FileProblemText(const std::string& path, FileProblem problem);
wxString RejectedRowsText(const UsageSums& sums);
// Why a file could not be written, from its errno, in Hungarian.
wxString WriteErrorText(int error);

} // namespace report
