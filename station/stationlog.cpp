/*
 * Folds immediate repeats of a log line into a count: Write escapes the text, compares it with the
 * last line, and either counts it or writes the pending count before the new line, while Flush
 * writes a count still pending.
 */
#include "stationlog.h"

#include "texts.h"

#include <cstdio>

namespace station {

std::string LogLine(Millis at, const std::string& text) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "tavlo-station: [%lld.%03lld] ",
                  static_cast<long long>(at / 1000), static_cast<long long>(at % 1000));
    return stamp + text;
}

void StationLog::Emit(Millis at, const std::string& text) {
    if (m_sink)
        m_sink(LogLine(at, text));
}

void StationLog::WriteRepeats() {
    if (m_repeats == 0)
        return;
    Emit(m_repeatAt, "az előző sor még " + std::to_string(m_repeats) +
                         " alkalommal ismétlődött, utoljára ekkor");
    m_repeats = 0;
    m_notedAt = m_repeatAt;
}

void StationLog::Write(Millis now, std::string_view text) {
    std::string line = LogText(text);
    if (line == m_last && !m_last.empty()) {
        ++m_repeats;
        m_repeatAt = now;
        // For a line at 0 repeated every 3000 ms, the repeat at 600000 writes a count of 200.
        if (now - m_notedAt >= kRepeatNoteMs)
            WriteRepeats();
        return;
    }
    WriteRepeats();
    Emit(now, line);
    m_last = std::move(line);
    m_notedAt = now;
}

void StationLog::Flush() {
    WriteRepeats();
}

} // namespace station
