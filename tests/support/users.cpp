/*
 * Creates an account with useradd and removes it with userdel, each run as a child process with
 * its output thrown away. The constructor sets m_made last, once the account exists and its entry
 * has been read, so every earlier return leaves ok() false and the destructor idle.
 */
#include "users.h"

#include "process.h"

#include <pwd.h>
#include <unistd.h>

namespace support {

namespace {

// useradd and userdel without their remarks (a missing mail spool).
int Quietly(const std::vector<std::string>& args) {
    ChildOptions options;
    options.err = ChildOptions::Err::AppendFile;
    options.errFile = "/dev/null";
    options.outFile = "/dev/null";
    Child child(args, options);
    // A command still running after 20 seconds gives -1, a failure like any other, and is killed
    // as `child` goes.
    return child.started() ? child.wait(20000) : -1;
}

} // namespace

ThrowAwayUser::ThrowAwayUser(const std::string& prefix, bool system)
    : m_name(prefix + std::to_string(getpid())) {
    if (geteuid() != 0)
        return;
    std::vector<std::string> args{"useradd", "--user-group", "--shell", "/usr/sbin/nologin"};
    if (system)
        args.insert(args.end(), {"--system", "--no-create-home", "--home-dir", "/nonexistent"});
    else
        args.push_back("--create-home");
    args.push_back(m_name);
    if (Quietly(args) != 0)
        return;
    const passwd* entry = getpwnam(m_name.c_str());
    if (!entry) {
        // m_made is still false, so the destructor would not remove this account; it has to go
        // here.
        Quietly({"userdel", m_name});
        return;
    }
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
    m_home = entry->pw_dir;
    m_made = true;
}

ThrowAwayUser::~ThrowAwayUser() {
    if (!m_made)
        return;
    // Its home goes with it (a system user has none).
    Quietly({"userdel", "--remove", m_name});
}

} // namespace support
