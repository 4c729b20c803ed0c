// logind as the tests play it: a private D-Bus daemon of the test's own and
// python3-dbusmock's logind template on it, which answers as logind does,
// changes as the test tells it (sessions added, made active, given a
// display, removed; logind itself gone and back) and records the calls it
// got (TerminateSession, LockSession), so a test reads from it whether a
// session was ended. The program under test finds it through
// DBUS_SYSTEM_BUS_ADDRESS (Env()). scripts/shell-lib.sh has the same for
// the shell tests (start_logind_mock).
#pragma once

#include "process.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sd_bus;

namespace support {

class LogindMock {
public:
    // Starts the bus and logind's stand-in, and waits until it answers.
    LogindMock();
    ~LogindMock();
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    // Whether it runs; why not (dbus-daemon or python3-dbusmock missing).
    bool ok() const { return m_problem.empty(); }
    const std::string& problem() const { return m_problem; }
    const std::string& address() const { return m_address; }
    // "DBUS_SYSTEM_BUS_ADDRESS=..." for a child's environment.
    std::string Env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + m_address; }

    // A session of `user` (`uid`) on seat0, the seat's active one when
    // `active`. The template makes it of type "test" with no display.
    bool AddSession(const std::string& id, uid_t uid, const std::string& user, bool active);
    // Sets a property of the session (Type, Display, Class, Remote, ...),
    // telling the bus of the change as logind does.
    bool SetText(const std::string& id, const std::string& property, const std::string& value);
    bool SetFlag(const std::string& id, const std::string& property, bool value);
    // Makes `id` the seat's active session ("": none).
    bool Activate(const std::string& id);
    bool RemoveSession(const std::string& id);
    // The first argument of each call of a manager method
    // ("TerminateSession", "LockSession") so far.
    std::vector<std::string> Calls(const std::string& method);

    // logind ends (a restart of systemd-logind), and starts again with no
    // session.
    void StopLogind();
    bool StartLogind();
    // The bus itself ends and starts again at the same address, with logind
    // on it again (with no session).
    bool RestartBus();

private:
    bool StartBus();
    bool Call(const std::string& path, const char* interface, const char* member, const char* types,
              ...);
    bool WaitForLogind(bool there);

    std::string m_problem, m_dir, m_address;
    std::unique_ptr<Child> m_bus, m_logind;
    sd_bus* m_client = nullptr;
};

} // namespace support
