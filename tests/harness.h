// Shared test harness: one wx application for the whole test process, an
// active event loop that the helpers pump, modal dialogs answered through
// wxTEST_DIALOG with failures reported to GoogleTest, and loopback clients.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/string.h>

// Failures of wxTEST_DIALOG become test failures instead of wx asserts.
class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

#include <wx/textdlg.h>

#include "files.h"
#include "protocol.h"

#include <chrono>
#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

class GTestModalHook : public wxTestingModalHook {
public:
    GTestModalHook(const char* file, int line, const char* func)
        : wxTestingModalHook(file, line, func), m_where(file), m_line(line) {}

protected:
    void ReportFailure(const wxString& msg) override {
        ADD_FAILURE_AT(m_where, m_line) << msg.utf8_string();
    }

private:
    const char* m_where;
    int m_line;
};

// Answers a text-entry dialog (wxGetTextFromUser) with `answer`, or cancels
// it when `cancel` is set. The dialog's caption, message and default value
// are recorded for the test to check.
class ExpectText : public wxExpectModalBase<wxTextEntryDialog, ExpectText> {
public:
    struct Seen {
        wxString title, message, value;
        // The labels of the OK and Cancel buttons as the user sees them.
        wxString okLabel, cancelLabel;
    };

    explicit ExpectText(const wxString& answer, Seen* seen = nullptr,
                        std::function<void()> whileOpen = {})
        : m_answer(answer), m_cancel(false), m_seen(seen), m_whileOpen(std::move(whileOpen)) {}
    static ExpectText Cancel(Seen* seen = nullptr, std::function<void()> whileOpen = {}) {
        ExpectText e(wxString(), seen, std::move(whileOpen));
        e.m_cancel = true;
        return e;
    }

protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override;

private:
    wxString m_answer;
    bool m_cancel;
    Seen* m_seen;
    std::function<void()> m_whileOpen;
};

namespace testing_support {

// Pumps the toolkit's events (GTK sources, pending wx events, delayed
// deletions) for about `ms` milliseconds.
void RunEvents(int ms = 0);
// Pumps events until `done` holds or `ms` milliseconds have passed; returns
// whether it holds.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

// A fresh temporary directory that is the working directory for the life of
// the object; the previous one is restored and the directory removed after.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    const std::string& path() const { return m_path; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
    std::string m_previous;
};

// A plain TCP client on loopback, bound to a chosen source address before
// it connects, so that the server sees it as that machine.
class LoopbackClient {
public:
    // A small receive buffer (support::kSmallReceiveBuffer) makes a client
    // that does not read fill up at once.
    enum class Receive { Normal, SmallBuffer };

    // With `wait`, returns once connected (pumping events meanwhile);
    // otherwise the connection is still being made: see waitConnected().
    explicit LoopbackClient(const std::string& from, int port = 7000, bool wait = true,
                            Receive receive = Receive::Normal);
    LoopbackClient(const std::string& from, Receive receive)
        : LoopbackClient(from, 7000, true, receive) {}
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool waitConnected(int ms = 5000);
    void send(const std::string& bytes);
    // Reads what has arrived, pumping the window's events meanwhile, until
    // at least `count` bytes are buffered or `ms` have passed.
    bool waitBytes(size_t count, int ms = 5000);
    // Every byte received so far and not yet taken as a frame.
    std::string_view buffer() const { return m_reader.Unread(); }
    // Forgets the bytes received so far.
    void clearBuffer() { m_reader.Clear(); }
    // Takes whole frames from the buffer and returns their texts; waits up to
    // `ms` for `count` of them.
    std::vector<std::string> frames(size_t count, int ms = 5000);
    // Whether the server closed the connection (pumping up to `ms`).
    bool waitClosed(int ms = 5000);
    // Closes at once with a reset instead of an orderly close.
    void reset();
    void close();
    int fd() const { return m_fd; }

private:
    void drain();
    int m_fd = -1;
    bool m_closed = false;
    FrameReader m_reader;
};

std::string Utf8(const wxString& s);

// The label that a button shows on screen, without its mnemonic.
wxString ShownLabel(wxWindow* button);

using support::ReadFile;

} // namespace testing_support
