#include "timerwindow.h"

#include "windowfit.h"
#include "xwindows.h"

#include "functions.h"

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

const char kTimerTitle[] = "Tavlo";

TimerWindow::TimerWindow()
    : wxFrame(nullptr, wxID_ANY, kTimerTitle, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
    // The window manager leaves it alone: it cannot be minimised, closed or
    // given the keyboard, and it is never in a task bar.
    MakeUnmanaged(this);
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
    m_machine = new wxStaticText(m_panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 style | wxST_ELLIPSIZE_END);
    m_machine->SetFont(m_machine->GetFont().Scaled(0.9f));
    column->Add(m_caption, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(m_left, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    column->Add(m_user, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    column->Add(m_machine, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    m_panel->SetSizer(column);
    // Room for a long time and a name; it does not grow while it counts.
    // Sized by hand: the window manager, which would otherwise agree to its
    // size, leaves it alone.
    m_left->SetLabel("000:00:00");
    m_user->SetLabel(Txt("Felhasználó: Szentgyörgyi Eszter"));
    m_machine->SetLabel(Txt("Szentgyörgyi Eszter"));
    for (wxStaticText* line : {m_caption, m_left, m_user, m_machine})
        FitLabel(line);
    column->SetSizeHints(this);
    m_panel->SetSize(GetClientSize());
    m_user->SetLabel(wxString());
    m_machine->SetLabel(wxString());
    SetTime("", "", "", Urgency::Normal);
    Bind(wxEVT_CLOSE_WINDOW, &TimerWindow::OnClose, this);
}

void TimerWindow::SetTime(const std::string& left, const std::string& user,
                          const std::string& machine, Urgency urgency) {
    if (urgency != m_urgency || m_shownLeft.empty()) {
        const Colours colours = ColoursOf(urgency);
        m_panel->SetBackgroundColour(colours.background);
        for (wxWindow* line : {m_caption, m_left, m_user, m_machine})
            line->SetForegroundColour(colours.text);
        m_panel->Refresh();
        m_urgency = urgency;
    }
    if (left != m_shownLeft) {
        m_left->SetLabel(wxString::FromUTF8(left));
        SetTextProperty(this, "_TAVLO_TIME_LEFT", left);
        m_shownLeft = left;
    }
    // Names are shown as they are: an "&" is no mnemonic.
    if (user != m_shownUser) {
        m_user->SetLabelText(user.empty() ? wxString()
                                          : Txt("Felhasználó: ") + wxString::FromUTF8(user));
        m_shownUser = user;
    }
    if (machine != m_shownMachine) {
        m_machine->SetLabelText(wxString::FromUTF8(machine));
        m_shownMachine = machine;
    }
    m_panel->Layout();
}

void TimerWindow::PlaceInCorner(const Area& area) {
    const wxSize size = GetSize();
    Move(area.x + area.width - size.GetWidth() - kMargin, area.y + kMargin);
}

void TimerWindow::OnClose(wxCloseEvent& event) {
    // Closing it would not stop the time; it stays until the PC locks.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

} // namespace station
