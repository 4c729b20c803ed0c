// Small free functions of the server that do not need a window: text
// conversion, the usage-log number coding, the wire frame, reading the
// attendant's answers and formatting the list's texts.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A UTF-8 literal in the program's text type; invalid UTF-8 gives "".
wxString Txt(const char* text);

// Machine-number coding of the usage log and its inverse.
int CodeNum(int n);
int DecodeNum(long code);
// Time values are stored as plain second counts.
long CodeDate(long value);
long DecodeDate(long value);

// The whole frame that carries one message text to a client:
// AD DE ED FE, payload length (LE32), UTF-8 text and a zero byte,
// ED FE AD DE, four zero bytes.
std::string MakeFrame(const wxString& text);

// The attendant's minutes answer read the way strtol(…, 10) reads it:
// leading white space, an optional sign, digits up to the first other
// character; no digits gives 0. Values beyond the range of long are clamped.
long ReadMinutes(const wxString& answer);

// Whether a grant of `minutes` handed out at `now` can be represented:
// its milliseconds and its end time must fit a signed 32-bit value.
bool GrantFits(long minutes, long now);

// "HH:MM:SS" of a second count (hours modulo 24), "--:--:--" below 1.
wxString FormatDuration(std::int32_t seconds);
// Local time of day of a moment in seconds since the epoch, "--:--:--" below 1.
wxString FormatClock(std::int32_t seconds);

// The lines of the client address list file; a UTF-8 byte-order mark at the
// start is dropped. A file that cannot be read gives an empty list.
wxArrayString LoadClientList(const wxString& fileName);

// The slot of a peer address: the last of the first eight entries equal to
// it, or -1 when none is.
int MatchSlot(const wxArrayString& clients, const wxString& peer);

// 0xBE, 0xCE and 0xDE: the bytes a client may send without comment.
bool IsKnownClientByte(unsigned char byte);

// What the status line says once an input event's bytes have been handled
// one by one, in order (also when the read delivered none).
wxString ClientBytesStatus(const unsigned char* bytes, std::size_t count);
