#include "widgets.h"

wxBEGIN_EVENT_TABLE(wxListControl, wxListCtrl)
    EVT_SIZE(wxListControl::OnResize)
wxEND_EVENT_TABLE()

wxListControl::wxListControl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                             long style, const wxValidator& validator, const wxString& name)
    : wxListCtrl(parent, id, pos, size, style, validator, name) {}

int SpreadColumnWidth(int width, int count, int column) {
    const int share = width / count;
    return column == count - 1 ? width - (count - 1) * share : share;
}

void wxListControl::OnResize(wxSizeEvent& event) {
    const int width = GetClientSize().GetWidth();
    const int count = GetColumnCount();
    if (count <= 0)
        return;
    for (int col = 0; col < count; ++col)
        SetColumnWidth(col, SpreadColumnWidth(width, count, col));
    event.Skip();
}
