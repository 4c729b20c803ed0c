#include "functions.h"

#include <wx/datetime.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

wxString Txt(const char* text) {
    // The text type is Unicode, so decoding the UTF-8 literal is all there is
    // to it; a literal that is not valid UTF-8 decodes to the empty string.
    return wxString(text, wxConvUTF8);
}

namespace {
// Weights of h, d3, d2, d1, d0: with every digit at most 3 (and h = 0 for a
// byte) each exceeds what all smaller ones can add: 29 > 3·7, 131 > 3·(29+7),
// 541 > 3·(131+29+7), 2179 > 3·(541+131+29+7), so division undoes the sum.
const long kWeights[5] = {2179, 541, 131, 29, 7};
} // namespace

int CodeNum(int n) {
    const int h = n / 256;
    const int r = n - 256 * h;
    const int d3 = r / 64;
    const int d2 = (r - 64 * d3) / 16;
    const int d1 = (r - 64 * d3 - 16 * d2) / 4;
    const int d0 = r - 64 * d3 - 16 * d2 - 4 * d1;
    const int parts[5] = {h, d3, d2, d1, d0};
    // The sum is taken in 32-bit arithmetic with wrap-around, done on
    // unsigned values so that it is well defined for any input.
    std::uint32_t sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += static_cast<std::uint32_t>(parts[i]) * static_cast<std::uint32_t>(kWeights[i]);
    return static_cast<std::int32_t>(sum);
}

int DecodeNum(long code) {
    long parts[5];
    long rest = code;
    for (int i = 0; i < 5; ++i) {
        parts[i] = rest / kWeights[i];
        rest -= parts[i] * kWeights[i];
    }
    const std::uint32_t n =
        static_cast<std::uint32_t>(parts[0]) * 256u + static_cast<std::uint32_t>(parts[1]) * 64u +
        static_cast<std::uint32_t>(parts[2]) * 16u + static_cast<std::uint32_t>(parts[3]) * 4u +
        static_cast<std::uint32_t>(parts[4]);
    return static_cast<std::int32_t>(n);
}

long CodeDate(long value) {
    return value;
}
long DecodeDate(long value) {
    return value;
}

long ReadMinutes(const wxString& answer) {
    const wxScopedCharBuffer utf8 = answer.utf8_str();
    errno = 0;
    return std::strtol(utf8.data(), nullptr, 10);
}

bool GrantFits(long minutes, long now) {
    // Bound the minutes first so that no product below can overflow.
    if (minutes > MAX_GRANT_MINUTES || minutes < -MAX_GRANT_MINUTES)
        return false;
    if (now > INT32_MAX || now < INT32_MIN)
        return false;
    const long long end = static_cast<long long>(now) + static_cast<long long>(minutes) * 60;
    return end >= INT32_MIN && end <= INT32_MAX;
}

wxString FormatDuration(std::int32_t seconds) {
    if (seconds < 1)
        return Txt("--:--:--");
    return wxString::Format("%02d:%02d:%02d", (seconds / 3600) % 24, (seconds / 60) % 60,
                            seconds % 60);
}

wxString FormatClock(std::int32_t seconds) {
    if (seconds < 1)
        return Txt("--:--:--");
    return wxDateTime(static_cast<time_t>(seconds)).FormatISOTime();
}
