/*
 * Waits in one epoll_wait for watched descriptors, the timerfd and the signalfd, and uses each
 * event's tag to choose between FireTimers, ReadSignals and a watch's callback. Watches, timers
 * and signal callbacks draw their ids from one counter, so Cancel can look an id up in one map
 * after another. A timer is kept twice, by id in m_timers and by moment in m_deadlines. Callbacks
 * are held through shared pointers that are copied before the call, so one that cancels itself is
 * not destroyed while it runs.
 */
#include "loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace station {

namespace {

// The epoll tags of the loop's own descriptors; a watch's tag is its id.
constexpr std::uint64_t kTimerTag = 1, kSignalTag = 2;

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// A failed step is recorded through Fail and leaves the later descriptors at -1, which the
// destructor skips.
Loop::Loop() {
    sigemptyset(&m_blocked);
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        Fail(Errno("epoll_create1"));
        return;
    }
    m_timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd < 0) {
        Fail(Errno("timerfd_create(CLOCK_BOOTTIME)"));
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kTimerTag;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timerFd, &event) != 0)
        Fail(Errno("epoll_ctl(timerfd)"));
}

Loop::~Loop() {
    if (m_signalFd >= 0) {
        // What arrived and was not read yet is taken here: unblocked, it
        // would be delivered with its default action (ending the process).
        signalfd_siginfo info;
        while (read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        close(m_signalFd);
        sigset_t unblock;
        sigemptyset(&unblock);
        // Only signals that this loop itself blocked are released; one that was already blocked
        // before OnSignal stays so.
        for (int s = 1; s < NSIG; ++s)
            if (sigismember(&m_blocked, s) == 1 && sigismember(&m_wasBlocked, s) != 1)
                sigaddset(&unblock, s);
        sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    }
    if (m_timerFd >= 0)
        close(m_timerFd);
    if (m_epoll >= 0)
        close(m_epoll);
}

// Keeps the first failure, since later ones are often just its consequences.
void Loop::Fail(const std::string& what) {
    if (m_problem.empty())
        m_problem = what;
}

Loop::Id Loop::Watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> ready) {
    if (m_epoll < 0)
        return 0;
    // An id is never reused, so an event still queued for a cancelled watch cannot reach a newer
    // watch that got the same descriptor number.
    const Id id = m_next++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    m_watches[id] = {fd, std::make_shared<std::function<void(std::uint32_t)>>(std::move(ready))};
    return id;
}

bool Loop::Change(Id watch, std::uint32_t events) {
    const auto found = m_watches.find(watch);
    if (found == m_watches.end())
        return false;
    epoll_event event{};
    event.events = events;
    event.data.u64 = watch;
    return epoll_ctl(m_epoll, EPOLL_CTL_MOD, found->second.fd, &event) == 0;
}

Loop::Id Loop::After(Millis delay, std::function<void()> due) {
    return At(BootMillis() + (delay > 0 ? delay : 0), std::move(due));
}

Loop::Id Loop::At(Millis at, std::function<void()> due) {
    const Id id = m_next++;
    m_timers[id] = {at, std::make_shared<std::function<void()>>(std::move(due))};
    // The timerfd needs setting again only for a strictly earlier moment; for an equal or later
    // one it already wakes in time. The comparison must come before the insertion, and ArmTimer
    // after it, because it reads the first deadline.
    const bool earliest = m_deadlines.empty() || at < m_deadlines.begin()->first;
    m_deadlines.emplace(at, id);
    if (earliest)
        ArmTimer();
    return id;
}

void Loop::ArmTimer() {
    // With no deadlines the spec stays all zero, which disarms the timerfd.
    itimerspec spec{};
    if (!m_deadlines.empty()) {
        // An absolute moment: the timer cannot drift by the time it takes to
        // get here, and one already past fires at once. Zero would disarm it.
        const Millis at = m_deadlines.begin()->first;
        // Milliseconds are split into seconds and nanoseconds: 12345 becomes 12 s and 345000000
        // ns.
        spec.it_value.tv_sec = at / 1000;
        spec.it_value.tv_nsec = (at % 1000) * 1000000;
        if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) {
            spec.it_value.tv_sec = 0;
            spec.it_value.tv_nsec = 1;
        }
    }
    if (timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
        Fail(Errno("timerfd_settime"));
}

Loop::Id Loop::OnSignal(int signal, std::function<void(const signalfd_siginfo&)> caught) {
    if (m_epoll < 0 || signal <= 0 || signal >= NSIG)
        return 0;
    // The mask changes only for a signal's first callback; further callbacks for the same signal
    // share the existing block. The signal stays blocked even after its callbacks are cancelled,
    // until the loop is destroyed.
    if (sigismember(&m_blocked, signal) != 1) {
        sigset_t one, before;
        sigemptyset(&one);
        sigaddset(&one, signal);
        if (sigprocmask(SIG_BLOCK, &one, &before) != 0)
            return 0;
        if (sigismember(&before, signal) == 1)
            sigaddset(&m_wasBlocked, signal);
        sigaddset(&m_blocked, signal);
        UpdateSignals();
    }
    if (m_signalFd < 0)
        return 0;
    const Id id = m_next++;
    m_caught[id] = {
        signal, std::make_shared<std::function<void(const signalfd_siginfo&)>>(std::move(caught))};
    return id;
}

void Loop::UpdateSignals() {
    // Given -1, signalfd makes a new descriptor; given an existing one, it replaces that one's
    // signal set and returns the same number. So the epoll registration below is needed only once.
    const int fd = signalfd(m_signalFd, &m_blocked, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        Fail(Errno("signalfd"));
        return;
    }
    if (m_signalFd < 0) {
        m_signalFd = fd;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kSignalTag;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_signalFd, &event) != 0)
            Fail(Errno("epoll_ctl(signalfd)"));
    }
}

void Loop::Cancel(Id id) {
    const auto watch = m_watches.find(id);
    if (watch != m_watches.end()) {
        // The descriptor may be closed already, which removed it from the
        // epoll set as well.
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, watch->second.fd, nullptr);
        m_watches.erase(watch);
        return;
    }
    const auto timer = m_timers.find(id);
    if (timer != m_timers.end()) {
        // Several timers may share one moment, so the entry is picked by id among the equal keys.
        // The range is empty when FireTimers has already taken this timer out of m_deadlines;
        // erasing it from m_timers then keeps it from being called. The timerfd is left as it is:
        // a wake-up with nothing due just arms it for the next deadline.
        const auto range = m_deadlines.equal_range(timer->second.at);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == id) {
                m_deadlines.erase(it);
                break;
            }
        m_timers.erase(timer);
        return;
    }
    m_caught.erase(id);
}

void Loop::FireTimers() {
    std::uint64_t expirations;
    // Reading clears the expiry; unread, it would keep the descriptor readable and wake the loop
    // again at once.
    while (read(m_timerFd, &expirations, sizeof expirations) > 0) {
    }
    // Only the timers due now: one that a callback adds for "now" waits for
    // the next round, so descriptors are never starved by a chain of timers.
    const Millis now = BootMillis();
    std::vector<Id> due;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= now;) {
        due.push_back(it->second);
        it = m_deadlines.erase(it);
    }
    // Armed before the callbacks run, so that a timer they add is compared with deadlines that are
    // still pending.
    ArmTimer();
    for (Id id : due) {
        const auto timer = m_timers.find(id);
        if (timer == m_timers.end())
            continue;
        const auto call = timer->second.due;
        // Erased before the call, so the callback can cancel its own id without effect or add a
        // new timer.
        m_timers.erase(timer);
        (*call)();
    }
}

void Loop::ReadSignals() {
    signalfd_siginfo info;
    while (read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // The matching callbacks are gathered first because a callback may add to or erase from
        // m_caught, which could invalidate the iteration. A signal without callbacks is read and
        // dropped.
        std::vector<std::shared_ptr<std::function<void(const signalfd_siginfo&)>>> calls;
        for (const auto& [id, caught] : m_caught)
            if (caught.signal == static_cast<int>(info.ssi_signo))
                calls.push_back(caught.caught);
        for (const auto& call : calls)
            (*call)(info);
    }
}

bool Loop::RunOnce(int timeoutMs) {
    if (m_epoll < 0)
        return false;
    epoll_event events[32];
    const int n = epoll_wait(m_epoll, events, 32, timeoutMs);
    if (n < 0) {
        // An interrupted wait counts as a round with no events, so Run carries on.
        if (errno == EINTR)
            return true;
        Fail(Errno("epoll_wait"));
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kTimerTag) {
            FireTimers();
            continue;
        }
        if (tag == kSignalTag) {
            ReadSignals();
            continue;
        }
        // Cancelled by an earlier callback of this round: not called.
        const auto watch = m_watches.find(tag);
        if (watch == m_watches.end())
            continue;
        const auto call = watch->second.ready;
        (*call)(events[i].events);
    }
    return true;
}

int Loop::Run() {
    m_quit = false;
    while (!m_quit)
        if (!RunOnce(-1))
            return -1;
    return m_code;
}

// Takes effect between rounds: callbacks left in the current round still run before Run returns
// the code.
void Loop::Quit(int code) {
    m_quit = true;
    m_code = code;
}

} // namespace station
