/*
 * Makes UTF-8 text fit to show or to log, and words messages for the user. CleanText and LogText
 * both walk their input with NextCodePoint and cut it at a number of characters, but CleanText
 * replaces or drops line breaks and control characters, while LogText keeps them visible as
 * escapes. WarningText and GrabProblemText turn plain values into Hungarian sentences. No state is
 * kept between calls.
 */
#include "texts.h"

#include <cstdio>

namespace station {

const char kWarningAdvice[] = "Kérjük, mentse el a munkáját. Az idő végén a gép zárolódik; "
                              "újabb időért forduljon a pulthoz.";

namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at `*at` in `text`, moving `*at` past it; kInvalid for a
// byte sequence that is not UTF-8, past its longest start that could have
// been (one replacement for each such piece, as Unicode recommends).
char32_t NextCodePoint(std::string_view text, std::size_t* at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    // The lead byte is consumed before it is judged, so the callers' loops move on even over
    // invalid input. On entry `*at` must be below text.size().
    ++*at;
    if (lead < 0x80)
        return lead;
    std::size_t length;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return kInvalid;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (*at >= text.size())
            return kInvalid;
        const unsigned char next = byte(*at);
        // A byte that does not fit is left unread and becomes the next lead: E2 82 41 gives one
        // kInvalid for its first two bytes, then "A".
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return kInvalid;
        // Each further byte adds six bits: for C3 A9, 3 shifted by six with 0x29 makes 0xE9, "é".
        value = value << 6 | (next & 0x3F);
        ++*at;
    }
    return value;
}

void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | c >> 6));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | c >> 12));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | c >> 18));
        out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters that break a line or change the order in which the rest of it
// is drawn.
bool IsLayoutControl(char32_t c) {
    return c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

const char kEllipsis[] = "…";

} // namespace

std::string CleanText(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0, at = 0;
    std::size_t cutAt = 0; // the length of `out` before its last character
    while (at < text.size()) {
        char32_t c = NextCodePoint(text, &at);
        // Line breaks and tabs must become spaces before the IsControl test, which would drop them
        // and join the words around them. Dropped characters do not count towards maxChars.
        if (c == kInvalid)
            c = 0xFFFD;
        else if (c == '\n' || c == '\r' || c == '\t' || c == 0x0B || c == 0x0C || c == 0x2028 ||
                 c == 0x2029)
            c = ' ';
        else if (IsControl(c))
            continue;
        // With maxChars 4, "ab cd" stops at "d": "ab c" is cut back to "ab ", its space goes, and
        // the result is "ab…".
        if (chars == maxChars) {
            // One character too many: the last one kept gives way to "…".
            out.resize(cutAt);
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += kEllipsis;
            return out;
        }
        cutAt = out.size();
        AppendUtf8(&out, c);
        ++chars;
    }
    return out;
}

std::string LogText(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0, at = 0;
    char escape[16];
    while (at < text.size()) {
        // Tested before the next character is decoded, so a text of exactly maxChars characters is
        // written whole. The size added is that of the whole text in bytes.
        if (chars == maxChars) {
            out += kEllipsis;
            out += " (" + std::to_string(text.size()) + " bájt)";
            return out;
        }
        const std::size_t start = at;
        const char32_t c = NextCodePoint(text, &at);
        // Counts characters read, not written: an escape or an invalid piece counts as one, so the
        // result can be longer than maxChars.
        ++chars;
        if (c == kInvalid) {
            for (std::size_t i = start; i < at; ++i) {
                std::snprintf(escape, sizeof escape, "\\x%02x",
                              static_cast<unsigned char>(text[i]));
                out += escape;
            }
        } else if (c == '\\') {
            // Doubled so that a backslash in the text cannot pass for an escape made here.
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x80 && IsControl(c)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            out += escape;
        } else if (IsControl(c) || IsLayoutControl(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(start, at - start));
        }
    }
    return out;
}

std::string WarningText(std::int64_t leftMs) {
    // Rounds up to whole minutes: 300000 and 240001 both give 5, 240000 gives 4. The first case
    // keeps 0 or less at 1.
    const std::int64_t minutes = leftMs <= 60000 ? 1 : (leftMs + 59999) / 60000;
    return "Már csak " + std::to_string(minutes) + " perc van hátra!";
}

std::string GrabProblemText(bool displayReached, bool keyboardHeld, bool pointerHeld) {
    if (!displayReached)
        return "A képernyő nem érhető el a billentyűzet és az egér lefoglalásához; "
               "a zárolás tovább próbálkozik.";
    if (keyboardHeld && pointerHeld)
        return "";
    // At least one of the two is missing here, so the last case means the pointer alone.
    const char* what = !keyboardHeld && !pointerHeld ? "A billentyűzetet és az egeret"
                       : !keyboardHeld               ? "A billentyűzetet"
                                                     : "Az egeret";
    return std::string(what) +
           " egy másik program tartja lefoglalva; a zárolás tovább próbálkozik.";
}

} // namespace station
