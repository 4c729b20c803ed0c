/*
 * Fits a list's columns to their texts. A size event has the need of each column measured, passes
 * the needs and the client width to a calculation that touches no window, and sets the resulting
 * widths. Measured widths are kept between calls, since a refit asks for the same texts again.
 */
#include "widgets.h"

#include <algorithm>
#include <map>

wxBEGIN_EVENT_TABLE(wxListControl, wxListCtrl)
    EVT_SIZE(wxListControl::OnResize)
wxEND_EVENT_TABLE()

wxListControl::wxListControl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                             long style, const wxValidator& validator, const wxString& name)
    : wxListCtrl(parent, id, pos, size, style, validator, name) {}

// The last column takes the rounding loss, so the shares add up to the width: 100 over 3 gives 33,
// 33 and 34. The count must not be 0, as it divides.
int SpreadColumnWidth(int width, int count, int column) {
    const int share = width / count;
    return column == count - 1 ? width - (count - 1) * share : share;
}

// Needs of 50, 80 and 60 in a width of 200 leave 10 to spare, shared as 3, 3 and 4: the result is
// 53, 83 and 64.
std::vector<int> FitColumnWidths(const std::vector<int>& needed, int width) {
    const int count = static_cast<int>(needed.size());
    int spare = width;
    for (const int need : needed)
        spare -= need;
    std::vector<int> widths = needed;
    if (spare <= 0 || count == 0)
        return widths;
    for (int col = 0; col < count; ++col)
        widths[col] += SpreadColumnWidth(spare, count, col);
    return widths;
}

int wxListControl::TextWidth(const wxString& text) {
    // The times of the running grants change on every tick: the widths kept
    // are bounded, and measured again after a clearing.
    constexpr std::size_t kKept = 256;
    // Clearing before the insertion below keeps the map to 256 entries at most.
    if (GetFont() != m_measuredFont || m_textWidths.size() >= kKept) {
        m_textWidths.clear();
        m_measuredFont = GetFont();
    }
    // An existing entry is left alone; the 0 is a placeholder for a new one.
    const auto [it, added] = m_textWidths.emplace(text, 0);
    if (added)
        it->second = GetTextExtent(text).x;
    return it->second;
}

std::vector<int> wxListControl::NeededWidths() {
    // The list draws a heading with 5 pixels on either side of its text
    // inside the heading's frame, and a cell with 4 on either side.
    constexpr int kHeadingMargins = 12;
    constexpr int kCellMargins = 10;
    const int count = GetColumnCount();
    std::vector<int> needed(static_cast<size_t>(count));
    for (int col = 0; col < count; ++col) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        GetColumn(col, heading);
        int need = TextWidth(heading.GetText()) + kHeadingMargins;
        for (long row = 0; row < GetItemCount(); ++row)
            need = std::max(need, TextWidth(GetItemText(row, col)) + kCellMargins);
        needed[col] = need;
    }
    return needed;
}

void wxListControl::OnResize(wxSizeEvent& event) {
    const int count = GetColumnCount();
    if (count <= 0)
        return;
    const std::vector<int> widths = FitColumnWidths(NeededWidths(), GetClientSize().GetWidth());
    for (int col = 0; col < count; ++col)
        SetColumnWidth(col, widths[col]);
    // Lets the other size handlers, the base class's among them, run too.
    event.Skip();
}
