// A real main window in a fresh working directory, driven through its event
// table and read back through its widgets.
#pragma once

#include "db.h"
#include "harness.h"

#include "functions.h"
#include "mirol.h"
#include "translations.h"

#include <wx/eventfilter.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include <string>

// Holds back the ticks of the window's own 3-second timer, so that a test
// decides when the clock moves by posting ticks itself.
class RealTickFilter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_TIMER ||
            &static_cast<wxTimerEvent&>(event).GetTimer() == fakeTimer)
            return Event_Skip;
        ++realTicks;
        return allowRealTicks ? Event_Skip : Event_Ignore;
    }
    const wxTimer* fakeTimer = nullptr;
    bool allowRealTicks = false;
    int realTicks = 0;
};

// Answers a message box, recording its text, caption and the label of its
// OK button (without the mnemonic mark).
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    struct Seen {
        wxString message, caption, okLabel;
        long style = 0;
    };
    explicit ExpectMessage(Seen* seen) : m_seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        m_seen->message = dlg->GetMessage();
        m_seen->caption = dlg->GetTitle();
        m_seen->style = dlg->GetMessageDialogStyle();
        m_seen->okLabel = dlg->GetOKLabel();
        m_seen->okLabel.Replace("_", "");
        m_seen->okLabel.Replace("&", "");
        return wxID_OK;
    }

private:
    Seen* m_seen;
};

// The toolkit's log as the program has it (the tests otherwise send it to
// standard error): errors are gathered and shown in one message box when the
// log is flushed, which the program's event loop does when it is idle.
class GuiLog {
public:
    GuiLog() : m_previous(wxLog::SetActiveTarget(&m_log)) {}
    ~GuiLog() { wxLog::SetActiveTarget(m_previous); }
    GuiLog(const GuiLog&) = delete;
    GuiLog& operator=(const GuiLog&) = delete;

private:
    MessageBoxLog m_log;
    wxLog* m_previous;
};

class FrameTest : public ::testing::Test {
protected:
    FrameTest() { wxEvtHandler::AddFilter(&m_ticks); }
    ~FrameTest() override { wxEvtHandler::RemoveFilter(&m_ticks); }

    // The working directory holds the sample address list (127.0.0.1 to
    // 127.0.0.8 on lines 0 to 7) and a database with an empty log, as the
    // set-up script prepares it, unless a test writes its own first.
    void SetUp() override {
        m_dir.write("clients.lst", "127.0.0.1\n127.0.0.2\n127.0.0.3\n127.0.0.4\n"
                                   "127.0.0.5\n127.0.0.6\n127.0.0.7\n127.0.0.8\n");
        ASSERT_EQ(support::Exec(Db(), support::ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql")), "");
    }
    std::string Db() const { return m_dir.path() + "/tavlosettings.db"; }
    void TearDown() override { CloseFrame(); }

    MirolFrame* Open() {
        m_frame = new MirolFrame(MainWindowTitle(), wxDefaultPosition, wxSize(800, 600));
        m_frame->Show(true);
        testing_support::RunEvents(20);
        return m_frame.get();
    }
    // Starts the window and shows what its start-up logged, as the program's
    // first idle time does.
    void OpenAndFlushLog() {
        Open();
        wxLog::FlushActive();
    }
    void CloseFrame() {
        if (m_frame) {
            m_frame->Destroy();
            testing_support::WaitFor([&] { return !m_frame; }, 2000);
        }
    }

    wxString Status() const { return m_frame->GetStatusBar()->GetStatusText(0); }
    wxListCtrl* List() const { return wxStaticCast(m_frame->FindWindow(ID_LIST), wxListCtrl); }
    wxString Cell(int row, int col) const { return List()->GetItemText(row, col); }
    std::string Row(int row) const {
        std::string text;
        for (int col = 0; col < 8; ++col)
            text += (col ? "|" : "") + testing_support::Utf8(Cell(row, col));
        return text;
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            // The same event the window's own timer delivers: id ID_TIMER.
            wxTimer timer(m_frame.get(), ID_TIMER);
            wxTimerEvent tick(timer);
            m_ticks.fakeTimer = &timer;
            m_frame->ProcessWindowEvent(tick);
            m_ticks.fakeTimer = nullptr;
        }
    }
    void Click(int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(m_frame->FindWindow(id));
        m_frame->ProcessWindowEvent(click);
    }
    // Selects a row as a click would: the list marks it and reports it.
    void Select(int row) {
        List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    void Deselect(int row) { List()->SetItemState(row, 0, wxLIST_STATE_SELECTED); }

    RealTickFilter m_ticks;
    testing_support::TempWorkDir m_dir;
    wxWeakRef<MirolFrame> m_frame;
};
