// A helper process for the reliability tests.
//
//   reliability_helper lock FILE MS   takes an exclusive lock on the SQLite
//                                     database FILE, prints "locked", holds it
//                                     for MS milliseconds, prints "released".
//   reliability_helper handouts [N]   hosts the main window in the working
//                                     directory and hands out time to its
//                                     rows one after another through the
//                                     window's dialog, printing "done N"
//                                     after each hand-out has returned; stops
//                                     after N hand-outs (default 100000) or
//                                     60 seconds, whichever comes first.
//
//   reliability_helper interrupted-write FILE SQL
//                                     runs SQL on FILE inside a transaction
//                                     with a cache too small for it, so that
//                                     the change spills into the file beside
//                                     its journal, prints "ready" and waits to
//                                     be killed.
//
// Every line is flushed at once, so that a test reading the output knows
// exactly how far the process had come when it killed it.
#include "mirol.h"

#include "db.h"
#include "functions.h"

#include <wx/listctrl.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

int HoldLock(const char* file, int ms) {
    support::LockHolder holder(file, ms, support::LockHolder::Kind::Exclusive);
    if (!holder.locked()) {
        std::fprintf(stderr, "lock: cannot lock %s\n", file);
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    const bool released = holder.finish();
    std::printf("released\n");
    std::fflush(stdout);
    return released ? 0 : 1;
}

int InterruptedWrite(const char* file, const char* sql) {
    support::Db db(file);
    const bool ok = db.exec("pragma journal_mode=delete; pragma cache_size=5; begin;").empty() &&
                    db.exec(sql).empty();
    std::printf(ok ? "ready\n" : "failed\n");
    std::fflush(stdout);
    while (ok)
        ::pause();
    return 1;
}

// Answers the hand-out dialog with a number of minutes.
class AnswerMinutes : public wxExpectModalBase<wxTextEntryDialog, AnswerMinutes> {
public:
    explicit AnswerMinutes(int minutes) : m_minutes(minutes) {}

protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override {
        dlg->SetValue(wxString::Format("%d", m_minutes));
        return wxID_OK;
    }

private:
    int m_minutes;
};

long g_limit = 100000;

class HelperApp : public wxApp {
public:
    bool OnInit() override {
        m_frame = new MirolFrame(MainWindowTitle(), wxDefaultPosition, wxSize(800, 600));
        m_frame->Show(true);
        SetTopWindow(m_frame);
        CallAfter(&HelperApp::HandOuts);
        return true;
    }

private:
    // Hand-out n goes to row n % 8 with 1 + n % 90 minutes.
    void HandOuts() {
        wxListCtrl* list = wxStaticCast(m_frame->FindWindow(ID_LIST), wxListCtrl);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (long n = 0; n < g_limit && std::chrono::steady_clock::now() < until; ++n) {
            list->SetItemState(n % MAX_CLIENTS, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            wxCommandEvent click(wxEVT_BUTTON, ID_START);
            wxTEST_DIALOG(m_frame->ProcessWindowEvent(click),
                          AnswerMinutes(static_cast<int>(1 + n % 90)));
            std::printf("done %ld\n", n + 1);
            std::fflush(stdout);
            if (n % 16 == 0)
                Yield(true);
        }
        m_frame->Close(true);
    }

    MirolFrame* m_frame = nullptr;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(HelperApp);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "lock") == 0)
        return HoldLock(argv[2], std::atoi(argv[3]));
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "handouts") == 0) {
        if (argc == 3)
            g_limit = std::atol(argv[2]);
        // A failed dialog expectation ends the process instead of asking.
        wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond,
                              const wxString& msg) {
            std::fprintf(stderr, "%s:%d: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                         static_cast<const char*>(cond.utf8_str()),
                         static_cast<const char*>(msg.utf8_str()));
            std::abort();
        });
        int wxArgc = 1;
        return wxEntry(wxArgc, argv);
    }
    if (argc == 4 && std::strcmp(argv[1], "interrupted-write") == 0)
        return InterruptedWrite(argv[2], argv[3]);
    std::fprintf(stderr, "usage: reliability_helper lock FILE MS | handouts [N] | "
                         "interrupted-write FILE SQL\n");
    return 2;
}
