/*
 * Starts child processes with posix_spawnp, collects their output through pipes and reaps them; it
 * also diverts this process's own standard error into a temporary file. A Child's output passes
 * through readMore into m_outText and m_errText, from which readLine, pendingOut and errText serve
 * their callers. A positive m_pid means a child not yet reaped: wait, kill and stop all end in
 * reaped(), which clears it and drains the pipes. StderrCapture swaps descriptor 2 and puts it
 * back once, in Restore.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as no limit at all.
int MsLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Our environment without the `unset` names, with `extra` entries put in
// place of ours of their names.
std::vector<std::string> Environment(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its "=", so that an extra "PATH=/x" replaces "PATH=..." but leaves
        // "PATHS=..." alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, name.size(), name) == 0;
        for (const std::string& u : unset)
            replaced = replaced || u + "=" == name;
        if (!replaced)
            env.push_back(entry);
    }
    // Of two extra entries of one name, the later one counts.
    for (std::size_t i = 0; i < extra.size(); ++i) {
        // For example, {"A=1", "B=2", "A=3"} adds "B=2" and "A=3": the first entry is dropped
        // because a later one has the same "A=".
        const std::string name = extra[i].substr(0, extra[i].find('=') + 1);
        bool later = false;
        for (std::size_t j = i + 1; j < extra.size(); ++j)
            later = later || extra[j].compare(0, name.size(), name) == 0;
        if (!later)
            env.push_back(extra[i]);
    }
    return env;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged while they
// are used. The closing null ends the array, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

Child::Child(const std::vector<std::string>& args, const ChildOptions& options) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    const bool errPipe = options.err == ChildOptions::Err::Pipe;
    // Close-on-exec keeps the pipe ends out of other programs started meanwhile; the copies dup2
    // makes as 1 and 2 do not carry the flag.
    if ((options.outFile.empty() && ::pipe2(out, O_CLOEXEC) != 0) ||
        (errPipe && ::pipe2(err, O_CLOEXEC) != 0))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.outFile.empty())
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, options.outFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (errPipe)
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    else if (options.err != ChildOptions::Err::Inherit)
        posix_spawn_file_actions_addopen(
            &actions, 2, options.errFile.c_str(),
            O_WRONLY | O_CREAT | (options.err == ChildOptions::Err::File ? O_TRUNC : O_APPEND),
            0644);
    // Sockets, database files and display connections of ours stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The actions run in the order they were added, so relative outFile and errFile names are
    // resolved in our directory, before the child changes to its own.
    if (!options.dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    std::vector<std::string> argTexts = args;
    std::vector<std::string> envTexts = Environment(options.env, options.unset);
    std::vector<char*> argv = Pointers(argTexts), envp = Pointers(envTexts);
    // An empty `args` leaves just the closing null, hence a size below 2. After any failure m_pid
    // is -1 and started() is false.
    if (argv.size() < 2 ||
        posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the write ends must go, or reading would never meet the end of the output
    // after the child has exited.
    for (int fd : {out[1], err[1]})
        if (fd >= 0)
            ::close(fd);
    m_out = out[0];
    m_err = err[0];
}

Child::~Child() {
    if (m_pid > 0)
        kill(SIGKILL);
    for (int fd : {m_out, m_err})
        if (fd >= 0)
            ::close(fd);
}

// One poll and at most one read of up to 4096 bytes. False stands alike for nothing within `ms`,
// the end of the output, an error or a pipe that was never made.
bool Child::readMore(int fd, std::string* to, int ms) {
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, ms);
    while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    to->append(buf, static_cast<std::size_t>(n));
    return true;
}

bool Child::readLine(std::string* line, int ms) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Text already buffered is searched before more is read. If "a\nb\nc" arrives at once, two
        // calls give "a" and "b" without reading, and "c" stays buffered until its line end comes.
        const std::size_t nl = m_outText.find('\n');
        if (nl != std::string::npos) {
            *line = m_outText.substr(0, nl);
            m_outText.erase(0, nl + 1);
            return true;
        }
        if (!readMore(m_out, &m_outText, MsLeft(until)))
            return false;
    }
}

const std::string& Child::pendingOut() {
    while (readMore(m_out, &m_outText, 0)) {
    }
    return m_outText;
}

const std::string& Child::errText() {
    while (readMore(m_err, &m_errText, 0)) {
    }
    return m_errText;
}

int Child::wait(int ms, const std::function<void()>& meanwhile) {
    if (m_pid <= 0)
        return -1;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        const pid_t rc = ::waitpid(m_pid, &status, WNOHANG);
        if (rc == m_pid)
            break;
        // A negative `ms` never runs out, as the deadline is looked at only when `ms` is 0 or
        // more. On a timeout m_pid is kept, so the child can still be waited for or killed.
        if (rc < 0 || (ms >= 0 && MsLeft(until) == 0))
            return -1;
        // A child that writes much must never wait for a full pipe.
        pendingOut();
        errText();
        if (meanwhile)
            meanwhile();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return reaped(status);
}

int Child::kill(int signal) {
    // The guard matters: ::kill with a pid of -1 would signal every process we are allowed to
    // signal.
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    return reaped(status);
}

int Child::reaped(int status) {
    // Once reaped, the pid may be given to another process, so it is forgotten before anything
    // else. The pipes stay open until the destructor, and buffered lines can still be read.
    m_pid = -1;
    pendingOut();
    errText();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

int Child::stop(int ms) {
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    const int status = wait(ms);
    // wait() gives -1 on a timeout, but m_pid tells the cases apart: it is still positive only if
    // the child was not reaped.
    return m_pid > 0 ? kill(SIGKILL) : status;
}

int Run(const std::vector<std::string>& args, int ms, const std::function<void()>& meanwhile) {
    ChildOptions options;
    Child child(args, options);
    // When `ms` runs out, the child is still running here and its destructor kills it.
    return child.started() ? child.wait(ms, meanwhile) : -1;
}

StderrCapture::StderrCapture() : m_file(std::tmpfile()), m_saved(::dup(2)) {
    // Text buffered before the capture has to reach the old standard error, so it is flushed
    // before descriptor 2 changes.
    std::fflush(stderr);
    ::dup2(fileno(m_file), 2);
}

StderrCapture::~StderrCapture() {
    Restore();
    std::fclose(m_file);
}

std::string StderrCapture::Text() {
    // Restoring first flushes stderr into the file, so the text is complete. Later calls find
    // nothing to restore and read the same file again.
    Restore();
    std::rewind(m_file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
        text.append(buffer, n);
    return text;
}

size_t StderrCapture::Count(const std::string& part) {
    const std::string text = Text();
    size_t count = 0;
    // The search goes on one character after each match, so overlapping ones count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void StderrCapture::Restore() {
    // A negative m_saved means already restored, which lets Text() and then the destructor both
    // call this.
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
}

} // namespace support
