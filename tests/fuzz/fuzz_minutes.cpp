// Fuzzes the reading of the attendant's minutes answer (ReadMinutes) and the
// 32-bit check of a grant (GrantFits) against plain reference versions.
#include "functions.h"

#include <wx/debug.h>
#include <wx/init.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// strtol(text, nullptr, 10) in the C locale, written out: white space, an
// optional sign, decimal digits up to the first other character, clamped to
// the range of long.
long ReferenceMinutes(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    __int128 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<__int128>(LONG_MAX) + 1)
            value = static_cast<__int128>(LONG_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > LONG_MAX)
        return LONG_MAX;
    if (value < LONG_MIN)
        return LONG_MIN;
    return static_cast<long>(value);
}

bool Fits32(__int128 v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

void Check(const wxString& answer, long now) {
    const long minutes = ReadMinutes(answer);
    if (minutes != ReferenceMinutes(answer.utf8_str().data()))
        std::abort();
    // The milliseconds sent, the seconds counted and the end logged must
    // all be signed 32-bit values.
    const bool fits = Fits32(now) && Fits32(static_cast<__int128>(minutes) * 60000) &&
                      Fits32(static_cast<__int128>(now) + static_cast<__int128>(minutes) * 60);
    if (GrantFits(minutes, now) != fits)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static wxInitializer init;
    // The toolkit's UTF-8 reader lets through sequences beyond U+10FFFF and
    // then asserts (and prints) when asked to write them back: such an
    // answer reads as no digits at all.
    wxSetAssertHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first eight bytes, when there are that many, choose the moment of
    // the hand-out; the rest is the answer.
    long now = 1'800'000'000L;
    if (size >= 8) {
        std::memcpy(&now, data, sizeof now);
        data += 8;
        size -= 8;
    }
    const char* text = reinterpret_cast<const char*>(data);
    // The answer as UTF-8 (empty when it is not) and byte for byte as Latin-1.
    Check(wxString::FromUTF8(text, size), now);
    Check(wxString(text, wxConvISO8859_1, size), now);
    Check(wxString(text, wxConvISO8859_1, size), 1'800'000'000L);
    return 0;
}
