/*
 * Turns the four messages into packets and back, and passes packets over a socket without ever
 * waiting for it. On the way out an Encode lists a message's fields in a fixed order,
 * EncodeWindowsPacket cuts and measures them, and SendWindowsPacket sends the result. On the way
 * in ReceiveWindowsPacket reads one packet, WindowsPacketWord tells which message it is, and the
 * matching Decode parses it again and checks its fields. Fields have no names, only positions, so
 * each Encode and its Decode must change together. No state is kept between calls.
 */
#include "windowsmsg.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace station {

namespace {

// At most `limit` bytes of `text`, cut at the start of a UTF-8 character,
// never inside one.
std::string CutText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // The byte at `end` is the first one dropped. While it is a continuation byte (10xxxxxx) the
    // cut is inside a character, so it moves back: with "é" (C3 A9) across the limit, A9 moves it
    // to C3 and the whole letter goes.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool IsWord(std::string_view word) {
    if (word.empty() || word.size() > 16)
        return false;
    for (char c : word)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

// A flag field: "1" or "0".
bool ReadFlag(const std::string& field, bool* value) {
    if (field != "0" && field != "1")
        return false;
    *value = field == "1";
    return true;
}

// A small decimal number (at most 9 digits, no sign).
bool ReadSmall(const std::string& field, std::uint32_t* value) {
    if (field.empty() || field.size() > 9)
        return false;
    // Nine digits give at most 999999999, which fits 32 bits, so the sum cannot wrap. "407" builds
    // up as 4, 40, 407.
    std::uint32_t n = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    *value = n;
    return true;
}

// The packet of `bytes` when its word is `word` and it has at least
// `fields` fields.
bool Take(std::string_view bytes, const char* word, std::size_t fields, WindowsPacket* packet) {
    // `packet` may be overwritten even when the word or the number of fields then fails, so
    // callers pass a local one. More fields than asked for are accepted.
    return DecodeWindowsPacket(bytes, packet) && packet->word == word &&
           packet->fields.size() >= fields;
}

const char* Flag(bool value) {
    return value ? "1" : "0";
}

} // namespace

std::string EncodeWindowsPacket(const WindowsPacket& packet) {
    std::string bytes = packet.word;
    for (const std::string& field : packet.fields) {
        // The length written is that of the cut text, in bytes, not characters. A "show" with its
        // six texts at the full 8192 bytes comes to about 49200, within the 65536 that a reader
        // accepts.
        const std::string text = CutText(field, kMaxWindowsText);
        bytes += ' ';
        bytes += std::to_string(text.size());
        bytes += ':';
        bytes += text;
    }
    return bytes;
}

bool DecodeWindowsPacket(std::string_view bytes, WindowsPacket* packet) {
    if (bytes.size() > kMaxWindowsPacket)
        return false;
    // Without a space, find gives npos and the whole packet is the word, with no fields. Empty
    // bytes give an empty word, which IsWord refuses.
    const std::size_t wordEnd = std::min(bytes.find(' '), bytes.size());
    if (!IsWord(bytes.substr(0, wordEnd)))
        return false;
    WindowsPacket read;
    read.word = std::string(bytes.substr(0, wordEnd));
    std::size_t at = wordEnd;
    while (at < bytes.size()) {
        // " LENGTH:BYTES"
        if (bytes[at] != ' ')
            return false;
        ++at;
        std::size_t length = 0, digits = 0;
        // In "ping 1:7" this reads length 1, and the field "7" ends exactly at the packet's end.
        // After six digits the loop stops, so a seventh stands where the colon must be and the
        // packet is refused.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 6) {
            length = length * 10 + static_cast<std::size_t>(bytes[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= bytes.size() || bytes[at] != ':')
            return false;
        ++at;
        // Compared with what remains, as `at` is never past the end here; a field that claims more
        // bytes than came refuses the whole packet.
        if (length > bytes.size() - at)
            return false;
        read.fields.emplace_back(bytes.substr(at, length));
        at += length;
    }
    *packet = std::move(read);
    return true;
}

bool ShowMessage::operator==(const ShowMessage& other) const {
    return locked == other.locked && notice == other.notice && connection == other.connection &&
           problem == other.problem && left == other.left && user == other.user &&
           urgency == other.urgency && machine == other.machine;
}

bool NoticeMessage::operator==(const NoticeMessage& other) const {
    return warning == other.warning && heading == other.heading && text == other.text;
}

// The serial counts too: answers to two different pings are unequal even when they report the same
// screen.
bool StateMessage::operator==(const StateMessage& other) const {
    return serial == other.serial && lockShown == other.lockShown && grabHeld == other.grabHeld &&
           problem == other.problem;
}

std::string Encode(const ShowMessage& m) {
    return EncodeWindowsPacket({"show",
                                {Flag(m.locked), m.notice, m.connection, m.problem, m.left, m.user,
                                 std::to_string(m.urgency), m.machine}});
}

std::string Encode(const NoticeMessage& m) {
    return EncodeWindowsPacket({"notice", {Flag(m.warning), m.heading, m.text}});
}

std::string Encode(const PingMessage& m) {
    return EncodeWindowsPacket({"ping", {std::to_string(m.serial)}});
}

std::string Encode(const StateMessage& m) {
    return EncodeWindowsPacket(
        {"state", {std::to_string(m.serial), Flag(m.lockShown), Flag(m.grabHeld), m.problem}});
}

std::string WindowsPacketWord(std::string_view bytes) {
    WindowsPacket packet;
    // The whole packet is parsed, so a good word followed by a broken field also gives "".
    return DecodeWindowsPacket(bytes, &packet) ? packet.word : "";
}

bool Decode(std::string_view bytes, ShowMessage* message) {
    WindowsPacket p;
    ShowMessage m;
    std::uint32_t urgency = 0;
    // Everything is read into `m` first, so a refused packet leaves the caller's message as it
    // was. An urgency above 2 refuses it all rather than being clamped.
    if (!Take(bytes, "show", 8, &p) || !ReadFlag(p.fields[0], &m.locked) ||
        !ReadSmall(p.fields[6], &urgency) || urgency > 2)
        return false;
    m.notice = p.fields[1];
    m.connection = p.fields[2];
    m.problem = p.fields[3];
    m.left = p.fields[4];
    m.user = p.fields[5];
    m.urgency = static_cast<int>(urgency);
    m.machine = p.fields[7];
    *message = std::move(m);
    return true;
}

bool Decode(std::string_view bytes, NoticeMessage* message) {
    WindowsPacket p;
    NoticeMessage m;
    if (!Take(bytes, "notice", 3, &p) || !ReadFlag(p.fields[0], &m.warning))
        return false;
    m.heading = p.fields[1];
    m.text = p.fields[2];
    *message = std::move(m);
    return true;
}

bool Decode(std::string_view bytes, PingMessage* message) {
    WindowsPacket p;
    PingMessage m;
    if (!Take(bytes, "ping", 1, &p) || !ReadSmall(p.fields[0], &m.serial))
        return false;
    *message = m;
    return true;
}

bool Decode(std::string_view bytes, StateMessage* message) {
    WindowsPacket p;
    StateMessage m;
    if (!Take(bytes, "state", 4, &p) || !ReadSmall(p.fields[0], &m.serial) ||
        !ReadFlag(p.fields[1], &m.lockShown) || !ReadFlag(p.fields[2], &m.grabHeld))
        return false;
    m.problem = p.fields[3];
    *message = std::move(m);
    return true;
}

bool SendWindowsPacket(int fd, const std::string& packet) {
    for (;;) {
        // A closed peer gives an error here instead of SIGPIPE, and a full queue fails at once.
        // The packet is then not kept or tried again; only an interrupted call is repeated.
        const ssize_t sent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<std::size_t>(sent) == packet.size();
        if (errno != EINTR)
            return false;
    }
}

int ReceiveWindowsPacket(int fd, std::string* packet) {
    // One byte more than the longest packet: a longer one shows as
    // truncated, and is handed on that way, to be refused by its length.
    char buffer[kMaxWindowsPacket + 1];
    for (;;) {
        // recv drops what does not fit, so a packet of 70000 bytes arrives as 65537, one over the
        // limit, and DecodeWindowsPacket refuses it.
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            packet->assign(buffer, static_cast<std::size_t>(n));
            return 1;
        }
        if (n == 0)
            return -1; // a SOCK_SEQPACKET peer that closed
        if (errno == EINTR)
            continue;
        // An empty queue is the normal end of a caller's read loop; any other error counts as a
        // lost peer.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace station
