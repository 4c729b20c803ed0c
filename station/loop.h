// The station service's event loop, without the toolkit: file descriptors
// (epoll), timers on CLOCK_BOOTTIME (one timerfd, armed for the earliest
// one) and signals (a signalfd), each with a callback. The loop sleeps in
// epoll_wait until something is due; it never polls.
//
// One thread: callbacks run one after another on the thread that runs the
// loop, and may add or cancel anything, themselves included. A callback
// cancelled before its turn in the same round is not called.
//
// A signal given to OnSignal is blocked for the process while the loop
// lives (so that it arrives through the signalfd and never interrupts a
// callback); a child process started meanwhile inherits that mask and has
// to unblock what it needs before it runs another program.
#pragma once

#include "clock.h"

#include <sys/signalfd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace station {

class Loop {
public:
    // Names a watch, a timer or a signal callback; 0 names nothing.
    using Id = std::uint64_t;

    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Whether the loop could be made; what failed otherwise.
    bool Ok() const { return m_problem.empty(); }
    const std::string& Problem() const { return m_problem; }

    // Calls `ready` with the epoll events (EPOLLIN, EPOLLOUT, EPOLLHUP, ...)
    // whenever `fd` is ready for `events`. The descriptor stays the
    // caller's: cancel the watch before closing it. 0 when `fd` cannot be
    // watched (already watched, not pollable).
    Id Watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> ready);
    // Waits for other events on a watched descriptor.
    bool Change(Id watch, std::uint32_t events);

    // Calls `due` once, `delay` ms from now on CLOCK_BOOTTIME (0 or less:
    // in the next round), or at the moment `at` of BootMillis().
    Id After(Millis delay, std::function<void()> due);
    Id At(Millis at, std::function<void()> due);

    // Calls `caught` for every delivery of `signal` from now on.
    Id OnSignal(int signal, std::function<void(const signalfd_siginfo&)> caught);

    // Cancels a watch, a timer or a signal callback; nothing for an id that
    // has already fired (a timer) or been cancelled.
    void Cancel(Id id);

    // Runs until Quit() is called; returns the code given to it (-1 when
    // the loop could not wait, its problem in Problem()).
    int Run();
    // Waits at most `timeoutMs` (-1: as long as it takes) for anything to be
    // due, and calls what is due. False when the loop could not wait.
    bool RunOnce(int timeoutMs);
    void Quit(int code = 0);

private:
    struct Watched {
        int fd;
        std::shared_ptr<std::function<void(std::uint32_t)>> ready;
    };
    struct Timer {
        Millis at;
        std::shared_ptr<std::function<void()>> due;
    };
    struct Caught {
        int signal;
        std::shared_ptr<std::function<void(const signalfd_siginfo&)>> caught;
    };

    void ArmTimer();
    void FireTimers();
    void ReadSignals();
    void UpdateSignals();
    void Fail(const std::string& what);

    std::string m_problem;
    int m_epoll = -1, m_timerFd = -1, m_signalFd = -1;
    Id m_next = 16; // ids below are the loop's own descriptors
    std::map<Id, Watched> m_watches;
    std::map<Id, Timer> m_timers;
    std::multimap<Millis, Id> m_deadlines;
    std::map<Id, Caught> m_caught;
    sigset_t m_blocked;      // the signals this loop blocked
    sigset_t m_wasBlocked{}; // the mask before the first of them
    bool m_quit = false;
    int m_code = 0;
};

} // namespace station
