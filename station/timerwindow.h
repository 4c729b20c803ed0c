// The small window in the top right corner while the PC has time: the time
// left and the user's name, above other windows but out of their way. The
// time left is in its title too, where a taskbar or a test can read it. In
// the last minutes it turns amber, in the last minute red.
#pragma once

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
    // `left` as FormatTimeLeft writes it; `user` "" when there is no name.
    void SetTime(const std::string& left, const std::string& user, Urgency urgency);
    // Puts it in the top right corner of the main monitor's work area.
    void PlaceInCorner();

private:
    void OnClose(wxCloseEvent& event);

    wxPanel* m_panel;
    wxStaticText* m_caption;
    wxStaticText* m_left;
    wxStaticText* m_user;
    std::string m_shownLeft, m_shownUser;
    Urgency m_urgency = Urgency::Normal;
};

// The title that carries the time left: "Tavlo – hátralévő idő: 0:59".
std::string TimerTitle(const std::string& left);

} // namespace station
