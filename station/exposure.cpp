/*
 * Adds up the time the lock was needed but not whole: Set closes the stretch since the last change
 * and records the new state, while the const methods work out the open stretch on demand.
 */
#include "exposure.h"

#include <algorithm>

namespace station {

void ExposureAccount::Begin(Millis now) {
    *this = ExposureAccount();
    m_begin = m_since = now;
}

Millis ExposureAccount::Counts(Millis from, Millis to) const {
    if (!m_wholeOnce)
        from = std::max(from, m_begin + kFirstLockGrace);
    return std::max<Millis>(0, to - from);
}

Millis ExposureAccount::Counted(Millis now) const {
    if (!m_needed)
        return 0;
    if (m_whole)
        return now - m_wholeSince >= kQuietReset ? 0 : m_counted;
    return m_counted + Counts(m_since, now);
}

void ExposureAccount::Set(Millis now, bool needed, bool whole) {
    if (now < m_since)
        now = m_since; // never backwards
    // Must run before the fields below change, because the stretch ending now counts by the old
    // state and the old grace.
    m_counted = Counted(now);
    // Latched, since a later quiet reset would bring the count back to 0.
    if (m_counted >= kBudget)
        m_spent = true;
    if (!needed) {
        // The PC has time: whatever came before is no longer an attack on
        // the lock, and a new lock starts a new count.
        m_counted = 0;
        m_spent = false;
    }
    const bool wholeNow = needed && whole;
    // Repeated calls with a whole lock keep the first moment, so the quiet time can build up.
    if (wholeNow && !(m_needed && m_whole))
        m_wholeSince = now;
    if (wholeNow)
        m_wholeOnce = true;
    m_needed = needed;
    m_whole = whole;
    m_since = now;
}

bool ExposureAccount::MustEnd(Millis now) const {
    return m_spent || (m_needed && Counted(now) >= kBudget);
}

Millis ExposureAccount::Due(Millis now) const {
    if (MustEnd(now))
        return 0;
    if (!m_needed || m_whole)
        return -1;
    Millis due = kBudget - Counted(now);
    // Begun at 0 and needed but never whole, at 500 this gives 800 + 1500 = 2300, so the end falls
    // at 2800.
    if (!m_wholeOnce && now < m_begin + kFirstLockGrace)
        due += m_begin + kFirstLockGrace - now;
    return due;
}

} // namespace station
