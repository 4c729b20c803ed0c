// The texts that the station shows and writes, with no window: what the
// server sends, made fit for the screen and for the log, and the station's
// own Hungarian sentences. Whatever draws them only displays what comes
// from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace station {

// The longest text of the counter (a "104" text, a "102" reason) shown, in
// characters: some seven lines of the lock screen or of a notice. A longer
// one is cut, so that no window is ever asked to lay out more than a screen
// can show.
constexpr std::size_t kMaxTextChars = 400;
// The longest user name shown, in characters.
constexpr std::size_t kMaxUserChars = 60;
// The most characters of a text that the log keeps on its line.
constexpr std::size_t kMaxLogChars = 300;

// `text` (UTF-8, as the server sent it) as the screen shows it: every byte
// that is not UTF-8 becomes the replacement character "�"; line breaks and
// tabs become spaces and every other control character is dropped; beyond
// `maxChars` characters it is cut and ends with "…". Reads no further than
// it needs, so a text of megabytes costs no more than a short one.
std::string CleanText(std::string_view text, std::size_t maxChars);

// `text` as one line of the log: a backslash, control characters, the
// characters that reorder or break a line ("\n", "\x1b", "\u202e", ...) and
// bytes that are not UTF-8 ("\xff") are written as escapes, so a text can
// never start a line of its own or pass for another; beyond `maxChars`
// characters it is cut, with its whole length ("… (1048576 bájt)").
std::string LogText(std::string_view text, std::size_t maxChars = kMaxLogChars);

// The warning's heading for `leftMs` milliseconds left, in whole minutes,
// rounded up: "Már csak 5 perc van hátra!".
std::string WarningText(std::int64_t leftMs);
// The warning's text under the heading.
extern const char kWarningAdvice[];

// What keeps the lock from holding the keyboard and the pointer, for the
// lock screen and the log; "" when both are held.
std::string GrabProblemText(bool displayReached, bool keyboardHeld, bool pointerHeld);

} // namespace station
