// A notice in the middle of the main monitor, above other windows, that the
// user reads without having to look for it and closes with its button: the
// warnings before the end of the time, and the counter's texts. It takes no
// keyboard focus when it appears, so whatever the user types goes on where
// it went, and closing it changes nothing about the time.
#pragma once

#include <wx/frame.h>

class wxStaticText;

namespace station {

class NoticeWindow : public wxFrame {
public:
    // `title` is the window's title; `urgent` draws the heading in red;
    // `height` places it that many per cent down the free height of the
    // monitor, so that two notices do not cover each other.
    NoticeWindow(const wxString& title, bool urgent, int height);
    // Shows (or updates) the notice with a heading and a text.
    void Popup(const wxString& heading, const wxString& text);

private:
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_heading;
    wxStaticText* m_text;
    int m_height;
};

} // namespace station
