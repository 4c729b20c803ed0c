/*
 * Runs the tests inside a live toolkit without the program's own main loop. `main` starts the
 * toolkit by hand, makes an event loop active and then runs the tests, so events are handled only
 * while a test pumps them. RunEvents does the pumping, WaitFor repeats it until a condition holds,
 * and the client's waits go through WaitFor, so the program's handlers can run while a test waits
 * for their effect. Nothing here works before `main` has set the application object and the active
 * loop.
 */
#include "harness.h"

#include "mirol.h"

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "protocol.h"
#include "translations.h"
#include "net.h"
#include "skips.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    // Destroy() on a top-level window only queues it for deletion; a test waiting for the window
    // to be gone depends on this call.
    void CollectDeleted() { DeletePendingObjects(); }
};

// Any modal dialog that a test did not expect fails that test and is
// cancelled at once, so that it never waits for a person.
class WatchdogHook : public wxModalDialogHook {
protected:
    // Any result but wxID_NONE keeps the dialog from being shown. The toolkit asks the hook
    // registered last first, so a test's own expectation answers before this one.
    int Enter(wxDialog* dlg) override {
        ADD_FAILURE() << "unexpected modal dialog \"" << dlg->GetTitle().utf8_string() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

} // namespace

int ExpectText::OnInvoked(wxTextEntryDialog* dlg) const {
    if (m_seen) {
        m_seen->title = dlg->GetTitle();
        m_seen->value = dlg->GetValue();
        // The prompt is the dialog's static text.
        for (wxWindow* child : dlg->GetChildren()) {
            if (child->IsKindOf(wxCLASSINFO(wxStaticText)) && !child->GetLabel().empty())
                m_seen->message = child->GetLabel();
        }
        if (wxWindow* ok = dlg->FindWindow(wxID_OK))
            m_seen->okLabel = testing_support::ShownLabel(ok);
        if (wxWindow* cancel = dlg->FindWindow(wxID_CANCEL))
            m_seen->cancelLabel = testing_support::ShownLabel(cancel);
    }
    // Runs after the recording and before the answer, while the dialog object exists but is not
    // shown.
    if (m_whileOpen)
        m_whileOpen();
    if (m_cancel)
        return wxID_CANCEL;
    dlg->SetValue(m_answer);
    return wxID_OK;
}

namespace testing_support {

// With `ms` 0 the body still runs once, without sleeping: one pass over what is waiting.
void RunEvents(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        while (loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        static_cast<TestApp*>(wxTheApp)->CollectDeleted();
        if (ms > 0)
            wxMilliSleep(1);
    } while (std::chrono::steady_clock::now() < until);
}

// The condition is tested after each pump and before the deadline, so it is tested at least once
// even with `ms` 0, and success in the last pass still counts.
bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        RunEvents();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        wxMilliSleep(1);
    }
}

TempWorkDir::TempWorkDir() {
    m_previous = std::filesystem::current_path().string();
    m_path = support::MakeTempDir("tavlo-test");
    if (m_path.empty())
        throw std::runtime_error("mkdtemp failed");
    std::filesystem::current_path(m_path);
}

TempWorkDir::~TempWorkDir() {
    std::error_code ec;
    // Leaves the directory before deleting it. The error_code overloads keep a failed clean-up
    // from throwing out of a destructor.
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

void TempWorkDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(m_path + "/" + name, std::ios::binary);
    out << content;
}

LoopbackClient::LoopbackClient(const std::string& from, int port, bool wait, Receive receive) {
    const bool small = receive == Receive::SmallBuffer;
    m_fd = support::ConnectFrom(from, port, small ? support::kSmallReceiveBuffer : 0, false);
    if (m_fd >= 0 && wait && !waitConnected()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool LoopbackClient::waitConnected(int ms) {
    int state = 0;
    // State 0 means undecided and keeps the wait going; 1 is connected, and anything else ends the
    // wait as a failure. A timeout leaves 0, which also returns false.
    WaitFor([&] { return (state = support::ConnectState(m_fd)) != 0; }, ms);
    return state == 1;
}

LoopbackClient::~LoopbackClient() {
    close();
}

void LoopbackClient::send(const std::string& bytes) {
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // A send may take only part: if 60 of 100 bytes go, the next starts at byte 60.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a signal that would end the
        // test run. On a full buffer, events are run so that a receiver in this process can empty
        // it.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EAGAIN)
            RunEvents(1);
        else
            break;
    }
}

void LoopbackClient::drain() {
    char buf[65536];
    while (m_fd >= 0 && !m_closed) {
        // Reads until nothing is waiting. End of stream and a hard error, such as a reset, both
        // count as closed.
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0)
            m_reader.Add(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            m_closed = true;
        else
            break;
    }
}

bool LoopbackClient::waitBytes(size_t count, int ms) {
    return WaitFor(
        [&] {
            drain();
            return m_reader.Unread().size() >= count;
        },
        ms);
}

std::vector<std::string> LoopbackClient::frames(size_t count, int ms) {
    std::vector<std::string> texts;
    WaitFor(
        [&] {
            drain();
            std::string text;
            // Stops at `count`, so with three frames there and two asked for, the third stays in
            // the reader for the next call. On timeout the caller gets the fewer that came.
            while (texts.size() < count && m_reader.Next(&text) == FrameReader::Result::Frame)
                texts.push_back(text);
            return texts.size() >= count;
        },
        ms);
    return texts;
}

bool LoopbackClient::waitClosed(int ms) {
    return WaitFor(
        [&] {
            drain();
            return m_closed;
        },
        ms);
}

void LoopbackClient::reset() {
    if (m_fd < 0)
        return;
    // Lingering for zero seconds makes the close send a reset and drop unsent data, instead of an
    // orderly end.
    linger lin{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    close();
}

void LoopbackClient::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless, as when the destructor follows reset().
    m_fd = -1;
}

wxString ShownLabel(wxWindow* button) {
    // A stock button's GTK widget shows its stock item's label, which GTK
    // looks up (and translates) itself; the toolkit's own label is not shown.
    using GetLabel = const char* (*)(void*);
    using GetUseStock = int (*)(void*);
    const auto getLabel = reinterpret_cast<GetLabel>(::dlsym(RTLD_DEFAULT, "gtk_button_get_label"));
    const auto getUseStock =
        reinterpret_cast<GetUseStock>(::dlsym(RTLD_DEFAULT, "gtk_button_get_use_stock"));
    if (!getLabel || !getUseStock)
        return wxStaticCast(button, wxControl)->GetLabelText();
    const char* label = getLabel(button->GetHandle());
    wxString text = wxString::FromUTF8(label ? label : "");
    wxString stock;
    if (label && getUseStock(button->GetHandle()) && GtkStockLabel(label, &stock))
        text = stock;
    // Removes the mnemonic mark: "_OK" becomes "OK".
    text.Replace("_", "");
    return text;
}

std::string Utf8(const wxString& s) {
    return s.utf8_string();
}

} // namespace testing_support

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must come before wxEntryStart, which would otherwise create an application object itself;
    // RunEvents casts wxTheApp to TestApp.
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    // The toolkit speaks Hungarian here as it does in the program.
    LoadToolkitTranslations();
    // Toolkit log messages go to standard error, never into a dialog.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    auto loop = std::make_unique<wxGUIEventLoop>();
    wxEventLoopBase::SetActive(loop.get());
    WatchdogHook watchdog;
    watchdog.Register();
    const int rc = support::SkipAware(RUN_ALL_TESTS());
    watchdog.Unregister();
    // The loop is deactivated and destroyed while the toolkit is still up, since wxEntryCleanup
    // takes down what it relies on.
    wxEventLoopBase::SetActive(nullptr);
    loop.reset();
    wxEntryCleanup();
    return rc;
}
