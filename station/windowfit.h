// Sizing the station's windows' labels.
#pragma once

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

} // namespace station
