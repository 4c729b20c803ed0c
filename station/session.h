// What the client PC is doing and what it should show, worked out from the
// server's messages, the state of the connection and the passing of time,
// with no window and no socket. The time is passed in by the caller (the
// PC's monotonic clock, in milliseconds), never read here, so a table of
// moments can be tried without waiting for any of them.
//
// The PC starts locked and stays locked until the server gives it time;
// whatever the session cannot trust (a start message whose time is not a
// number the server sends) locks it as well. Texts are UTF-8, in Hungarian,
// and what came from the server is kept as the screen shows it (CleanText):
// cut to a few lines, whatever its length on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace station {

// Milliseconds on the PC's monotonic clock.
using Millis = std::int64_t;

// The marks at which the user is warned, in milliseconds left: 5 minutes
// and 1 minute.
constexpr Millis kFirstWarning = 5 * 60 * 1000;
constexpr Millis kLastWarning = 60 * 1000;

// A start message that tells a running grant's time again within this much
// of the PC's own count is that same grant (the server's answer to a
// reconnection, whose count runs in 3-second ticks), not a new one: the
// warnings already given stay given.
constexpr Millis kSameGrantSlack = 5000;

// What a message was, as the session took it.
enum class Received {
    Start,        // "101" with time: running from now
    StartNoTime,  // "101" of 0 or less: locked
    StartInDoubt, // "101" whose argument the server cannot have sent: locked
    Stop,         // "102": locked, its reason kept
    User,         // "103": the user's name
    Text,         // "104": a text for the user
    TimeUp,       // "199": locked
    Unknown       // any other code, or no code at all: nothing changes
};

// Why the PC is locked.
enum class LockCause {
    Start,      // nothing has come from the server yet
    TimeUp,     // "199"
    Stopped,    // "102"
    NoTime,     // "101" of 0 or less
    InDoubt,    // "101" that could not be read
    CountedDown // the PC's own count reached zero
};

class Session {
public:
    // A message text (UTF-8: a three-digit code and its argument) that
    // arrived at `now`.
    Received Receive(const std::string& text, Millis now);
    // A grant kept across a restart of the service runs on: `left` ms from
    // `now`, as the count before the restart left it. The warnings of the
    // marks it has passed count as given (the user saw them before).
    void Resume(Millis left, Millis now);
    // The connection to the server was made, or lost (or could not be made).
    void Connected();
    void Disconnected();

    // The moment `now` has come: locks when the count has reached zero, and
    // returns the warning mark that is due (kFirstWarning or kLastWarning),
    // 0 when none is. Each mark is warned once per grant, when the time left
    // reaches it. A short grant, one that starts at or below the first mark,
    // is warned once, at once, and never again (it is the end of someone's
    // time, and the user is told so right away; a second warning a few
    // seconds later would only interrupt). WarningText words it from the
    // time left.
    Millis Advance(Millis now);
    // Milliseconds from `now` to the next moment at which what is shown
    // changes (the next whole second of the count, a warning, the end); -1
    // while locked.
    Millis NextMoment(Millis now) const;

    bool Locked() const { return m_locked; }
    LockCause Cause() const { return m_cause; }
    // Milliseconds left at `now`; 0 while locked.
    Millis Left(Millis now) const;
    // The name of the last "103" ("" before one), cleaned for the screen.
    const std::string& User() const { return m_user; }
    // The last "102" reason or "104" text, as a line for the lock screen;
    // "" when there is none (a new grant clears it).
    std::string Notice() const;
    // The last "104" text itself, cleaned for the screen.
    const std::string& Text() const { return m_text; }
    bool IsConnected() const { return m_connected; }
    // "Kapcsolódás a szerverhez…" until connected, then the connected text.
    std::string ConnectionText() const;

private:
    void Lock(LockCause cause);

    bool m_locked = true;
    LockCause m_cause = LockCause::Start;
    Millis m_end = 0; // the count's end on the monotonic clock, while running
    bool m_warnedFirst = false, m_warnedLast = false;
    bool m_shortGrant = false; // started at or below the first mark
    std::string m_user;
    enum class NoticeKind { None, Stop, Text } m_noticeKind = NoticeKind::None;
    std::string m_notice; // the reason or the text of the notice
    std::string m_text;
    bool m_connected = false;
};

// The time left as the user reads it: minutes and seconds ("4:05", "0:59"),
// with hours once it is an hour or more ("1:00:00", "12:03:07"). Seconds are
// rounded up, so "0:00" is never shown while time is left. Below 0: "0:00".
std::string FormatTimeLeft(Millis left);

// The lock cause in words, for the station's log.
const char* LockCauseText(LockCause cause);

} // namespace station
