// Fuzzes what the server does with client bytes (IsKnownClientByte,
// ClientBytesStatus) and the frame that carries a message text to a client
// (MakeFrame), which is read back and compared with the text.
#include "functions.h"

#include <wx/debug.h>
#include <wx/init.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CheckFrame(const wxString& text) {
    const std::string frame = MakeFrame(text);
    if (frame.size() < 17 || frame.compare(0, 4, "\xAD\xDE\xED\xFE", 4) != 0)
        std::abort();
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<unsigned char>(frame[4 + i])) << (8 * i);
    if (frame.size() != 16 + static_cast<size_t>(n) || n == 0 || frame[8 + n - 1] != '\0' ||
        frame.compare(8 + n, 8, std::string("\xED\xFE\xAD\xDE\0\0\0\0", 8)) != 0)
        std::abort();
    const std::string payload = frame.substr(8, n - 1);
    if (payload.find('\0') != std::string::npos)
        std::abort();
    // The toolkit's UTF-8 reader lets through sequences beyond U+10FFFF,
    // which it then cannot write: a text holding one, anywhere, goes out as
    // the empty message. (The server's texts come from its literals and from
    // the toolkit's text entry, which never holds them.)
    for (const wxUniChar c : text) {
        if (c.GetValue() > 0x10FFFF) {
            if (!payload.empty())
                std::abort();
            return;
        }
    }
    // Otherwise the payload is the text's UTF-8 (lone surrogates written as
    // the toolkit writes them), up to a NUL character if it has one.
    const std::string utf8 = text.utf8_string();
    if (payload != utf8.substr(0, utf8.find('\0')))
        std::abort();
    const size_t nul = text.find(wxUniChar(0));
    if (wxString::FromUTF8(payload.data(), payload.size()) != text.substr(0, nul))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static wxInitializer init;
    // The toolkit asserts (and prints) when it cannot write such a text.
    wxSetAssertHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wxString known = Txt("Új kapcsolódási kérés érkezett..");
    const wxString unknown = Txt("Ismeretlen üzenet érkzett a klienstől!");
    for (size_t i = 0; i < size; ++i) {
        const bool isKnown = data[i] == 0xBE || data[i] == 0xCE || data[i] == 0xDE;
        if (IsKnownClientByte(data[i]) != isKnown)
            std::abort();
    }
    // Only the last byte's outcome stays; no bytes read is a known byte.
    const wxString status = ClientBytesStatus(data, size);
    const bool lastKnown = size == 0 || IsKnownClientByte(data[size - 1]);
    if (status != (lastKnown ? known : unknown))
        std::abort();

    const char* text = reinterpret_cast<const char*>(data);
    // The bytes as a message text: as UTF-8, as Latin-1 (every byte a
    // character, NUL included), and three bytes a code point anywhere in
    // Unicode.
    CheckFrame(wxString::FromUTF8(text, size));
    CheckFrame(wxString(text, wxConvISO8859_1, size));
    wxString wide;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        uint32_t c =
            (static_cast<uint32_t>(data[i]) << 16 | data[i + 1] << 8 | data[i + 2]) % 0x110000;
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        wide += wxUniChar(c);
    }
    CheckFrame(wide);
    return 0;
}
