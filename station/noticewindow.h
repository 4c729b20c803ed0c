// A notice in the middle of the main monitor, above other windows, that the
// user reads without having to look for it and closes with a click on its
// button: the warnings before the end of the time, and the counter's texts.
// No window manager handles it, so it never takes the keyboard focus,
// however many notices are open: what the user types goes on where it went,
// and no key (Space, Return, Escape) closes it. Closing it changes nothing
// about the time.
#pragma once

#include "layout.h"

#include <wx/frame.h>

class wxPanel;
class wxStaticText;

namespace station {

class NoticeWindow : public wxFrame {
public:
    // `title` is the window's title; `urgent` draws the heading in red;
    // `height` places it that many per cent down the free height of the
    // monitor, so that two notices do not cover each other.
    NoticeWindow(const wxString& title, bool urgent, int height);
    // Shows (or updates) the notice with a heading and a text, in `area`
    // (the primary monitor's usable area). The texts are shown as they are
    // ("&" included).
    void Popup(const wxString& heading, const wxString& text, const Area& area);
    // Moves it into `area`, for a screen that changed.
    void Place(const Area& area);

private:
    void OnClose(wxCloseEvent& event);

    wxPanel* m_frame;
    wxStaticText* m_heading;
    wxStaticText* m_text;
    int m_height;
};

} // namespace station
