// A report-view list that keeps its columns spread evenly over its width.
#pragma once

#include <wx/listctrl.h>

class wxListControl : public wxListCtrl {
public:
    wxListControl() = default;
    wxListControl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                  const wxValidator& validator, const wxString& name);
    ~wxListControl() override = default;

    // Gives every column an equal share of the client width, the last one
    // the remainder as well.
    void OnResize(wxSizeEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

// Column widths for a client width `width` and `count` columns: every one
// gets width / count, the last one the remainder too.
int SpreadColumnWidth(int width, int count, int column);
