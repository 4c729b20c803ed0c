// The reference for the footprint figures: the least a program on the same
// toolkit needs for the same kind of window, a frame with a report-view list
// and a status bar, and nothing else (no timer, no socket, no database).
//
// With --tick it also runs a bare 3000 ms toolkit timer that writes the
// server's 20-byte "199" frame to standard output on every expiry: the
// reference for the period of the server's tick.
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstring>

namespace {

class RefApp : public wxApp {
public:
    bool OnInit() override {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Tavlo bench reference", wxDefaultPosition,
                                     wxSize(640, 480));
        wxListCtrl* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxLC_REPORT | wxLC_SINGLE_SEL);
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

        if (argc > 1 && std::strcmp(argv[1].utf8_str(), "--tick") == 0) {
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
