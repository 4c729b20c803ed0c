#include "timerwindow.h"

#include "windowfit.h"

#include "functions.h"

#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace station {

namespace {

struct Colours {
    wxColour background, text;
};

Colours ColoursOf(TimerWindow::Urgency urgency) {
    switch (urgency) {
    case TimerWindow::Urgency::Soon:
        return {wxColour(0xff, 0xd5, 0x80), wxColour(0x20, 0x20, 0x20)};
    case TimerWindow::Urgency::LastMinute:
        return {wxColour(0xc6, 0x28, 0x28), wxColour(0xff, 0xff, 0xff)};
    case TimerWindow::Urgency::Normal:
        break;
    }
    return {wxColour(0xf4, 0xf6, 0xf8), wxColour(0x1d, 0x27, 0x33)};
}

constexpr int kMargin = 16;

} // namespace

std::string TimerTitle(const std::string& left) {
    return "Tavlo – hátralévő idő: " + left;
}

TimerWindow::TimerWindow()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(TimerTitle("")), wxDefaultPosition,
              wxDefaultSize, wxCAPTION | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR) {
    m_panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // The lines keep the size they are given and centre their text in it.
    const long style = wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE;
    m_caption = new wxStaticText(m_panel, wxID_ANY, Txt("Hátralévő idő"), wxDefaultPosition,
                                 wxDefaultSize, style);
    m_left =
        new wxStaticText(m_panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style);
    m_left->SetFont(m_left->GetFont().Scaled(2.6f).Bold());
    m_user = new wxStaticText(m_panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                              style | wxST_ELLIPSIZE_END);
    column->Add(m_caption, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(m_left, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    column->Add(m_user, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    m_panel->SetSizer(column);
    // Room for a long time and a name; it does not grow while it counts.
    m_left->SetLabel("000:00:00");
    m_user->SetLabel(Txt("Felhasználó: Szentgyörgyi Eszter"));
    for (wxStaticText* line : {m_caption, m_left, m_user})
        FitLabel(line);
    column->SetSizeHints(this);
    m_user->SetLabel(wxString());
    SetTime("", "", Urgency::Normal);
    Bind(wxEVT_CLOSE_WINDOW, &TimerWindow::OnClose, this);
}

void TimerWindow::SetTime(const std::string& left, const std::string& user, Urgency urgency) {
    if (urgency != m_urgency || m_shownLeft.empty()) {
        const Colours colours = ColoursOf(urgency);
        m_panel->SetBackgroundColour(colours.background);
        for (wxWindow* line : {m_caption, m_left, m_user})
            line->SetForegroundColour(colours.text);
        m_panel->Refresh();
        m_urgency = urgency;
    }
    if (left != m_shownLeft) {
        m_left->SetLabel(wxString::FromUTF8(left));
        SetTitle(wxString::FromUTF8(TimerTitle(left)));
        m_shownLeft = left;
    }
    if (user != m_shownUser) {
        m_user->SetLabel(user.empty() ? wxString()
                                      : Txt("Felhasználó: ") + wxString::FromUTF8(user));
        m_shownUser = user;
    }
    m_panel->Layout();
}

void TimerWindow::PlaceInCorner() {
    const wxRect area = MainDisplayArea();
    const wxSize size = GetSize();
    Move(area.GetRight() - size.GetWidth() - kMargin, area.GetTop() + kMargin);
}

void TimerWindow::OnClose(wxCloseEvent& event) {
    // Closing it would not stop the time; it stays until the PC locks.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

} // namespace station
