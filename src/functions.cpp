#include "functions.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/textfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

wxArrayString LoadClientList(const wxString& fileName) {
    wxArrayString lines;
    lines.Alloc(8);
    // A directory in the file's place cannot be read as text (the toolkit
    // would try to read it whole); it leaves the list empty like a missing file.
    if (wxDirExists(fileName)) {
        wxLogError("'%s' is a directory, not a list of addresses.", fileName);
        return lines;
    }
    wxTextFile file(fileName);
    if (!file.Open(wxConvUTF8))
        return lines;
    for (size_t i = 0; i < file.GetLineCount(); ++i)
        lines.Add(file.GetLine(i));
    file.Close();
    if (!lines.IsEmpty() && lines[0].StartsWith(wxString(wxUniChar(0xFEFF))))
        lines[0].Remove(0, 1);
    return lines;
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
    if (size == 0)
        return FrameRead::NeedMore;
    if (std::memcmp(bytes, kFrameHeader, std::min<std::size_t>(size, 4)) != 0)
        return FrameRead::NotAFrame;
    if (size < 8)
        return FrameRead::NeedMore;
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
    if (size < length)
        return FrameRead::NeedMore;
    text->assign(bytes + 8, n - 1);
    *used = length;
    return FrameRead::Whole;
}
