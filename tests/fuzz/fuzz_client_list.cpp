// Fuzzes the loading of the client address list (LoadClientList on a file
// holding the input) and the lookup of a peer address in it (MatchSlot).
#include "clientlist.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string g_path;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static wxInitializer init;
    // A file that is not UTF-8 is reported through the toolkit's log.
    wxLog::EnableLogging(false);
    char name[] = "/tmp/tavlo-fuzz-list-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        std::abort();
    close(fd);
    g_path = name;
    std::atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(g_path.c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    const wxArrayString lines = LoadClientList(wxString(g_path));

    // Line ends are removed and nothing else; a UTF-8 file that reads at all
    // has one entry per line end, plus one for text after the last. (A file
    // with a UTF-16 byte-order mark has its line ends in 16-bit units.)
    const bool utf16 =
        size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    size_t ends = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n')))
            ++ends;
    }
    const bool trailingText = size > 0 && data[size - 1] != '\n' && data[size - 1] != '\r';
    if (!utf16 && !lines.IsEmpty() && lines.GetCount() != ends + (trailingText ? 1 : 0))
        std::abort();
    for (const wxString& line : lines) {
        if (line.find('\n') != wxString::npos || line.find('\r') != wxString::npos)
            std::abort();
    }

    // Each of the first eight entries is found, in the last of those slots
    // that holds it; a peer printed from the input's first bytes is found
    // only where the list holds it.
    const size_t counted = lines.GetCount() < 8 ? lines.GetCount() : 8;
    for (size_t i = 0; i < counted; ++i) {
        const int slot = MatchSlot(lines, lines[i]);
        if (slot < static_cast<int>(i) || slot >= static_cast<int>(counted) ||
            lines[static_cast<size_t>(slot)] != lines[i])
            std::abort();
        for (size_t j = static_cast<size_t>(slot) + 1; j < counted; ++j) {
            if (lines[j] == lines[i])
                std::abort();
        }
    }
    if (size >= 4) {
        const wxString peer = wxString::Format("%u.%u.%u.%u", data[0], data[1], data[2], data[3]);
        int expected = -1;
        for (size_t i = 0; i < counted; ++i) {
            if (lines[i] == peer)
                expected = static_cast<int>(i);
        }
        if (MatchSlot(lines, peer) != expected)
            std::abort();
    }
    return 0;
}
