// An Xvfb of a test's own, on the first display number that no other run
// holds. A number is ours once its lock file holds our Xvfb's process id
// and its socket takes connections (which needs no cookie): the lock files
// in /tmp are shared with every other run (network namespaces included), so
// Xvfb's own -displayfd, which only tries the sockets, could pick a number
// in use. scripts/shell-lib.sh's start_own_display does the same for the
// shell tests.
#pragma once

#include "process.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace support {

class OwnXvfb {
public:
    // `extra` goes on Xvfb's command line after the display; `prepare` is
    // called with the display's name (":N") before Xvfb starts there (to
    // write a cookie for it, say), and a false answer gives up.
    explicit OwnXvfb(const std::vector<std::string>& extra = {},
                     const std::function<bool(const std::string&)>& prepare = {});
    ~OwnXvfb();
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    bool ok() const { return !m_name.empty(); }
    // ":N"
    const std::string& name() const { return m_name; }
    pid_t pid() const { return m_xvfb ? m_xvfb->pid() : -1; }

private:
    std::string m_name;
    std::unique_ptr<Child> m_xvfb;
};

} // namespace support
