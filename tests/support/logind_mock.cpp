/*
 * Runs a private D-Bus daemon and, on it, a python-dbusmock process that plays logind, so that a
 * test can stage seats and sessions. The constructor checks the tools, then starts the bus, then
 * the mock; the first step that fails leaves its reason in m_problem. Changes to the mock go
 * through Call() on the m_client connection, and Calls() reads back what was asked of it. Teardown
 * runs the other way: mock, client, bus, folder.
 */
#include "logind_mock.h"

#include "files.h"

#include <systemd/sd-bus.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace support {

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kMain[] = "/org/freedesktop/login1";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";
// Ends in a slash because a session's id is appended directly: "c1" becomes
// /org/freedesktop/login1/session/c1.
constexpr char kSessions[] = "/org/freedesktop/login1/session/";
// Debian's own interpreter: the one first on PATH may lack Debian's modules.
constexpr char kPython[] = "/usr/bin/python3";

} // namespace

LogindMock::LogindMock() {
    m_dir = MakeTempDir("tavlo-logind");
    if (m_dir.empty()) {
        m_problem = "no temporary folder";
        return;
    }
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
        m_problem = "dbus-daemon is not installed (the dbus package)";
        return;
    }
    // Importing the module shows both that this interpreter runs and that it can find dbusmock.
    if (Run({kPython, "-c", "import dbusmock"}, 20000) != 0) {
        m_problem = "python3-dbusmock is not installed";
        return;
    }
    if (!StartBus())
        return;
    // StartLogind() creates m_logind before anything in it can fail, so its error text can be read
    // here.
    if (!StartLogind())
        m_problem = "logind's stand-in did not start: " + m_logind->errText();
}

// Starts the daemon and connects m_client to it; on failure it returns false with m_problem set.
// RestartBus() calls it again, and since m_dir is unchanged the new bus listens on the same socket
// path.
bool LogindMock::StartBus() {
    // A session bus's rules (everyone may own names and call everything) on
    // a socket of the test's own: a system bus for this test alone.
    // Its complaints go to a file, read when it does not start: a pipe
    // that nobody reads while it runs could fill and stop it.
    ChildOptions options;
    options.err = ChildOptions::Err::File;
    options.errFile = m_dir + "/bus.err";
    m_bus = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + m_dir + "/system_bus_socket",
                                 "--print-address=1"},
        options);
    std::string address;
    if (!m_bus->readLine(&address, 10000) || address.empty()) {
        // A status of -1 means that the daemon is still running but has printed no address;
        // otherwise it has ended and the status says how.
        const int status = m_bus->wait(2000);
        std::string why = ReadFile(m_dir + "/bus.err");
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        if (why.empty())
            why = status == -1 ? "no address within 10 s" : "exit status " + std::to_string(status);
        m_problem = "dbus-daemon did not start: " + why;
        return false;
    }
    // Without the daemon's guid, which a client checks: the address stays
    // good when the bus restarts, as the real system bus's does.
    m_address = address.substr(0, address.find(",guid="));
    int r = sd_bus_new(&m_client);
    if (r >= 0)
        r = sd_bus_set_address(m_client, m_address.c_str());
    // With an address set by hand, sd-bus must be told that a message bus is at the other end, so
    // that it sends the Hello call a bus expects first.
    if (r >= 0)
        r = sd_bus_set_bus_client(m_client, 1);
    if (r >= 0)
        r = sd_bus_start(m_client);
    // The sd-bus functions return a negative errno, hence the sign change for strerror.
    if (r < 0) {
        m_problem = std::string("cannot connect to the private bus: ") + std::strerror(-r);
        return false;
    }
    return true;
}

// Needs a bus that was started before, as m_bus is used unchecked. The mock stops first because
// StopLogind() still asks the old bus through m_client. Sessions added earlier end with the old
// mock process and have to be added again.
bool LogindMock::RestartBus() {
    StopLogind();
    if (m_client)
        sd_bus_flush_close_unref(m_client);
    // StartBus() can return before it makes a new client; a stale pointer would then be released a
    // second time by the destructor.
    m_client = nullptr;
    m_bus->stop();
    return StartBus() && StartLogind();
}

// The constructor may have stopped at any step, so the client, bus and folder are checked before
// use. The folder goes last, as it holds the bus's socket and error file.
LogindMock::~LogindMock() {
    StopLogind();
    if (m_client)
        sd_bus_flush_close_unref(m_client);
    if (m_bus)
        m_bus->stop();
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

bool LogindMock::StartLogind() {
    ChildOptions options;
    options.env = {Env()};
    // The template takes a session's display from its own DISPLAY.
    options.unset = {"DISPLAY"};
    // Piped, not filed, because the constructor quotes this text when the start fails.
    options.err = ChildOptions::Err::Pipe;
    m_logind = std::make_unique<Child>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "logind"}, options);
    // Until the name has an owner on the bus, the AddSeat call below would have nobody to answer
    // it.
    if (!WaitForLogind(true))
        return false;
    // The template makes seat0 with its first session; an empty seat is
    // what a PC has before anyone logs in.
    return Call(kMain, kMock, "AddSeat", "s", "seat0");
}

void LogindMock::StopLogind() {
    if (m_logind) {
        m_logind->stop();
        m_logind.reset();
        // Waits for the name to be given up; otherwise a following StartLogind() could take the
        // old owner for the new one.
        WaitForLogind(false);
    }
}

// Asks the bus whether logind's name has an owner until the answer equals `there`: 200 tries with
// 50 ms between them, so about 10 s plus the time of the calls. A failed query counts as no answer
// and is tried again.
bool LogindMock::WaitForLogind(bool there) {
    if (!m_client)
        return false;
    for (int i = 0; i < 200; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        int r = sd_bus_call_method(m_client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                   kLogind);
        if (r >= 0)
            r = sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (r >= 0 && (owned != 0) == there)
            return true;
        // When waiting for a start, a mock process that has already exited will not take the name,
        // so the rest of the wait is skipped.
        if (there && m_logind && m_logind->wait(0) != -1)
            return false; // it ended
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Sends one method call and waits for the reply, whose content is dropped; a D-Bus error or no
// connection gives false. The arguments must match `types` as sd-bus reads them: a "v" takes its
// inner signature and then the value, so "ssv" with a string inside needs four arguments.
bool LogindMock::Call(const std::string& path, const char* interface, const char* member,
                      const char* types, ...) {
    if (!m_client)
        return false;
    sd_bus_message* call = nullptr;
    int r =
        sd_bus_message_new_method_call(m_client, &call, kLogind, path.c_str(), interface, member);
    if (r >= 0) {
        va_list args;
        va_start(args, types);
        r = sd_bus_message_appendv(call, types, args);
        va_end(args);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The timeout is in microseconds: 5000000 is 5 s.
    if (r >= 0)
        r = sd_bus_call(m_client, call, 5000000, &error, nullptr);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    return r >= 0;
}

bool LogindMock::AddSession(const std::string& id, uid_t uid, const std::string& user,
                            bool active) {
    // sd-bus reads "u" as a 32-bit unsigned and "b" as an int from the variable arguments, hence
    // the cast and the 1 or 0.
    return Call(kMain, kMock, "AddSession", "ssusb", id.c_str(), "seat0",
                static_cast<std::uint32_t>(uid), user.c_str(), active ? 1 : 0);
}

// The id becomes part of an object path as it stands, so it may hold only letters, digits and
// underscores; sd-bus refuses other paths and the result is false.
bool LogindMock::SetText(const std::string& id, const std::string& property,
                         const std::string& value) {
    return Call(kSessions + id, "org.freedesktop.DBus.Properties", "Set", "ssv",
                "org.freedesktop.login1.Session", property.c_str(), "s", value.c_str());
}

bool LogindMock::SetFlag(const std::string& id, const std::string& property, bool value) {
    return Call(kSessions + id, "org.freedesktop.DBus.Properties", "Set", "ssv",
                "org.freedesktop.login1.Session", property.c_str(), "b", value ? 1 : 0);
}

// Sets only the seat's ActiveSession, a pair of id and object path; the session's own properties
// stay as they are. An empty id stands for no active session and is sent with the path "/", since
// an object path cannot be empty.
bool LogindMock::Activate(const std::string& id) {
    const std::string path = id.empty() ? "/" : kSessions + id;
    return Call("/org/freedesktop/login1/seat/seat0", "org.freedesktop.DBus.Properties", "Set",
                "ssv", "org.freedesktop.login1.Seat", "ActiveSession", "(so)", id.c_str(),
                path.c_str());
}

bool LogindMock::RemoveSession(const std::string& id) {
    return Call(kMain, kMock, "RemoveObject", "s", (kSessions + id).c_str());
}

// Gives one entry for each recorded call of `method`: its first string argument, or "" if it has
// none. A call with the arguments 5, "c1", "x" gives "c1". If reading fails midway, the entries
// gathered so far are returned.
std::vector<std::string> LogindMock::Calls(const std::string& method) {
    std::vector<std::string> calls;
    if (!m_client)
        return calls;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Each call as (time, arguments).
    int r = sd_bus_call_method(m_client, kLogind, kMain, kMock, "GetMethodCalls", &error, &reply,
                               "s", method.c_str());
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "(tav)");
    // Entering returns 0 at the end of the array, which ends the loop, and a negative value on an
    // error.
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'r', "tav")) > 0) {
        std::uint64_t when = 0;
        r = sd_bus_message_read(reply, "t", &when);
        if (r >= 0)
            r = sd_bus_message_enter_container(reply, 'a', "v");
        std::string first;
        bool taken = false;
        while (r >= 0 && !sd_bus_message_at_end(reply, 0)) {
            char type;
            const char* contents = nullptr;
            r = sd_bus_message_peek_type(reply, &type, &contents);
            // For a variant, contents is the signature of the value inside, so this picks out
            // strings without reading them.
            if (r >= 0 && !taken && contents && std::strcmp(contents, "s") == 0) {
                const char* text = nullptr;
                r = sd_bus_message_read(reply, "v", "s", &text);
                // text points into reply, which is released below, so it is copied.
                if (r >= 0 && text)
                    first = text;
                taken = true;
            } else if (r >= 0) {
                // Arguments that are not wanted must still be passed over, because a container can
                // be left only once it has been read to its end.
                r = sd_bus_message_skip(reply, "v");
            }
        }
        // Leaves the argument array first, then the struct around it, so that the next round
        // starts at the next call.
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
        if (r >= 0)
            calls.push_back(first);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return calls;
}

} // namespace support
