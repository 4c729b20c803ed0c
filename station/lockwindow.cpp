#include "lockwindow.h"

#include "windowfit.h"
#include "grab.h"

#include "functions.h"

#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace station {

const char kLockTitle[] = "Tavlo – zárolva";

namespace {

const wxColour kBackground(0x1d, 0x27, 0x33);
const wxColour kText(0xf2, 0xf4, 0xf7);
const wxColour kQuiet(0xa9, 0xb4, 0xc2);
const wxColour kProblem(0xff, 0xc0, 0x6b);

wxStaticText* Line(wxWindow* parent, const wxString& text, const wxColour& colour, double scale,
                   bool bold = false) {
    auto* line = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL);
    line->SetForegroundColour(colour);
    wxFont font = line->GetFont().Scaled(static_cast<float>(scale));
    if (bold)
        font.MakeBold();
    line->SetFont(font);
    FitLabel(line);
    return line;
}

void SetLine(wxStaticText* line, const std::string& text, int wrap) {
    line->SetLabel(wxString::FromUTF8(text));
    line->Wrap(wrap);
    FitLabel(line);
    line->Show(!text.empty());
}

} // namespace

LockWindow::LockWindow(const wxRect& area)
    : wxFrame(nullptr, wxID_ANY, Txt(kLockTitle), area.GetPosition(), area.GetSize(),
              wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP) {
    // The window manager neither frames nor stacks it: no title bar to
    // close it with, and nothing it would put above it.
    MakeUnmanaged(this);
    auto* panel = m_panel = new wxPanel(this);
    panel->SetBackgroundColour(kBackground);
    const int wrap = area.GetWidth() * 3 / 4;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(2);
    column->Add(Line(panel, Txt("Ez a gép zárolva van."), kText, 3.0, true), 0,
                wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    column->Add(Line(panel, Txt("Használati időért forduljon a pulthoz."), kText, 1.8), 0,
                wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 40);
    m_notice = Line(panel, wxString(), kText, 1.5);
    column->Add(m_notice, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    column->AddStretchSpacer(3);
    m_problem = Line(panel, wxString(), kProblem, 1.2);
    column->Add(m_problem, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 12);
    m_connection = Line(panel, wxString(), kQuiet, 1.0);
    column->Add(m_connection, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 32);
    panel->SetSizer(column);
    SetLine(m_notice, "", wrap);
    SetLine(m_problem, "", wrap);
    SetLine(m_connection, "", wrap);
    Bind(wxEVT_CLOSE_WINDOW, &LockWindow::OnClose, this);
    // Keys never reach it while the grab holds them; if they do, nothing
    // here answers them (no Escape, no Alt+F4 of its own).
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent&) {});
}

void LockWindow::SetTexts(const LockTexts& texts) {
    if (texts == m_texts)
        return;
    m_texts = texts;
    const int wrap = GetSize().GetWidth() * 3 / 4;
    SetLine(m_notice, texts.notice, wrap);
    SetLine(m_connection, texts.connection, wrap);
    SetLine(m_problem, texts.problem, wrap);
    m_panel->Layout();
}

void LockWindow::OnClose(wxCloseEvent& event) {
    // Only the end of the program (which cannot be refused) closes it.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

LockScreen::~LockScreen() {
    for (LockWindow* window : m_windows)
        window->Destroy();
}

bool LockScreen::MonitorsChanged() const {
    const unsigned count = wxDisplay::GetCount();
    if (count == 0 || count != m_areas.size())
        return true;
    for (unsigned i = 0; i < count; ++i)
        if (wxDisplay(i).GetGeometry() != m_areas[i])
            return true;
    return false;
}

void LockScreen::Rebuild() {
    for (LockWindow* window : m_windows)
        window->Destroy();
    m_windows.clear();
    m_areas.clear();
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i)
        m_areas.push_back(wxDisplay(i).GetGeometry());
    if (m_areas.empty())
        m_areas.push_back(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
    for (const wxRect& area : m_areas) {
        m_windows.push_back(new LockWindow(area));
        m_windows.back()->SetTexts(m_texts);
    }
}

void LockScreen::Show(const LockTexts& texts) {
    m_texts = texts;
    if (m_windows.empty() || MonitorsChanged())
        Rebuild();
    for (LockWindow* window : m_windows) {
        window->SetTexts(texts);
        window->Show();
        window->Raise();
    }
    m_shown = true;
}

void LockScreen::Hide() {
    for (LockWindow* window : m_windows)
        window->Hide();
    m_shown = false;
}

void LockScreen::SetTexts(const LockTexts& texts) {
    m_texts = texts;
    for (LockWindow* window : m_windows)
        window->SetTexts(texts);
}

std::vector<wxTopLevelWindow*> LockScreen::Windows() const {
    return std::vector<wxTopLevelWindow*>(m_windows.begin(), m_windows.end());
}

} // namespace station
