// The protocol between the server and the client machines, with nothing of
// the window or of a socket: the messages, the frame that carries each one,
// the one incremental frame reader and the bytes a client sends. Every
// program of the project that speaks to a client or a server uses these.
// What needs no toolkit is in wire.h (included here), for the programs that
// link none.
#pragma once

#include "wire.h"

#include <wx/string.h>

#include <cstddef>
#include <string>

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

// The whole frame that carries one message text to a client (MakeFrameBytes
// of its UTF-8).
std::string MakeFrame(const wxString& text);

// What the status line says once an input event's bytes have been handled
// one by one, in order (also when the read delivered none).
wxString ClientBytesStatus(const unsigned char* bytes, std::size_t count);
