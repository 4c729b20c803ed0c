#include "noticewindow.h"

#include "windowfit.h"
#include "xwindows.h"

#include "functions.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace station {

namespace {
constexpr int kTextWidth = 420;
const wxColour kEdge(0x1d, 0x27, 0x33);
const wxColour kFace(0xf4, 0xf6, 0xf8);
const wxColour kInk(0x1d, 0x27, 0x33);
} // namespace

NoticeWindow::NoticeWindow(const wxString& title, bool urgent, int height)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_NO_TASKBAR),
      m_height(height) {
    // Not the window manager's: it cannot give it the keyboard.
    MakeUnmanaged(this);
    // Without the window manager's frame, a dark edge sets it off.
    m_frame = new wxPanel(this);
    m_frame->SetBackgroundColour(kEdge);
    auto* panel = new wxPanel(m_frame);
    panel->SetBackgroundColour(kFace);
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_heading = new wxStaticText(panel, wxID_ANY, wxString());
    m_heading->SetFont(m_heading->GetFont().Scaled(1.8f).Bold());
    m_heading->SetForegroundColour(urgent ? wxColour(0xc6, 0x28, 0x28) : kInk);
    m_text = new wxStaticText(panel, wxID_ANY, wxString());
    m_text->SetFont(m_text->GetFont().Scaled(1.2f));
    m_text->SetForegroundColour(kInk);
    auto* ok = new wxButton(panel, wxID_OK, Txt("Rendben"));
    column->Add(m_heading, 0, wxALL, 20);
    column->Add(m_text, 0, wxLEFT | wxRIGHT, 20);
    column->Add(ok, 0, wxALIGN_RIGHT | wxALL, 20);
    panel->SetSizer(column);
    auto* edge = new wxBoxSizer(wxVERTICAL);
    edge->Add(panel, 1, wxEXPAND | wxALL, 2);
    m_frame->SetSizer(edge);
    // Only a click closes it: the keys that would press its button never
    // reach it while it has no focus, and if they ever do, nothing answers.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent&) {});
    Bind(wxEVT_CLOSE_WINDOW, &NoticeWindow::OnClose, this);
}

void NoticeWindow::Popup(const wxString& heading, const wxString& text, const Area& area) {
    m_heading->SetLabelText(heading);
    m_heading->Wrap(kTextWidth);
    m_text->SetLabelText(text);
    m_text->Wrap(kTextWidth);
    FitLabel(m_heading);
    FitLabel(m_text);
    // Sized by hand, as the window manager leaves it alone (see LockWindow).
    m_frame->GetSizer()->SetSizeHints(this);
    m_frame->SetSize(GetClientSize());
    m_frame->Layout();
    m_text->GetParent()->Layout();
    Place(area);
    // Shown without being raised or activated by the toolkit, which would
    // hand it the keyboard; the caller keeps it on top.
    if (!IsShown())
        ShowWithoutActivating();
}

void NoticeWindow::Place(const Area& area) {
    const wxSize size = GetSize();
    Move(area.x + (area.width - size.GetWidth()) / 2,
         area.y + (area.height - size.GetHeight()) * m_height / 100);
}

void NoticeWindow::OnClose(wxCloseEvent& event) {
    // Nothing but its button closes it; at the program's end it goes.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

} // namespace station
