// Sizing and placing the station's small windows.
#pragma once

#include <wx/display.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include <algorithm>

namespace station {

// Gives `label` the room that its text needs in its own font, measured line
// by line. GTK reports the size of a label whose font was changed only once
// it has been on screen, and the windows are laid out before that.
inline void FitLabel(wxStaticText* label) {
    int width = 0, height = 0;
    wxStringTokenizer lines(label->GetLabel(), "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        int w = 0, h = 0;
        label->GetTextExtent(line.empty() ? wxString(" ") : line, &w, &h);
        width = std::max(width, w);
        height += h;
    }
    label->SetMinSize(wxSize(width, height));
}

// The part of the main monitor that windows may use (without the desktop's
// panels), where the corner window and the notices go.
inline wxRect MainDisplayArea() {
    unsigned main = 0;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i)
        if (wxDisplay(i).IsPrimary())
            main = i;
    return wxDisplay(main).GetClientArea();
}

} // namespace station
