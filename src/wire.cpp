/*
 * Packs texts into length-prefixed frames, cuts a received byte stream back into texts, and parses
 * the messages and numbers in them. Received bytes are buffered by Add, and Next has ReadFrame
 * judge the unread part, giving one text per call. A refusal is remembered: until Clear, Add drops
 * its bytes and Next repeats the same answer.
 */
#include "wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {
const char kFrameHeader[4] = {'\xAD', '\xDE', '\xED', '\xFE'};
const char kFrameTrailer[8] = {'\xED', '\xFE', '\xAD', '\xDE', 0, 0, 0, 0};
} // namespace

// The length field counts the text and its closing zero. "101" gives n = 4 and a frame of 20
// bytes: header 4, length 4, text 3, zero 1, trailer 8.
std::string MakeFrameBytes(std::string_view utf8) {
    const std::uint32_t n = static_cast<std::uint32_t>(utf8.size() + 1);
    std::string frame;
    frame.reserve(16 + n);
    frame.append(kFrameHeader, sizeof kFrameHeader);
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    frame.append(utf8.data(), utf8.size());
    frame.push_back('\0');
    frame.append(kFrameTrailer, sizeof kFrameTrailer);
    return frame;
}

// NeedMore sets the used count to the whole frame's length, or to 0 while the length field is
// incomplete. NotAFrame leaves both outputs untouched.
FrameRead ReadFrame(const char* bytes, std::size_t size, std::string* text, std::size_t* used) {
    // Compares only what has arrived, so a wrong first byte is refused at once.
    if (size > 0 && std::memcmp(bytes, kFrameHeader, std::min<std::size_t>(size, 4)) != 0)
        return FrameRead::NotAFrame;
    if (size < 8) {
        *used = 0;
        return FrameRead::NeedMore;
    }
    std::uint32_t n = 0;
    // Low byte first. Without the unsigned char cast, a byte from 0x80 up could be sign-extended
    // and spoil the higher bits.
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
    // The payload holds at least its closing zero byte.
    if (n == 0)
        return FrameRead::NotAFrame;
    // With n = 4 the closing zero is at 11, the trailer at 12 to 19, and the length is 20.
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

void FrameReader::Add(const char* bytes, std::size_t size) {
    if (m_refused != Result::NeedMore)
        return;
    // The taken bytes are dropped only now and then, so that a stream of
    // small frames is not copied over once per frame.
    if (m_offset > 0 && (m_offset == m_bytes.size() || m_offset >= 64 * 1024)) {
        m_bytes.erase(0, m_offset);
        m_offset = 0;
    }
    m_bytes.append(bytes, size);
}

// One Add may bring several frames, so call this until it returns something other than Frame. The
// limit applies to the whole frame, its 16 bytes of framing included.
FrameReader::Result FrameReader::Next(std::string* text) {
    if (m_refused != Result::NeedMore)
        return m_refused;
    std::size_t used = 0;
    const FrameRead read =
        ReadFrame(m_bytes.data() + m_offset, m_bytes.size() - m_offset, text, &used);
    if (read == FrameRead::NotAFrame) {
        m_refused = Result::NotAFrame;
    } else if (used > m_limit) {
        // Refused before its payload is kept, whatever it would turn out to be.
        m_refused = Result::TooLong;
    } else if (read == FrameRead::NeedMore) {
        m_expected = used;
        return Result::NeedMore;
    } else {
        m_offset += used;
        m_expected = 0;
        // A long frame's room is given back once it is taken, rather than
        // kept for the life of the connection.
        if (m_offset == m_bytes.size() && m_bytes.capacity() > 256 * 1024) {
            // Swapping with an empty string releases the memory, which clear() need not do.
            std::string().swap(m_bytes);
            m_offset = 0;
        }
        return Result::Frame;
    }
    // Only the two refusals get here.
    m_bytes.clear();
    m_offset = m_expected = 0;
    return m_refused;
}

// The view points into the buffer: use it before the next Add, Next or Clear.
std::string_view FrameReader::Unread() const {
    return std::string_view(m_bytes).substr(m_offset);
}

void FrameReader::Clear() {
    m_bytes.clear();
    m_offset = m_expected = 0;
    m_refused = Result::NeedMore;
}

bool IsKnownClientByte(unsigned char byte) {
    return byte == 0xBE || byte == 0xCE || byte == 0xDE;
}

// Three digits alone are a valid message with an empty argument.
bool SplitMessage(const std::string& text, std::string* code, std::string* argument) {
    if (text.size() < 3 ||
        !std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    code->assign(text, 0, 3);
    argument->assign(text, 3, std::string::npos);
    return true;
}

// Takes an optional sign and at least one digit, nothing else; the output is set only on success.
bool ReadMilliseconds(const std::string& argument, long long* milliseconds) {
    std::size_t i = 0;
    const bool negative = !argument.empty() && argument[0] == '-';
    if (!argument.empty() && (argument[0] == '-' || argument[0] == '+'))
        i = 1;
    if (i == argument.size())
        return false;
    // Accumulated as a negative number, whose range is the larger one.
    long long value = 0;
    constexpr long long kMin = std::numeric_limits<long long>::min();
    for (; i < argument.size(); ++i) {
        const char c = argument[i];
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. The division rounds
        // towards zero: after -922337203685477580 a digit 8 still fits, a 9 does not.
        if (value < (kMin + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    // 9223372036854775808 without a minus is one above the maximum, so it cannot be negated.
    if (!negative && value == kMin)
        return false;
    *milliseconds = negative ? value : -value;
    return true;
}

// Narrows the range to 32 bits signed: 2147483647 passes, 2147483648 fails.
bool ReadGrantMilliseconds(const std::string& argument, long long* milliseconds) {
    long long value = 0;
    if (!ReadMilliseconds(argument, &value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return false;
    *milliseconds = value;
    return true;
}
