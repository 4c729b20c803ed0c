#include "lockwindow.h"

#include "windowfit.h"
#include "xwindows.h"

#include "functions.h"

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
    auto* line = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL);
    line->SetForegroundColour(colour);
    wxFont font = line->GetFont().Scaled(static_cast<float>(scale));
    if (bold)
        font.MakeBold();
    line->SetFont(font);
    // What the server sent is shown as it is: an "&" is no mnemonic.
    line->SetLabelText(text);
    FitLabel(line);
    return line;
}

void SetLine(wxStaticText* line, const std::string& text, int wrap) {
    line->SetLabelText(wxString::FromUTF8(text));
    line->Wrap(wrap);
    FitLabel(line);
    line->Show(!text.empty());
}

wxRect RectOf(const Area& area) {
    return wxRect(area.x, area.y, area.width, area.height);
}

} // namespace

LockPanel::LockPanel(wxWindow* parent, const Area& area)
    : wxPanel(parent, wxID_ANY, wxPoint(area.x, area.y), wxSize(area.width, area.height)),
      m_wrap(area.width * 3 / 4) {
    SetBackgroundColour(kBackground);
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_name = Line(this, wxString(), kQuiet, 2.0, true);
    column->AddStretchSpacer(2);
    column->Add(m_name, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 16);
    column->Add(Line(this, Txt("Ez a gép zárolva van."), kText, 3.0, true), 0,
                wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    column->Add(Line(this, Txt("Használati időért forduljon a pulthoz."), kText, 1.8), 0,
                wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 40);
    m_notice = Line(this, wxString(), kText, 1.5);
    column->Add(m_notice, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 24);
    column->AddStretchSpacer(3);
    m_problem = Line(this, wxString(), kProblem, 1.2);
    column->Add(m_problem, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 12);
    m_connection = Line(this, wxString(), kQuiet, 1.0);
    column->Add(m_connection, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 32);
    SetSizer(column);
    SetTexts(LockTexts());
}

void LockPanel::SetTexts(const LockTexts& texts) {
    SetLine(m_name, texts.name, m_wrap);
    SetLine(m_notice, texts.notice, m_wrap);
    SetLine(m_connection, texts.connection, m_wrap);
    SetLine(m_problem, texts.problem, m_wrap);
    Layout();
    Refresh();
}

LockWindow::LockWindow()
    : wxFrame(nullptr, wxID_ANY, Txt(kLockTitle), wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
    // The window manager neither frames nor stacks it: no title bar to
    // close it with, nothing it would put above it, nothing it has to agree
    // to before the window is drawn.
    MakeUnmanaged(this);
    m_backdrop = new wxPanel(this);
    m_backdrop->SetBackgroundColour(kBackground);
    Bind(wxEVT_CLOSE_WINDOW, &LockWindow::OnClose, this);
    // Keys never reach it while the grab holds them; if they do, nothing
    // here answers them (no Escape, no Alt+F4 of its own).
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent&) {});
}

void LockWindow::SetLayout(const LockLayout& layout) {
    if (layout.cover == m_layout.cover && layout.panels == m_layout.panels && !m_panels.empty())
        return;
    m_layout = layout;
    for (LockPanel* panel : m_panels)
        panel->Destroy();
    m_panels.clear();
    // Everything is sized here by hand, the window and what is in it. The
    // toolkit sizes a window's content once a window manager has agreed to
    // the window's size, and a window that the window manager leaves alone
    // never hears that agreement: under a window manager its content would
    // keep the toolkit's first guess (a 20×20 corner of an empty window).
    SetSize(RectOf(layout.cover));
    m_backdrop->SetSize(0, 0, layout.cover.width, layout.cover.height);
    for (const Area& area : layout.panels) {
        Area inside = area;
        inside.x -= layout.cover.x;
        inside.y -= layout.cover.y;
        m_panels.push_back(new LockPanel(m_backdrop, inside));
        m_panels.back()->SetTexts(m_texts);
    }
    m_backdrop->Refresh();
}

void LockWindow::SetTexts(const LockTexts& texts) {
    if (texts == m_texts)
        return;
    m_texts = texts;
    for (LockPanel* panel : m_panels)
        panel->SetTexts(texts);
}

void LockWindow::OnClose(wxCloseEvent& event) {
    // Only the end of the program (which cannot be refused) closes it.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

} // namespace station
