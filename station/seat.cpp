/*
 * Asks logind over the system bus which session is active on a seat, and terminates or locks
 * sessions by id. One bus connection is driven by the caller's Loop through a descriptor watch and
 * a timer. Signals carry no data to the caller: they set a flag, Process drains the bus and then
 * reports one change, and the caller reads the new state with Active. Calls to logind block, so
 * Active and CallManager finish by calling Rearm, which fits the loop's watch and timer to what
 * the bus then waits for. A lost connection is retried from the loop.
 */
#include "seat.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace station {

// Covers the fields that ReadSession fills; a property added there belongs here too, or a change
// in it alone would compare as equal.
bool SeatSession::operator==(const SeatSession& other) const {
    return id == other.id && uid == other.uid && user == other.user && display == other.display &&
           type == other.type && sessionClass == other.sessionClass && remote == other.remote &&
           leader == other.leader;
}

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
// A call to logind is answered in milliseconds; one that takes longer than
// this is given up, so that the service's loop never hangs on logind.
constexpr std::uint64_t kCallTimeoutUsec = 2000000;
// The pause before the bus is tried again once it was lost.
constexpr Millis kReconnectMs = 1000;

// The message lives in `error`, so this has to run before sd_bus_error_free. Without a message,
// `r` is taken as an errno value of either sign.
std::string BusError(const sd_bus_error& error, int r) {
    if (error.message)
        return error.message;
    return std::strerror(r < 0 ? -r : r);
}

// The same clock as the absolute deadline from sd_bus_get_timeout, so that Rearm can subtract one
// from the other.
std::uint64_t MonotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Reads the variant in `m` into `read` when it holds `signature`; skips it
// otherwise (a property of another type than logind's is left unset).
template <typename Read> int ReadVariant(sd_bus_message* m, const char* signature, Read read) {
    char type;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0)
        return r;
    if (type != 'v' || !contents || std::strcmp(contents, signature) != 0)
        return sd_bus_message_skip(m, "v");
    r = sd_bus_message_enter_container(m, 'v', signature);
    if (r < 0)
        return r;
    // `read` has to consume the whole content, because a container can't be left with values still
    // unread in it.
    r = read();
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// The session's properties from logind's GetAll answer (a{sv}).
int ReadSession(sd_bus_message* m, SeatSession* session) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    // Entering gives a positive value for an entry, 0 at the end of the array and a negative one
    // on error; the check after the loop tells the last two apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read(m, "s", &name);
        if (r < 0)
            return r;
        const std::string property = name;
        auto text = [&](std::string* to) {
            return ReadVariant(m, "s", [&] {
                // The string read here belongs to the message, so it is copied into the session
                // before the reply is released.
                const char* value = nullptr;
                const int read = sd_bus_message_read(m, "s", &value);
                if (read >= 0)
                    *to = value;
                return read;
            });
        };
        if (property == "Id")
            r = text(&session->id);
        else if (property == "Name")
            r = text(&session->user);
        else if (property == "Display")
            r = text(&session->display);
        else if (property == "Type")
            r = text(&session->type);
        else if (property == "Class")
            r = text(&session->sessionClass);
        else if (property == "Remote")
            r = ReadVariant(m, "b", [&] {
                // sd-bus writes a "b" as a full int; the address of a C++ bool would be too small
                // for it.
                int value = 0;
                const int read = sd_bus_message_read(m, "b", &value);
                session->remote = value != 0;
                return read;
            });
        else if (property == "Leader")
            r = ReadVariant(m, "u", [&] {
                std::uint32_t value = 0;
                const int read = sd_bus_message_read(m, "u", &value);
                session->leader = static_cast<pid_t>(value);
                return read;
            });
        else if (property == "User")
            r = ReadVariant(m, "(uo)", [&] {
                // logind gives the user as a uid and an object path. Only the uid is kept, but the
                // path is read as well, since the structure is read whole.
                std::uint32_t uid = 0;
                const char* path = nullptr;
                const int read = sd_bus_message_read(m, "(uo)", &uid, &path);
                session->uid = static_cast<uid_t>(uid);
                return read;
            });
        else
            r = sd_bus_message_skip(m, "v");
        if (r < 0)
            return r;
        // Leaving the entry needs both its key and its value consumed, which is why unknown
        // properties are skipped rather than ignored.
        r = sd_bus_message_exit_container(m);
        if (r < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

class LogindSeat : public Seat {
public:
    LogindSeat(Loop& loop, std::function<void()> changed, const std::string& seat)
        : m_loop(loop), m_changed(std::move(changed)) {
        // Encoding escapes characters that an object path can't hold: "seat0" stays as it is,
        // while "seat-1" ends in "seat_2d1". The result is allocated by the library and freed
        // here.
        char* path = nullptr;
        if (sd_bus_path_encode("/org/freedesktop/login1/seat", seat.c_str(), &path) >= 0) {
            m_seatPath = path;
            free(path);
        }
    }
    // The loop's callbacks hold `this`, so all four registrations are cancelled: two in Drop, two
    // here.
    ~LogindSeat() override {
        Drop();
        m_loop.Cancel(m_retry);
        m_loop.Cancel(m_notify);
    }

    // Serves both the first opening and the retries from Lost. A failure leaves m_bus null, which
    // Active and CallManager answer with a problem text.
    bool Connect(std::string* problem) {
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            *problem =
                std::string("a rendszer üzenetbusza nem érhető el (") + std::strerror(-r) + ")";
            return false;
        }
        m_bus = bus;
        sd_bus_set_method_call_timeout(m_bus, kCallTimeoutUsec);
        // Word of every change that can move the active session or what is
        // known of it: a property of the seat or of a session, a session
        // that comes or goes, logind itself going or coming back. Each is in
        // place before this returns, so no change after it goes unheard.
        const struct {
            // A null path matches any object, as the sessions' paths come and go.
            const char* path;
            const char* interface;
            const char* member;
        } matches[] = {
            {nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged"},
            {kManagerPath, kManager, "SessionNew"},
            {kManagerPath, kManager, "SessionRemoved"},
        };
        for (const auto& match : matches) {
            // With no slot asked for, the match belongs to the bus and ends with it; a new
            // connection therefore has to add them all again.
            r = sd_bus_match_signal(m_bus, nullptr, kLogind, match.path, match.interface,
                                    match.member, &LogindSeat::OnSignal, this);
            if (r < 0)
                break;
        }
        if (r >= 0)
            r = sd_bus_add_match(m_bus, nullptr,
                                 "type='signal',sender='org.freedesktop.DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='org.freedesktop.login1'",
                                 &LogindSeat::OnSignal, this);
        if (r < 0) {
            *problem = std::string("a logind figyelése nem indítható (") + std::strerror(-r) + ")";
            Drop();
            return false;
        }
        Rearm();
        return true;
    }

    // False with an empty `problem` means that no session is active; false with a text means that
    // the question failed. The session may also end between the two calls, and the second then
    // reports a problem.
    bool Active(SeatSession* session, std::string* problem) override {
        problem->clear();
        *session = SeatSession{};
        if (!m_bus) {
            *problem = "a rendszer üzenetbusza nem érhető el";
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r =
            sd_bus_get_property(m_bus, kLogind, m_seatPath.c_str(), "org.freedesktop.login1.Seat",
                                "ActiveSession", &error, &reply, "(so)");
        const char* id = nullptr;
        const char* path = nullptr;
        if (r >= 0)
            r = sd_bus_message_read(reply, "(so)", &id, &path);
        // Copied because `id` and `path` point into the reply, which is released below.
        const std::string activeId = r >= 0 && id ? id : "";
        const std::string activePath = r >= 0 && path ? path : "";
        if (r < 0)
            *problem = "a logind nem mondta meg az aktív munkamenetet (" + BusError(error, r) + ")";
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (r < 0 || activeId.empty()) {
            Rearm();
            return false;
        }

        reply = nullptr;
        r = sd_bus_call_method(m_bus, kLogind, activePath.c_str(),
                               "org.freedesktop.DBus.Properties", "GetAll", &error, &reply, "s",
                               "org.freedesktop.login1.Session");
        if (r >= 0)
            r = ReadSession(reply, session);
        if (r < 0)
            *problem = "a logind nem mondta meg a(z) " + activeId + " munkamenet adatait (" +
                       BusError(error, r) + ")";
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        // Comes after the last use of the bus here, since Rearm may find the connection broken and
        // drop it.
        Rearm();
        // ReadSession can fail halfway, so the fields it had already filled are cleared.
        if (r < 0) {
            *session = SeatSession{};
            return false;
        }
        if (session->id.empty())
            session->id = activeId;
        return true;
    }

    bool Terminate(const std::string& id, std::string* problem) override {
        return CallManager("TerminateSession", id, problem);
    }
    bool Lock(const std::string& id, std::string* problem) override {
        return CallManager("LockSession", id, problem);
    }

private:
    // True means only that logind answered the call without an error.
    bool CallManager(const char* method, const std::string& id, std::string* problem) {
        problem->clear();
        if (!m_bus) {
            *problem = "a rendszer üzenetbusza nem érhető el";
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(m_bus, kLogind, kManagerPath, kManager, method, &error,
                                         nullptr, "s", id.c_str());
        if (r < 0)
            *problem = std::string("a logind ") + method + " hívása nem sikerült (" +
                       BusError(error, r) + ")";
        sd_bus_error_free(&error);
        Rearm();
        return r >= 0;
    }

    // Runs inside sd_bus_process, so it only leaves a mark for Process. Returning 0 lets other
    // handlers see the message too.
    static int OnSignal(sd_bus_message*, void* self, sd_bus_error*) {
        static_cast<LogindSeat*>(self)->m_pending = true;
        return 0;
    }

    // The bus's descriptor is ready, or its time-out is due: everything
    // that has arrived is taken, and the caller hears once of all changes.
    void Process() {
        int r;
        // Each round handles at most one message: three signals in a burst take three rounds and
        // give one call of m_changed.
        while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
        }
        if (r < 0 || sd_bus_is_open(m_bus) <= 0) {
            Lost();
            return;
        }
        // Before the report: if Rearm finds the bus gone, Lost clears m_pending and reports
        // through Notify instead.
        Rearm();
        if (m_pending) {
            m_pending = false;
            m_changed();
        }
    }

    // What the bus waits for next: readable or writable, and by when (a
    // call's time-out; 0 when messages are queued already, which a blocking
    // call may have left behind without the descriptor being ready again).
    void Rearm() {
        if (!m_bus)
            return;
        const int fd = sd_bus_get_fd(m_bus);
        const int wanted = sd_bus_get_events(m_bus);
        if (fd < 0 || wanted < 0) {
            Lost();
            return;
        }
        std::uint32_t events = 0;
        if (wanted & POLLIN)
            events |= EPOLLIN;
        if (wanted & POLLOUT)
            events |= EPOLLOUT;
        if (m_watch == 0)
            m_watch = m_loop.Watch(fd, events, [this](std::uint32_t) { Process(); });
        else
            m_loop.Change(m_watch, events);
        m_loop.Cancel(m_timeout);
        m_timeout = 0;
        std::uint64_t usec = 0;
        if (sd_bus_get_timeout(m_bus, &usec) >= 0 && usec != UINT64_MAX) {
            const std::uint64_t now = MonotonicUsec();
            // Rounded up, so that the timer doesn't fire before the deadline: 1500 µs left gives
            // (1500 + 999) / 1000 = 2 ms. A deadline already past gives 0, as the unsigned
            // subtraction would wrap.
            const Millis delay = usec > now ? static_cast<Millis>((usec - now + 999) / 1000) : 0;
            m_timeout = m_loop.After(delay, [this] {
                // This timer has fired; its id is cleared before Process reaches Rearm, which
                // cancels whatever m_timeout holds.
                m_timeout = 0;
                Process();
            });
        }
    }

    void Drop() {
        // The watch goes before the bus closes its descriptor, and the zeroed ids make the next
        // Rearm register afresh. A queued m_notify is left alone, so the caller still hears of the
        // loss.
        m_loop.Cancel(m_watch);
        m_loop.Cancel(m_timeout);
        m_watch = m_timeout = 0;
        if (m_bus)
            sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
    }

    // The bus went away (the system's bus restarted): it is tried again every
    // second, and the caller hears of it once now and once when it is back.
    void Lost() {
        // Null after a failed retry, so only the loss itself is reported: with two failed retries
        // and a successful third, the caller hears once at the loss and once at the return.
        const bool first = m_bus != nullptr;
        Drop();
        m_pending = false;
        m_loop.Cancel(m_retry);
        m_retry = m_loop.After(kReconnectMs, [this] {
            m_retry = 0;
            std::string problem;
            if (Connect(&problem))
                Notify();
            else
                Lost();
        });
        if (first)
            Notify();
    }

    // Tells the caller from the loop, never from inside one of its own calls.
    void Notify() {
        // A nonzero id means a report is already queued, and one is enough for several changes. It
        // is cleared before the call, so that m_changed can lead to a new one.
        if (m_notify == 0)
            m_notify = m_loop.After(0, [this] {
                m_notify = 0;
                m_changed();
            });
    }

    // Must outlive this object, whose destructor still cancels its registrations there.
    Loop& m_loop;
    std::function<void()> m_changed;
    std::string m_seatPath;
    sd_bus* m_bus = nullptr;
    // 0 stands for nothing registered.
    Loop::Id m_watch = 0, m_timeout = 0, m_retry = 0, m_notify = 0;
    bool m_pending = false;
};

} // namespace

// Returns null with `problem` set when the first connection fails, and nothing is retried then;
// only a connection lost later is restored by the object itself.
std::unique_ptr<Seat> OpenLogindSeat(Loop& loop, std::function<void()> changed,
                                     std::string* problem, const std::string& seat) {
    auto logind = std::make_unique<LogindSeat>(loop, std::move(changed), seat);
    if (!logind->Connect(problem))
        return nullptr;
    return logind;
}

} // namespace station
