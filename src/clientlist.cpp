#include "clientlist.h"

#include "functions.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdint>

#include <sys/stat.h>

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
    list.lines.Alloc(MAX_CLIENTS);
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

wxString UnopenedListFileText(const wxString& fileName, bool missing) {
    return wxString::Format(
        missing ? Txt("A(z) '%s' fájl nincs a szerver munkakönyvtárában: a gépek listája üres! "
                      "Írja bele a gépek címét, majd indítsa újra a szervert.")
                : Txt("A(z) '%s' fájl nem olvasható (nincs hozzá olvasási jog): a gépek listája "
                      "üres! Tegye olvashatóvá, majd indítsa újra a szervert."),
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
    // A file that is missing or may not be read is said in the attendant's
    // words; the toolkit's own message would end in the C library's English.
    wxFile file;
    bool opened = false;
    {
        wxLogNull quiet;
        opened = file.Open(fileName);
    }
    if (!opened) {
        wxLogError("%s", UnopenedListFileText(fileName, !wxFileName::Exists(fileName)));
        return wxArrayString();
    }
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
    for (size_t i = 0; i < MAX_CLIENTS && i < clients.GetCount(); ++i) {
        if (clients[i] == peer)
            slot = static_cast<int>(i);
    }
    return slot;
}
