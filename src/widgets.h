// A report-view list whose columns are as wide as their texts need, with the
// rest of its width spread evenly over them.
#pragma once

#include <wx/font.h>
#include <wx/listctrl.h>

#include <map>
#include <vector>

class wxListControl : public wxListCtrl {
public:
    wxListControl() = default;
    wxListControl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                  const wxValidator& validator, const wxString& name);
    ~wxListControl() override = default;

    // Gives every column the width its heading and widest cell need, and an
    // equal share of what is left of the client width.
    void OnResize(wxSizeEvent& event);

private:
    // What each column needs for its heading and its widest cell to show
    // whole.
    std::vector<int> NeededWidths();
    // The width of a text in the list's font.
    int TextWidth(const wxString& text);

    // Widths measured so far, in the font they were measured in: the list
    // is refitted on every rebuild and every size event, and most of its
    // cells repeat a few texts ("Inaktív", "--:--:--").
    std::map<wxString, int> m_textWidths;
    wxFont m_measuredFont;

    wxDECLARE_EVENT_TABLE();
};

// An equal share of `width` for one of `count` columns: width / count, the
// last one the remainder too.
int SpreadColumnWidth(int width, int count, int column);

// Column widths for a client width `width` when the columns need `needed`:
// each gets its need and an equal share of the rest. When the needs do not
// fit, each keeps its need and the list scrolls sideways.
std::vector<int> FitColumnWidths(const std::vector<int>& needed, int width);
