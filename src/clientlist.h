// The client address list: reading "clients.lst" (UTF-8 or UTF-16, odd
// lines, things that are not files) and finding a peer address's slot in it.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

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

// The attendant's text for a `fileName` that is not there (`missing`), or
// that cannot be opened for reading.
wxString UnopenedListFileText(const wxString& fileName, bool missing);

// The lines of the client address list file, read by DecodeClientList. Only
// a regular file is read: anything else in its place, and lines that cannot
// be read, are reported through the toolkit's log (a message box in the
// window) with the texts above; a file that cannot be opened is reported by
// the toolkit itself. What cannot be read gives no entries.
wxArrayString LoadClientList(const wxString& fileName);

// The slot of a peer address: the last of the first eight entries equal to
// it, or -1 when none is.
int MatchSlot(const wxArrayString& clients, const wxString& peer);
