/*
 * Swaps the TZ environment variable and puts it back, calling tzset after each change so that the
 * C library follows.
 */
#include "timezone.h"

#include <cstdlib>
#include <ctime>

namespace support {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
        // Copied, because setenv may invalidate the pointer getenv gave.
        m_previous = old;
        m_had = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_had)
        ::setenv("TZ", m_previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace support
