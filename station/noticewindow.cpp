#include "noticewindow.h"

#include "windowfit.h"

#include "functions.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace station {

namespace {
constexpr int kTextWidth = 420;
}

NoticeWindow::NoticeWindow(const wxString& title, bool urgent, int height)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR),
      m_height(height) {
    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_heading = new wxStaticText(panel, wxID_ANY, wxString());
    m_heading->SetFont(m_heading->GetFont().Scaled(1.8f).Bold());
    if (urgent)
        m_heading->SetForegroundColour(wxColour(0xc6, 0x28, 0x28));
    m_text = new wxStaticText(panel, wxID_ANY, wxString());
    m_text->SetFont(m_text->GetFont().Scaled(1.2f));
    auto* ok = new wxButton(panel, wxID_OK, Txt("Rendben"));
    column->Add(m_heading, 0, wxALL, 20);
    column->Add(m_text, 0, wxLEFT | wxRIGHT, 20);
    column->Add(ok, 0, wxALIGN_RIGHT | wxALL, 20);
    panel->SetSizer(column);
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    Bind(wxEVT_CLOSE_WINDOW, &NoticeWindow::OnClose, this);
}

void NoticeWindow::Popup(const wxString& heading, const wxString& text) {
    m_heading->SetLabel(heading);
    m_heading->Wrap(kTextWidth);
    m_text->SetLabel(text);
    m_text->Wrap(kTextWidth);
    FitLabel(m_heading);
    FitLabel(m_text);
    wxWindow* panel = m_text->GetParent();
    panel->GetSizer()->SetSizeHints(this);
    panel->Layout();
    const wxRect area = MainDisplayArea();
    const wxSize size = GetSize();
    Move(area.GetLeft() + (area.GetWidth() - size.GetWidth()) / 2,
         area.GetTop() + (area.GetHeight() - size.GetHeight()) * m_height / 100);
    if (IsShown())
        Raise();
    else
        ShowWithoutActivating();
}

void NoticeWindow::OnClose(wxCloseEvent& event) {
    // The user closes it; it is shown again with the next notice.
    if (event.CanVeto()) {
        event.Veto();
        Hide();
    } else {
        Destroy();
    }
}

} // namespace station
