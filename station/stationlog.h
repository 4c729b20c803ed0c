// The station's log: one line per change of state, with the moment on the
// PC's monotonic clock, for whoever looks after the PC. No window and no
// file here: the lines go to a sink (standard error in the program), so the
// rules can be tried with a table.
//
// Every line is escaped onto one line (LogText), so nothing the server sends
// can start a line of its own or pass for one of ours. A line that only
// repeats the one before (the server's "199" every 3 seconds while the PC is
// locked, a server that cannot be reached) is counted instead of written:
// the count is written when another line comes, and every ten minutes while
// the repeats go on, so an hour of them is a handful of lines, not a
// thousand.
#pragma once

#include "session.h"

#include <functional>
#include <string>
#include <string_view>

namespace station {

class StationLog {
public:
    // Receives each finished line, without its line break.
    using Sink = std::function<void(const std::string& line)>;
    // How long repeats are only counted before their count is written.
    static constexpr Millis kRepeatNoteMs = 10 * 60 * 1000;

    explicit StationLog(Sink sink) : m_sink(std::move(sink)) {}
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    // Writes `text` at `now`, or counts it when it repeats the line before.
    void Write(Millis now, std::string_view text);
    // Writes the count of repeats not written yet (at the program's end).
    void Flush();

private:
    void Emit(Millis at, const std::string& text);
    void WriteRepeats();

    Sink m_sink;
    std::string m_last;    // the last line's escaped text
    long m_repeats = 0;    // repeats of it not yet written
    Millis m_repeatAt = 0; // the moment of the last of them
    Millis m_notedAt = 0;  // when the last line or count was written
};

// A finished log line: "tavlo-station: [SECONDS.MILLIS] TEXT".
std::string LogLine(Millis at, const std::string& text);

} // namespace station
