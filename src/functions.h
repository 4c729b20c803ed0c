// Small free functions that belong to no other unit: text conversion, the
// usage-log number coding, reading the attendant's minutes and the list's
// time texts.
#pragma once

#include <wx/string.h>

#include <cstdint>

// A UTF-8 literal in the program's text type; invalid UTF-8 gives "".
wxString Txt(const char* text);

// Machine-number coding of the usage log and its inverse.
int CodeNum(int n);
int DecodeNum(long code);
// Time values are stored as plain second counts.
long CodeDate(long value);
long DecodeDate(long value);

// The attendant's minutes answer read the way strtol(…, 10) reads it:
// leading white space, an optional sign, digits up to the first other
// character; no digits gives 0. Values beyond the range of long are clamped.
long ReadMinutes(const wxString& answer);

// The longest grant that can be handed out: its milliseconds, sent to the
// client, must fit a signed 32-bit value.
constexpr long MAX_GRANT_MINUTES = INT32_MAX / 60000;

// Whether a grant of `minutes` handed out at `now` can be represented:
// its milliseconds and its end time must fit a signed 32-bit value.
bool GrantFits(long minutes, long now);

// "HH:MM:SS" of a second count (hours modulo 24), "--:--:--" below 1.
wxString FormatDuration(std::int32_t seconds);
// Local time of day of a moment in seconds since the epoch, "--:--:--" below 1.
wxString FormatClock(std::int32_t seconds);
