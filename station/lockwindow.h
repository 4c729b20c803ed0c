// The lock: one window over the whole screen, above every other window,
// that no close request, Escape or Alt+F4 removes. On each monitor it names
// the machine, tells the user that the PC is locked and to ask the counter
// for time, and shows the connection's state, the counter's last reason or
// text, and what keeps the lock from working fully (a setting, the grab).
//
// It follows the screen as it changes while locked: given a new layout (a
// monitor added or removed, the root window grown), it takes the whole new
// size and puts the texts on each monitor as it now is.
#pragma once

#include "layout.h"

#include <wx/frame.h>
#include <wx/panel.h>

#include <string>
#include <vector>

class wxStaticText;

namespace station {

// The changing lines of the lock screen (UTF-8, ready for the screen; ""
// leaves a line out).
struct LockTexts {
    std::string name;       // the machine's name
    std::string notice;     // the counter's last reason or text
    std::string connection; // the connection's state
    std::string problem;    // a setting or the grab that is not right
    bool operator==(const LockTexts& other) const {
        return name == other.name && notice == other.notice && connection == other.connection &&
               problem == other.problem;
    }
};

// The lock window's title.
extern const char kLockTitle[];

// One monitor's part of the lock: its texts, in the middle of it.
class LockPanel : public wxPanel {
public:
    LockPanel(wxWindow* parent, const Area& area);
    void SetTexts(const LockTexts& texts);

private:
    wxStaticText* m_name;
    wxStaticText* m_notice;
    wxStaticText* m_connection;
    wxStaticText* m_problem;
    int m_wrap;
};

class LockWindow : public wxFrame {
public:
    LockWindow();
    // Covers `layout`'s area, with a panel on each of its monitors.
    void SetLayout(const LockLayout& layout);
    void SetTexts(const LockTexts& texts);

private:
    void OnClose(wxCloseEvent& event);

    wxPanel* m_backdrop;
    std::vector<LockPanel*> m_panels;
    LockLayout m_layout;
    LockTexts m_texts;
};

} // namespace station
