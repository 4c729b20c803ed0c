// Fuzzes what the server does with client bytes (IsKnownClientByte,
// ClientBytesStatus) and the frame that carries a message text to a client:
// every text that MakeFrame encodes reads back through ReadFrame as the same
// text, and any byte stream is read by ReadFrame without a crash and with
// consistent answers.
#include "functions.h"
#include "protocol.h"

#include <wx/debug.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The frame of `text` must read back whole, as `expected`, and every cut
// of it short of the end must ask for more.
void CheckRoundTrip(const std::string& frame, const std::string& expected) {
    std::string text;
    std::size_t used = 0;
    if (ReadFrame(frame.data(), frame.size(), &text, &used) != FrameRead::Whole ||
        used != frame.size() || text != expected)
        std::abort();
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        if (ReadFrame(frame.data(), cut, &text, &used) != FrameRead::NeedMore)
            std::abort();
        if (cut >= 8 && used != frame.size())
            std::abort();
        // Long payloads: the cuts in the header, around the zero byte and
        // in the trailer say all there is.
        if (cut == 24 && frame.size() > 48)
            cut = frame.size() - 24;
    }
}

void CheckFrame(const wxString& text) {
    const std::string frame = MakeFrame(text);
    // The toolkit's UTF-8 reader lets through sequences beyond U+10FFFF,
    // which it then cannot write: a text holding one, anywhere, goes out as
    // the empty message. (The server's texts come from its literals and from
    // the toolkit's text entry, which never holds them.)
    for (const wxUniChar c : text) {
        if (c.GetValue() > 0x10FFFF) {
            CheckRoundTrip(frame, "");
            return;
        }
    }
    // Otherwise the payload is the text's UTF-8 (lone surrogates written as
    // the toolkit writes them), up to a NUL character if it has one.
    const std::string utf8 = text.utf8_string();
    const std::string payload = utf8.substr(0, utf8.find('\0'));
    CheckRoundTrip(frame, payload);
    const size_t nul = text.find(wxUniChar(0));
    if (wxString::FromUTF8(payload.data(), payload.size()) != text.substr(0, nul))
        std::abort();
}

// Whether `utf8` is a text the server can send: it decodes, and to nothing
// beyond Unicode (see CheckFrame).
bool Sendable(const std::string& utf8) {
    const wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
    if (text.empty() != utf8.empty())
        return false;
    for (const wxUniChar c : text)
        if (c.GetValue() > 0x10FFFF)
            return false;
    return true;
}

// The same bytes through FrameReader, fed in pieces whose sizes the bytes
// themselves choose, with a limit of 64 bytes: the frames ReadFrame took, up
// to the first beyond the limit; then refused as too long when a frame
// beyond the limit came or was declared (the reader judges by the header,
// before the bytes that might prove the frame bad), else as no frame where
// ReadFrame found none. `rest` is what ReadFrame did not take.
void CheckReader(const char* bytes, std::size_t size, const std::vector<std::string>& frames,
                 FrameRead last, const char* rest, std::size_t restSize) {
    constexpr std::size_t kLimit = 64;
    FrameReader reader(kLimit);
    std::vector<std::string> got;
    FrameReader::Result result = FrameReader::Result::NeedMore;
    std::string text;
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece =
            std::min<std::size_t>(size - at, 1 + static_cast<unsigned char>(bytes[at]) % 7);
        reader.Add(bytes + at, piece);
        at += piece;
        while ((result = reader.Next(&text)) == FrameReader::Result::Frame)
            got.push_back(text);
    }
    std::size_t within = 0;
    while (within < frames.size() && frames[within].size() + 17 <= kLimit)
        ++within;
    if (got.size() != within || !std::equal(got.begin(), got.end(), frames.begin()))
        std::abort();
    std::uint32_t declared = 0;
    const bool header = restSize >= 8 && std::memcmp(rest, "\xAD\xDE\xED\xFE", 4) == 0;
    for (int i = 0; header && i < 4; ++i)
        declared |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[4 + i])) << (8 * i);
    const bool tooLong =
        within < frames.size() || (header && declared != 0 && 16 + std::size_t(declared) > kLimit);
    const FrameReader::Result expected = tooLong ? FrameReader::Result::TooLong
                                         : last == FrameRead::NotAFrame
                                             ? FrameReader::Result::NotAFrame
                                             : FrameReader::Result::NeedMore;
    if (result != expected)
        std::abort();
}

// The bytes as a stream from a server: frames are taken while whole ones
// are there; each one taken encodes back to its own bytes when its text is
// one the server can send (valid UTF-8 without a zero byte).
void CheckStream(const char* bytes, std::size_t size) {
    std::size_t at = 0;
    std::vector<std::string> frames;
    for (;;) {
        std::string text;
        std::size_t used = 0;
        const FrameRead read = ReadFrame(bytes + at, size - at, &text, &used);
        if (read == FrameRead::NeedMore && used != 0 && used <= size - at)
            std::abort();
        if (read != FrameRead::Whole) {
            CheckReader(bytes, size, frames, read, bytes + at, size - at);
            return;
        }
        frames.push_back(text);
        if (used < 17 || used > size - at || used != 17 + text.size())
            std::abort();
        if (text.find('\0') == std::string::npos && Sendable(text) &&
            MakeFrame(wxString::FromUTF8(text.data(), text.size())) !=
                std::string(bytes + at, used))
            std::abort();
        at += used;
    }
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
    const wxString unknown = Txt("Ismeretlen üzenet érkezett a klienstől!");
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

    CheckStream(text, size);
    return 0;
}
