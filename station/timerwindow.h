// The small window in the top right corner while the PC has time: the time
// left, the user's name and the machine's, above other windows but out of
// their way. No window manager frames it, so it has nothing to minimise,
// maximise or close it with; its title is "Tavlo", and the time left is in
// its _TAVLO_TIME_LEFT property, where a room's tool or a test can read it.
// In the last minutes it turns amber, in the last minute red.
#pragma once

#include "layout.h"

#include <wx/frame.h>

#include <string>

class wxPanel;
class wxStaticText;

namespace station {

class TimerWindow : public wxFrame {
public:
    // How urgent the time left is: its colours.
    enum class Urgency { Normal, Soon, LastMinute };

    TimerWindow();
    // `left` as FormatTimeLeft writes it; `user` "" when there is no name;
    // `machine` the machine's name.
    void SetTime(const std::string& left, const std::string& user, const std::string& machine,
                 Urgency urgency);
    // Puts it in the top right corner of `area` (the primary monitor's
    // usable area).
    void PlaceInCorner(const Area& area);

private:
    void OnClose(wxCloseEvent& event);

    wxPanel* m_panel;
    wxStaticText* m_caption;
    wxStaticText* m_left;
    wxStaticText* m_user;
    wxStaticText* m_machine;
    std::string m_shownLeft, m_shownUser, m_shownMachine;
    Urgency m_urgency = Urgency::Normal;
};

// The corner window's title.
extern const char kTimerTitle[];

} // namespace station
