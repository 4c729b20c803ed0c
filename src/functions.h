// Small free functions of the server that do not need a window: text
// conversion, the usage-log number coding, the wire frame, reading the
// attendant's answers and formatting the list's texts.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// An address list's content, decoded: its lines in file order, the numbers
// (from 0) of the lines that are not valid text, and its encoding.
struct ClientListText {
    wxArrayString lines;
    std::vector<std::size_t> unreadable;
    bool utf16 = false;
};

// Decodes an address list's content. It is UTF-8, or UTF-16 (little or big
// endian) when it starts with that byte-order mark; a byte-order mark at the
// start is dropped. Lines end at LF, CR LF or CR and keep everything else. A
// line that is not valid text in the file's encoding keeps its place (its
// line number is its slot): as its bytes read as Latin-1, or with U+FFFD for
// what UTF-16 cannot decode. It then holds a character beyond ASCII, so it
// matches no address.
ClientListText DecodeClientList(const std::string& bytes);

// The attendant's text for the unreadable lines of `fileName` (shown
// counted from 1).
wxString UnreadableLinesText(const wxString& fileName, const ClientListText& list);

// The attendant's text for a `fileName` that is a directory, or (when
// `directory` is false) a FIFO, device or socket: something that is not a
// list of addresses.
wxString NotAListFileText(const wxString& fileName, bool directory);

// The lines of the client address list file, read by DecodeClientList. Only
// a regular file is read: anything else in its place, and lines that cannot
// be read, are reported through the toolkit's log (a message box in the
// window) with the texts above; a file that cannot be opened is reported by
// the toolkit itself. What cannot be read gives no entries.
wxArrayString LoadClientList(const wxString& fileName);

// The slot of a peer address: the last of the first eight entries equal to
// it, or -1 when none is.
int MatchSlot(const wxArrayString& clients, const wxString& peer);

// 0xBE, 0xCE and 0xDE: the bytes a client may send without comment.
bool IsKnownClientByte(unsigned char byte);

// What the status line says once an input event's bytes have been handled
// one by one, in order (also when the read delivered none).
wxString ClientBytesStatus(const unsigned char* bytes, std::size_t count);

// ---------------------------------------------------------------------------
// The messages to a client machine and the frame that carries them. Pure:
// nothing here reads or writes a socket.

// The texts of the five messages: a three-digit code and its argument.
// Start: the machine has `milliseconds` from now (0 or less: no time).
wxString StartMessage(long milliseconds);
// Stop, with a reason that may be empty.
wxString StopMessage(const wxString& reason);
// A new user's name.
wxString UserMessage(const wxString& name);
// A text for the machine to show.
wxString TextMessage(const wxString& text);
// Time is up.
wxString TimeUpMessage();

// What ReadFrame found at the start of a byte stream.
enum class FrameRead {
    Whole,    // a whole frame: its text is taken, its bytes counted
    NeedMore, // the start of a frame so far; read again with more bytes
    NotAFrame // bytes that no frame starts or continues with
};

// Reads the frame at the start of `bytes` (`size` of them), the inverse of
// MakeFrame. On Whole, `*text` is the message text (the payload without its
// closing zero byte, as UTF-8) and `*used` the frame's length in bytes; the
// bytes after it are the next frame's. On NeedMore, `*used` is the length
// the whole frame will have, once its header has arrived (0 before). A
// stream is judged as early as it can be: a wrong first byte is NotAFrame at
// once, whatever follows.
FrameRead ReadFrame(const char* bytes, std::size_t size, std::string* text, std::size_t* used);
