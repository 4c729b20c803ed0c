// The process's time zone set for a scope, so that local times are known.
#pragma once

#include <string>

namespace support {

// Sets TZ (and tells the C library) for the life of the object; the previous
// setting, or its absence, comes back afterwards. Children started meanwhile
// inherit it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string m_previous;
    bool m_had = false;
};

} // namespace support
