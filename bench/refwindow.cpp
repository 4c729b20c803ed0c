// The reference for the footprint figures: the least a program on the same
// toolkit needs for the same kind of window, a frame with a report-view list
// and a status bar, and nothing else (no timer, no socket, no database).
//
// With --tick it also runs a bare 3000 ms toolkit timer that writes the
// server's 20-byte "199" frame to standard output on every expiry: the
// reference for the period of the server's tick.
//
// With --layout it builds the server's whole window the same way: the list
// in its framed group, the second group with the five buttons, the sizes
// and the status line, and still nothing else: what that window costs the
// toolkit by itself.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstring>

namespace {

bool HasArgument(int argc, const wxCmdLineArgsArray& argv, const char* wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i].utf8_str(), wanted) == 0)
            return true;
    }
    return false;
}

// The server's layout around `list`: its groups, buttons and sizes.
void ServerLayout(wxFrame* frame, wxListCtrl* list) {
    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* listBox = new wxStaticBoxSizer(
        wxVERTICAL, frame, wxString::FromUTF8("Kliensek állapota && felhasználási idők"));
    auto* buttonBox = new wxStaticBoxSizer(wxVERTICAL, frame, "");
    auto* startRow = new wxBoxSizer(wxHORIZONTAL);
    auto* commandRow = new wxBoxSizer(wxHORIZONTAL);
    const int flags = wxALL | wxEXPAND;
    main->Add(listBox, 1, flags, 5);
    main->Add(buttonBox, 0, flags, 5);
    listBox->Add(list, 1, flags, 5);
    buttonBox->Add(startRow, 0, flags, 5);
    buttonBox->Add(commandRow, 0, flags, 5);
    startRow->Add(new wxButton(frame, wxID_ANY, wxString::FromUTF8("Kiadás / &Indítás")), 0, flags,
                  5);
    for (const char* label : {"&Megállítás", "Új &felhasználó", "Ü&zenet küldése", "&Kilépés"})
        commandRow->Add(new wxButton(frame, wxID_ANY, wxString::FromUTF8(label)), 0, flags, 5);
    frame->SetSizer(main);
    main->SetSizeHints(frame);
    frame->SetSize(640, 480);
}

class RefApp : public wxApp {
public:
    bool OnInit() override {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Tavlo bench reference", wxDefaultPosition,
                                     wxSize(640, 480));
        const bool layout = HasArgument(argc, argv, "--layout");
        const long borders = layout ? wxLC_HRULES | wxLC_VRULES | wxSIMPLE_BORDER | wxVSCROLL : 0;
        wxListCtrl* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxLC_REPORT | wxLC_SINGLE_SEL | borders);
        if (layout)
            ServerLayout(frame, list);
        for (int col = 0; col < 8; ++col)
            list->InsertColumn(col, wxString::Format("Column %d", col), wxLIST_FORMAT_CENTRE, 80);
        for (int row = 0; row < 8; ++row) {
            const long item = list->InsertItem(row, wxString::Format("%d", row));
            for (int col = 1; col < 8; ++col)
                list->SetItem(item, col, "--:--:--");
        }
        frame->CreateStatusBar();
        frame->SetStatusText("Ready", 0);
        frame->Show(true);
        SetTopWindow(frame);

        if (HasArgument(argc, argv, "--tick")) {
            m_timer.SetOwner(this);
            Bind(wxEVT_TIMER, [](wxTimerEvent&) {
                static const char frame199[20] = {'\xAD', '\xDE', '\xED', '\xFE', 4, 0,      0,
                                                  0,      '1',    '9',    '9',    0, '\xED', '\xFE',
                                                  '\xAD', '\xDE', 0,      0,      0, 0};
                std::fwrite(frame199, 1, sizeof frame199, stdout);
                std::fflush(stdout);
            });
            m_timer.Start(3000);
        }
        return true;
    }

private:
    wxTimer m_timer;
};

} // namespace

wxIMPLEMENT_APP(RefApp);
