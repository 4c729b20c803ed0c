#include "functions.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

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

long long CodeDate(long long value) {
    return value;
}
long long DecodeDate(long long value) {
    return value;
}

long long NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

long ReadMinutes(const wxString& answer) {
    const wxScopedCharBuffer utf8 = answer.utf8_str();
    errno = 0;
    return std::strtol(utf8.data(), nullptr, 10);
}

MinutesAnswer ReadMinutesAnswer(const wxString& answer) {
    MinutesAnswer read;
    // The white space that strtol skips, in the C locale.
    const size_t first = answer.find_first_not_of(" \t\n\v\f\r");
    if (first != wxString::npos && answer[first] == '+') {
        read.add = true;
        read.minutes = ReadMinutes(answer.substr(first + 1));
    } else {
        read.minutes = ReadMinutes(answer);
    }
    return read;
}

bool GrantedSeconds(const MinutesAnswer& answer, long long left, long long* seconds) {
    // Bound the minutes first so that no product or sum below can overflow.
    if (answer.minutes > MAX_GRANT_MINUTES || answer.minutes < -MAX_GRANT_MINUTES)
        return false;
    if (answer.add && answer.minutes < 0)
        return false;
    long long granted = static_cast<long long>(answer.minutes) * 60;
    if (answer.add && left > 0) {
        if (left > MAX_GRANT_SECONDS)
            return false;
        granted += left;
    }
    if (granted > MAX_GRANT_SECONDS)
        return false;
    *seconds = granted;
    return true;
}

bool GrantFits(long long seconds, long long now) {
    if (seconds > MAX_GRANT_SECONDS || seconds < -MAX_GRANT_SECONDS)
        return false;
    if (now < EARLIEST_TIME || now > LATEST_TIME)
        return false;
    const long long end = now + seconds;
    return end >= EARLIEST_TIME && end <= LATEST_TIME;
}

wxString FormatDuration(long long seconds) {
    if (seconds < 1)
        return Txt("--:--:--");
    return wxString::Format("%02d:%02d:%02d", static_cast<int>((seconds / 3600) % 24),
                            static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
}

wxString FormatClock(long long seconds) {
    // The C library's local time: 64-bit, and right about daylight saving in
    // any year (the toolkit's own formatting guesses it past 2038).
    const time_t moment = static_cast<time_t>(seconds);
    std::tm local{};
    char text[16];
    if (seconds < 1 || !localtime_r(&moment, &local) ||
        std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return Txt("--:--:--");
    return wxString::FromAscii(text);
}
