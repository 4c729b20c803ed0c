#include "functions.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/file.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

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

std::string MakeFrame(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::size_t textLen = std::strlen(utf8.data());
    const std::uint32_t n = static_cast<std::uint32_t>(textLen + 1);
    std::string frame;
    frame.reserve(16 + n);
    frame.append("\xAD\xDE\xED\xFE", 4);
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    frame.append(utf8.data(), textLen);
    frame.push_back('\0');
    frame.append("\xED\xFE\xAD\xDE", 4);
    frame.append(4, '\0');
    return frame;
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

namespace {

// One line of UTF-8 bytes as the list entry: decoded as the toolkit decodes
// UTF-8, or (when that fails, so a byte beyond ASCII is there) as Latin-1.
wxString Utf8Line(const char* bytes, std::size_t size, bool* readable) {
    *readable = true;
    if (size == 0)
        return wxString();
    const wxString text(bytes, wxConvUTF8, size);
    if (!text.empty())
        return text;
    *readable = false;
    return wxString(bytes, wxConvISO8859_1, size);
}

// One line of UTF-16 code units as the list entry; a unit that is no
// character (a lone surrogate, or kNoUnit for an odd last byte) becomes
// U+FFFD and makes the line unreadable.
constexpr std::uint32_t kNoUnit = 0x110000;

wxString Utf16Line(const std::vector<std::uint32_t>& units, std::size_t from, std::size_t to,
                   bool* readable) {
    const auto high = [](std::uint32_t u) { return u >= 0xD800 && u < 0xDC00; };
    const auto low = [](std::uint32_t u) { return u >= 0xDC00 && u < 0xE000; };
    *readable = true;
    wxString text;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t unit = units[i];
        if (high(unit) && i + 1 < to && low(units[i + 1])) {
            text.append(1, wxUniChar(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else if (high(unit) || low(unit) || unit == kNoUnit) {
            text.append(1, wxUniChar(0xFFFD));
            *readable = false;
        } else {
            text.append(1, wxUniChar(unit));
        }
    }
    return text;
}

// Calls `line(from, to)` for each line of `units` (bytes or code units):
// a line ends at LF, CR LF or CR; text after the last line end is a line too.
template <typename Units, typename Line>
void SplitLines(const Units& units, std::size_t count, Line line) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (units[i] != '\n' && units[i] != '\r')
            continue;
        line(begin, i);
        if (units[i] == '\r' && i + 1 < count && units[i + 1] == '\n')
            ++i;
        begin = i + 1;
    }
    if (begin < count)
        line(begin, count);
}

} // namespace

ClientListText DecodeClientList(const std::string& bytes) {
    ClientListText list;
    list.lines.Alloc(8);
    const auto keep = [&](const wxString& text, bool readable) {
        if (!readable)
            list.unreadable.push_back(list.lines.GetCount());
        list.lines.Add(text);
    };
    const bool littleEndian = bytes.compare(0, 2, "\xFF\xFE") == 0;
    list.utf16 = littleEndian || bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (list.utf16) {
        // Neither mark is valid UTF-8, so no file read as UTF-8 starts so.
        std::vector<std::uint32_t> units;
        units.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]);
            const auto b = static_cast<unsigned char>(bytes[i + 1]);
            units.push_back(littleEndian ? a | b << 8 : a << 8 | b);
        }
        if (bytes.size() % 2 != 0)
            units.push_back(kNoUnit);
        SplitLines(units, units.size(), [&](std::size_t from, std::size_t to) {
            bool readable = true;
            const wxString text = Utf16Line(units, from, to, &readable);
            keep(text, readable);
        });
        return list;
    }
    // CR and LF bytes never occur inside a UTF-8 sequence, so the lines can
    // be cut before they are decoded; each then decodes as the whole file did.
    SplitLines(bytes, bytes.size(), [&](std::size_t from, std::size_t to) {
        // A byte-order mark at the very start is no part of the first line.
        if (from == 0 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            from = 3;
        bool readable = true;
        const wxString text = Utf8Line(bytes.data() + from, to - from, &readable);
        keep(text, readable);
    });
    return list;
}

wxString UnreadableLinesText(const wxString& fileName, const ClientListText& list) {
    const std::vector<std::size_t>& unreadable = list.unreadable;
    // "2., 5. és 7." — at most five numbers, then how many more.
    constexpr std::size_t kShown = 5;
    wxString numbers;
    const std::size_t shown = std::min(unreadable.size(), kShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            numbers += (i + 1 == shown && unreadable.size() <= kShown) ? Txt(" és ") : Txt(", ");
        numbers += std::to_string(unreadable[i] + 1) + ".";
    }
    if (unreadable.size() > kShown)
        numbers += Txt(" és további ") + std::to_string(unreadable.size() - kShown);
    return wxString::Format(Txt("A(z) '%s' %s sora nem érvényes %s szöveg, ezért nem azonosít "
                                "gépet! Mentse a fájlt UTF-8 kódolással."),
                            fileName, numbers, Txt(list.utf16 ? "UTF-16" : "UTF-8"));
}

wxString NotAListFileText(const wxString& fileName, bool directory) {
    return wxString::Format(directory ? Txt("A(z) '%s' könyvtár, nem fájl: a gépek listája üres!")
                                      : Txt("A(z) '%s' nem közönséges fájl: a gépek listája üres!"),
                            fileName);
}

wxArrayString LoadClientList(const wxString& fileName) {
    // Only a regular file is read, and its type is looked at without opening
    // it: a FIFO would hold start-up for good, a directory has no text.
    struct stat info {};
    if (::stat(fileName.fn_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        wxLogError("%s", NotAListFileText(fileName, S_ISDIR(info.st_mode)));
        return wxArrayString();
    }
    // A file that is missing or may not be read: the toolkit says so itself.
    wxFile file;
    if (!file.Open(fileName))
        return wxArrayString();
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = file.Read(buffer, sizeof buffer);
        if (n == wxInvalidOffset)
            return wxArrayString();
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const ClientListText list = DecodeClientList(bytes);
    if (!list.unreadable.empty())
        wxLogError("%s", UnreadableLinesText(fileName, list));
    return list.lines;
}

int MatchSlot(const wxArrayString& clients, const wxString& peer) {
    int slot = -1;
    for (size_t i = 0; i < 8 && i < clients.GetCount(); ++i) {
        if (clients[i] == peer)
            slot = static_cast<int>(i);
    }
    return slot;
}

bool IsKnownClientByte(unsigned char byte) {
    return byte == 0xBE || byte == 0xCE || byte == 0xDE;
}

wxString ClientBytesStatus(const unsigned char* bytes, std::size_t count) {
    // Each byte first announces itself and then, when unknown, says so; only
    // the last byte's outcome stays on the status line.
    if (count == 0 || IsKnownClientByte(bytes[count - 1]))
        return Txt("Új kapcsolódási kérés érkezett..");
    return Txt("Ismeretlen üzenet érkzett a klienstől!");
}

wxString StartMessage(long milliseconds) {
    return Txt("101") + wxString::Format("%ld", milliseconds);
}

wxString StopMessage(const wxString& reason) {
    return Txt("102") + reason;
}

wxString UserMessage(const wxString& name) {
    return Txt("103") + name;
}

wxString TextMessage(const wxString& text) {
    return Txt("104") + text;
}

wxString TimeUpMessage() {
    return Txt("199");
}

namespace {
const char kFrameHeader[4] = {'\xAD', '\xDE', '\xED', '\xFE'};
const char kFrameTrailer[8] = {'\xED', '\xFE', '\xAD', '\xDE', 0, 0, 0, 0};
} // namespace

FrameRead ReadFrame(const char* bytes, std::size_t size, std::string* text, std::size_t* used) {
    if (size > 0 && std::memcmp(bytes, kFrameHeader, std::min<std::size_t>(size, 4)) != 0)
        return FrameRead::NotAFrame;
    if (size < 8) {
        *used = 0;
        return FrameRead::NeedMore;
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
    // The payload holds at least its closing zero byte.
    if (n == 0)
        return FrameRead::NotAFrame;
    const std::size_t length = 16 + static_cast<std::size_t>(n);
    // The payload and trailer checked as far as they have arrived.
    const std::size_t zeroAt = 8 + static_cast<std::size_t>(n) - 1;
    if (size > zeroAt && bytes[zeroAt] != '\0')
        return FrameRead::NotAFrame;
    const std::size_t trailerAt = zeroAt + 1;
    if (size > trailerAt && std::memcmp(bytes + trailerAt, kFrameTrailer,
                                        std::min<std::size_t>(size - trailerAt, 8)) != 0)
        return FrameRead::NotAFrame;
    if (size < length) {
        *used = length;
        return FrameRead::NeedMore;
    }
    text->assign(bytes + 8, n - 1);
    *used = length;
    return FrameRead::Whole;
}
