// The lock: one window over each monitor, above every other window, that no
// close request, Escape or Alt+F4 removes. It tells the user that the PC is
// locked and to ask the counter for time, and shows the connection's state,
// the counter's last reason or text, and what keeps the lock from working
// fully (a setting, the grab).
#pragma once

#include <wx/frame.h>
#include <wx/gdicmn.h>

#include <string>
#include <vector>

class wxStaticText;

namespace station {

// The changing lines of the lock screen (UTF-8; "" leaves a line out).
struct LockTexts {
    std::string notice;     // the counter's last reason or text
    std::string connection; // the connection's state
    std::string problem;    // a setting or the grab that is not right
    bool operator==(const LockTexts& other) const {
        return notice == other.notice && connection == other.connection && problem == other.problem;
    }
};

// Every lock window's title.
extern const char kLockTitle[];

class LockWindow : public wxFrame {
public:
    explicit LockWindow(const wxRect& area);
    void SetTexts(const LockTexts& texts);

private:
    void OnClose(wxCloseEvent& event);

    wxWindow* m_panel;
    wxStaticText* m_notice;
    wxStaticText* m_connection;
    wxStaticText* m_problem;
    LockTexts m_texts;
};

// The lock windows of every monitor, made again when the monitors changed.
class LockScreen {
public:
    LockScreen() = default;
    ~LockScreen();
    LockScreen(const LockScreen&) = delete;
    LockScreen& operator=(const LockScreen&) = delete;

    void Show(const LockTexts& texts);
    void Hide();
    void SetTexts(const LockTexts& texts);
    bool IsShown() const { return m_shown; }
    std::vector<wxTopLevelWindow*> Windows() const;
    // Whether the monitors are not the ones the windows were made for.
    bool MonitorsChanged() const;

private:
    void Rebuild();

    std::vector<LockWindow*> m_windows;
    std::vector<wxRect> m_areas;
    LockTexts m_texts;
    bool m_shown = false;
};

} // namespace station
