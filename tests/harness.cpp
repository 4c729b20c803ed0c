#include "harness.h"

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

extern char** environ;

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    void CollectDeleted() { DeletePendingObjects(); }
};

// Any modal dialog that a test did not expect fails that test and is
// cancelled at once, so that it never waits for a person.
class WatchdogHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dlg) override {
        ADD_FAILURE() << "unexpected modal dialog \"" << dlg->GetTitle().utf8_string() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

bool g_smallReceiveBuffer = false;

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
    }
    if (m_whileOpen)
        m_whileOpen();
    if (m_cancel)
        return wxID_CANCEL;
    dlg->SetValue(m_answer);
    return wxID_OK;
}

namespace testing_support {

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
    char tmpl[] = "/tmp/tavlo-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        throw std::runtime_error("mkdtemp failed");
    m_path = dir;
    std::filesystem::current_path(m_path);
}

TempWorkDir::~TempWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

void TempWorkDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(m_path + "/" + name, std::ios::binary);
    out << content;
}

LoopbackClient::LoopbackClient(const std::string& from, int port, bool wait) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    if (g_smallReceiveBuffer) {
        int size = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // Connect without blocking, so that several clients can be switched on
    // together while the server is not yet running its events.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    if (wait && !waitConnected()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool LoopbackClient::waitConnected(int ms) {
    bool ok = false;
    WaitFor(
        [&] {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0)
                return false;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            ok = err == 0;
            return true;
        },
        ms);
    return ok;
}

LoopbackClient::~LoopbackClient() {
    close();
}

void LoopbackClient::setSmallReceiveBuffer(bool on) {
    g_smallReceiveBuffer = on;
}

void LoopbackClient::send(const std::string& bytes) {
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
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
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0)
            m_buffer.append(buf, static_cast<size_t>(n));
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
            return m_buffer.size() >= count;
        },
        ms);
}

std::vector<std::string> LoopbackClient::frames(size_t count, int ms) {
    std::vector<std::string> texts;
    WaitFor(
        [&] {
            drain();
            std::string text;
            while (texts.size() < count && TakeFrame(m_buffer, &text))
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
    linger lin{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    close();
}

void LoopbackClient::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TakeFrame(std::string& bytes, std::string* text) {
    if (bytes.size() < 8)
        return false;
    if (bytes.compare(0, 4, "\xAD\xDE\xED\xFE", 4) != 0)
        return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
    if (bytes.size() < 16 + static_cast<size_t>(n))
        return false;
    if (n == 0 || bytes[8 + n - 1] != '\0' ||
        bytes.compare(8 + n, 8, std::string("\xED\xFE\xAD\xDE\0\0\0\0", 8)) != 0)
        return false;
    *text = bytes.substr(8, n - 1);
    bytes.erase(0, 16 + n);
    return true;
}

std::string Utf8(const wxString& s) {
    return s.utf8_string();
}

pid_t SpawnWithOutput(const std::vector<std::string>& args, int* outFd) {
    *outFd = -1;
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    *outFd = out[0];
    return pid;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testing_support

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    // Toolkit log messages go to standard error, never into a dialog.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    auto loop = std::make_unique<wxGUIEventLoop>();
    wxEventLoopBase::SetActive(loop.get());
    WatchdogHook watchdog;
    watchdog.Register();
    const int rc = RUN_ALL_TESTS();
    watchdog.Unregister();
    wxEventLoopBase::SetActive(nullptr);
    loop.reset();
    wxEntryCleanup();
    return rc;
}
