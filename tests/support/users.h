// Users made for one test and removed after it: the room's user, the
// windows process's system user. Only root can make them; ok() says whether
// it worked (the test skips otherwise).
#pragma once

#include <sys/types.h>

#include <string>

namespace support {

class ThrowAwayUser {
public:
    // A user named `prefix` with this process's id after it, a system user
    // without a home (`system`), or an ordinary one with a home of its own.
    ThrowAwayUser(const std::string& prefix, bool system);
    ~ThrowAwayUser();
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool ok() const { return m_made; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    const std::string& home() const { return m_home; }

private:
    std::string m_name, m_home;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_made = false;
};

} // namespace support
