/*
 * Turns the server's messages and the passing time into one state: locked or running, with a
 * cause, a notice and a user name. Receive sets the end moment of a grant, and Advance, called
 * with the current time, locks when that moment has come and tells which warning is due. The
 * caller passes in the time and must call Advance again after NextMoment's delay, since no timer
 * runs here.
 */
#include "session.h"

#include "wire.h"
#include "texts.h"

#include <cstdio>
#include <cstdlib>

namespace station {

Received Session::Receive(const std::string& text, Millis now) {
    std::string code, argument;
    if (!SplitMessage(text, &code, &argument))
        return Received::Unknown;
    if (code == MSG_START) {
        long long ms = 0;
        if (!ReadGrantMilliseconds(argument, &ms)) {
            Lock(LockCause::InDoubt);
            return Received::StartInDoubt;
        }
        if (ms <= 0) {
            Lock(LockCause::NoTime);
            return Received::StartNoTime;
        }
        // A repeated start close to the time already left only moves the end; warnings given and
        // the notice stay. While locked, a start is a new grant however close its time, so stale
        // warning marks never carry over.
        const bool sameGrant = !m_locked && std::llabs(ms - Left(now)) <= kSameGrantSlack;
        if (!sameGrant) {
            m_warnedFirst = m_warnedLast = false;
            m_shortGrant = ms <= kFirstWarning;
            // What was said to the previous user is not the new one's.
            m_noticeKind = NoticeKind::None;
            m_notice.clear();
        }
        m_locked = false;
        m_end = now + ms;
        return Received::Start;
    }
    if (code == MSG_STOP) {
        Lock(LockCause::Stopped);
        // Lock leaves the notice alone, so the reason stays readable on the locked screen until a
        // text replaces it or a new grant clears it.
        m_noticeKind = NoticeKind::Stop;
        m_notice = CleanText(argument, kMaxTextChars);
        return Received::Stop;
    }
    if (code == MSG_NEWUSER) {
        m_user = CleanText(argument, kMaxUserChars);
        return Received::User;
    }
    if (code == MSG_TEXT) {
        m_noticeKind = NoticeKind::Text;
        m_notice = m_text = CleanText(argument, kMaxTextChars);
        return Received::Text;
    }
    if (code == MSG_TIMEOUT) {
        Lock(LockCause::TimeUp);
        return Received::TimeUp;
    }
    return Received::Unknown;
}

// Marks already passed count as warned, so a restart does not repeat them. With nothing left the
// state is untouched.
void Session::Resume(Millis left, Millis now) {
    if (left <= 0)
        return;
    m_locked = false;
    m_end = now + left;
    m_warnedFirst = left <= kFirstWarning;
    m_warnedLast = left <= kLastWarning;
    // Its last mark still to come is warned at its moment.
    m_shortGrant = false;
}

void Session::Lock(LockCause cause) {
    m_cause = cause;
    m_locked = true;
    m_end = 0;
}

void Session::Connected() {
    m_connected = true;
}

void Session::Disconnected() {
    // The grant runs on: losing the connection neither locks nor moves the end.
    m_connected = false;
}

Millis Session::Left(Millis now) const {
    return m_locked || m_end <= now ? 0 : m_end - now;
}

Millis Session::Advance(Millis now) {
    if (m_locked)
        return 0;
    const Millis left = Left(now);
    // Until this call m_locked stays false even past the end, though Left already gives 0.
    if (left <= 0) {
        Lock(LockCause::CountedDown);
        return 0;
    }
    Millis due = 0;
    if (left <= kFirstWarning && !m_warnedFirst) {
        m_warnedFirst = true;
        due = kFirstWarning;
    }
    // When one call finds both marks passed, both are marked as warned and only the later one is
    // returned.
    if (left <= kLastWarning && !m_warnedLast) {
        m_warnedLast = true;
        due = kLastWarning;
    }
    // A short grant's one warning, due at once, stands for both marks.
    if (due != 0 && m_shortGrant)
        m_warnedFirst = m_warnedLast = true;
    return due;
}

Millis Session::NextMoment(Millis now) const {
    if (m_locked)
        return -1;
    const Millis left = Left(now);
    if (left <= 0)
        return 0;
    // The shown seconds are rounded up, so they change as the time left
    // reaches the next whole second; the marks and the end are whole seconds.
    const Millis part = left % 1000;
    // With 61500 ms left this gives 500, the moment 1:02 becomes 1:01; at exactly 61000 the next
    // change is a full second away.
    return part == 0 ? 1000 : part;
}

std::string Session::Notice() const {
    if (m_notice.empty())
        return "";
    switch (m_noticeKind) {
    case NoticeKind::Stop:
        return "A leállítás oka: " + m_notice;
    case NoticeKind::Text:
        return "Üzenet a pulttól: " + m_notice;
    case NoticeKind::None:
        break;
    }
    return "";
}

std::string Session::ConnectionText() const {
    return m_connected ? "Kapcsolódva a szerverhez" : "Kapcsolódás a szerverhez…";
}

std::string FormatTimeLeft(Millis left) {
    // Rounded up, so 1 ms still reads 0:01 and 0:00 appears only when nothing is left; 3599001 ms
    // already reads 1:00:00.
    const Millis seconds = left <= 0 ? 0 : (left + 999) / 1000;
    char text[32];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

const char* LockCauseText(LockCause cause) {
    switch (cause) {
    case LockCause::Start:
        return "indulás, a szerver még nem adott időt";
    case LockCause::TimeUp:
        return "a szerver szerint lejárt az idő (199)";
    case LockCause::Stopped:
        return "a pult leállította a gépet (102)";
    case LockCause::NoTime:
        return "a szerver 0 vagy kevesebb időt adott (101)";
    case LockCause::InDoubt:
        return "a szerver üzenetében az idő nem olvasható (101)";
    case LockCause::CountedDown:
        return "lejárt az idő";
    }
    return "";
}

} // namespace station
