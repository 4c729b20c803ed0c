// Small free functions that belong to no other unit: text conversion, the
// number of machines and the usage-log number coding, the clock, reading the
// attendant's minutes and the list's time texts.
#pragma once

#include <wx/string.h>

#include <cstdint>

// A UTF-8 literal in the program's text type; invalid UTF-8 gives "".
wxString Txt(const char* text);

// The number of client machines: the slots 0 .. MAX_CLIENTS-1, which are the
// first lines of the address list, the rows of the list and, coded, the
// machines of the usage log.
constexpr int MAX_CLIENTS = 8;

// Machine-number coding of the usage log and its inverse.
int CodeNum(int n);
int DecodeNum(long code);
// Time values are stored as plain second counts, in 64 bits.
long long CodeDate(long long value);
long long DecodeDate(long long value);

// Seconds since 1970-01-01 00:00 UTC, now. A 64-bit count: the toolkit's
// wxDateTime::GetTicks() answers -1 from 2038-01-19 on.
long long NowSeconds();

// The attendant's minutes answer read the way strtol(…, 10) reads it:
// leading white space, an optional sign, digits up to the first other
// character; no digits gives 0. Values beyond the range of long are clamped.
long ReadMinutes(const wxString& answer);

// The answer of the minutes dialog: a plain number of minutes replaces the
// machine's time; one whose first character after any white space is "+"
// adds the minutes that follow it (read as ReadMinutes reads them) to the
// time left.
struct MinutesAnswer {
    long minutes = 0;
    bool add = false;
};
MinutesAnswer ReadMinutesAnswer(const wxString& answer);

// The longest grant that can be handed out, either way: its milliseconds,
// sent to the client, must fit a signed 32-bit value.
constexpr long MAX_GRANT_MINUTES = INT32_MAX / 60000;
constexpr long long MAX_GRANT_SECONDS = MAX_GRANT_MINUTES * 60LL;

// The moments a grant may start and end at, in seconds since the epoch:
// from the earliest a 32-bit clock could give (1901-12-13 20:45:52 UTC, so
// that rows of the 32-bit servers stay valid) to the last second of the
// year 9999. A clock outside these is broken; a row outside them was not
// written by the server.
constexpr long long EARLIEST_TIME = INT32_MIN;
constexpr long long LATEST_TIME = 253402300799LL;

// The seconds that the hand-out of `answer` grants a machine with `left`
// seconds to run (0 or less when its time does not run): the minutes, or,
// for an addition, the time left plus the minutes. False when that is no
// grant a hand-out can make: beyond MAX_GRANT_SECONDS either way, or an
// addition of fewer than 0 minutes.
bool GrantedSeconds(const MinutesAnswer& answer, long long left, long long* seconds);

// Whether a grant of `seconds` handed out at `now` can be counted, sent and
// logged: its milliseconds fit a signed 32-bit value, and its start and end
// lie between EARLIEST_TIME and LATEST_TIME.
bool GrantFits(long long seconds, long long now);

// "HH:MM:SS" of a second count (hours modulo 24), "--:--:--" below 1.
wxString FormatDuration(long long seconds);
// Local time of day of a moment in seconds since the epoch, "--:--:--" below 1.
wxString FormatClock(long long seconds);
