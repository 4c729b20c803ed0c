// A child process started from an argument list (no shell), with its
// standard output, and optionally its standard error, on pipes that the
// parent reads line by line or whole.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace support {

struct ChildOptions {
    // Working directory of the child ("" keeps ours).
    std::string dir;
    // Extra environment entries ("NAME=value"), replacing ours of that name
    // (and earlier ones of theirs), and names of ours that the child does not
    // get.
    std::vector<std::string> env;
    std::vector<std::string> unset;
    // Standard error: on a pipe of its own, into a file, or as ours.
    enum class Err { Inherit, Pipe, File, AppendFile } err = Err::Inherit;
    std::string errFile;
    // Standard output into a file (appended) instead of the pipe.
    std::string outFile;
};

// Whatever happens in a test or a benchmark, the destructor leaves no child
// behind: one still running is killed and reaped. Standard input is
// /dev/null; no descriptor of ours but the pipes reaches the child.
class Child {
public:
    explicit Child(const std::vector<std::string>& args, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    int outFd() const { return m_out; }

    // The next line of standard output, without its line end; false when
    // none is whole within `ms` (or the output ended).
    bool readLine(std::string* line, int ms = 5000);
    // Output not yet taken by readLine, and all standard error, read so far.
    const std::string& pendingOut();
    const std::string& errText();

    // Waits for the child to end, calling `meanwhile` between checks, and
    // collects the rest of its output. The exit status; -1 when it is still
    // running after `ms`, -2 when a signal ended it.
    int wait(int ms = 5000, const std::function<void()>& meanwhile = {});
    // Sends `signal` and reaps the child; the exit status as for wait().
    int kill(int signal);
    // Asks the child to end (SIGTERM), and kills it when it has not ended
    // within `ms`; the exit status as for wait().
    int stop(int ms = 3000);

private:
    bool readMore(int fd, std::string* to, int ms);
    // Takes the rest of the output of a child that has ended with `status`.
    int reaped(int status);

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    std::string m_outText, m_errText;
};

// Runs `args` to its end; its exit status as for Child::wait (`ms` -1:
// no limit).
int Run(const std::vector<std::string>& args, int ms = -1,
        const std::function<void()>& meanwhile = {});

// Everything this process writes to its standard error while the object
// lives (or until Text() is first called) goes into a file of its own.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and returns what was written.
    std::string Text();
    // How often `part` occurs in Text().
    size_t Count(const std::string& part);

private:
    void Restore();
    std::FILE* m_file;
    int m_saved;
};

} // namespace support
