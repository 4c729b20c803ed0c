// Fuzzes the reading of the attendant's minutes answer (ReadMinutes,
// ReadMinutesAnswer), the seconds of a hand-out (GrantedSeconds) and the
// check of a grant (GrantFits) against plain reference versions.
#include "functions.h"

#include <wx/debug.h>
#include <wx/init.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtol(text, nullptr, 10) in the C locale, written out: white space, an
// optional sign, decimal digits up to the first other character, clamped to
// the range of long.
long ReferenceMinutes(const char* text) {
    const char* p = text;
    while (IsCSpace(*p))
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

bool InGrantRange(__int128 seconds) {
    return seconds >= -MAX_GRANT_SECONDS && seconds <= MAX_GRANT_SECONDS;
}

bool InTimeRange(__int128 moment) {
    return moment >= EARLIEST_TIME && moment <= LATEST_TIME;
}

void Check(const wxString& answer, long long now, long long left) {
    const std::string utf8(answer.utf8_str().data());
    if (ReadMinutes(answer) != ReferenceMinutes(utf8.c_str()))
        std::abort();

    // "+" after white space adds what follows it.
    const char* p = utf8.c_str();
    while (IsCSpace(*p))
        ++p;
    const bool add = *p == '+';
    const long minutes = ReferenceMinutes(add ? p + 1 : utf8.c_str());
    const MinutesAnswer read = ReadMinutesAnswer(answer);
    if (read.add != add || read.minutes != minutes)
        std::abort();

    // An addition is of no fewer than 0 minutes, onto the time left when it
    // runs; the grant's milliseconds fit 32 bits within the longest grant.
    const __int128 seconds = static_cast<__int128>(minutes) * 60 + (add && left > 0 ? left : 0);
    const bool granted = !(add && minutes < 0) && InGrantRange(seconds);
    long long got = 0;
    if (GrantedSeconds(read, left, &got) != granted || (granted && got != seconds))
        std::abort();
    if (!granted)
        return;
    const bool fits = InTimeRange(now) && InTimeRange(static_cast<__int128>(now) + seconds);
    if (GrantFits(got, now) != fits)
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
    // the hand-out, and the next eight, when sixteen or more follow them,
    // the machine's time left; the rest is the answer.
    long long now = 1'800'000'000LL;
    long long left = 600;
    if (size >= 8) {
        std::memcpy(&now, data, sizeof now);
        data += 8;
        size -= 8;
    }
    if (size >= 16) {
        std::memcpy(&left, data, sizeof left);
        data += 8;
        size -= 8;
    }
    const char* text = reinterpret_cast<const char*>(data);
    // The answer as UTF-8 (empty when it is not) and byte for byte as Latin-1.
    Check(wxString::FromUTF8(text, size), now, left);
    Check(wxString(text, wxConvISO8859_1, size), now, left);
    Check(wxString(text, wxConvISO8859_1, size), 1'800'000'000LL, 600);
    return 0;
}
