// The protocol's bytes, without the toolkit: the server's port, the codes of
// the messages, the frame that carries each one and the one incremental
// frame reader, reading a start message's milliseconds, and the bytes a
// client sends. The station's service, which links nothing of the toolkit,
// uses these; protocol.h adds what needs the toolkit's strings (the
// messages' texts as the server makes them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The server's TCP port.
constexpr unsigned short SERVER_PORT = 7000;

// The codes of the five messages, each the first three characters of a
// message text.
inline constexpr char MSG_START[] = "101";
inline constexpr char MSG_STOP[] = "102";
inline constexpr char MSG_NEWUSER[] = "103";
inline constexpr char MSG_TEXT[] = "104";
inline constexpr char MSG_TIMEOUT[] = "199";

// What ReadFrame found at the start of a byte stream.
enum class FrameRead {
    Whole,    // a whole frame: its text is taken, its bytes counted
    NeedMore, // the start of a frame so far; read again with more bytes
    NotAFrame // bytes that no frame starts or continues with
};

// Reads the frame at the start of `bytes` (`size` of them), the inverse of
// MakeFrame. On Whole, `*text` is the message text (the payload without its
// closing zero byte, as UTF-8) and `*used` the frame's length in bytes; the
// bytes after it are the next frame's. On NeedMore, `*used` is the length
// the whole frame will have, once its header has arrived (0 before). A
// stream is judged as early as it can be: a wrong first byte is NotAFrame at
// once, whatever follows.
FrameRead ReadFrame(const char* bytes, std::size_t size, std::string* text, std::size_t* used);

// A frame longer than this, in bytes, is not one the server sends: it is a
// text of some four million characters, beyond anything an attendant types
// or pastes. A reader refuses it as soon as its header declares it, before
// its bytes are kept.
constexpr std::size_t MAX_FRAME_BYTES = 4u << 20;

// The one frame reader of every program that reads the server's frames: it
// keeps the bytes of a stream as they arrive, however they are cut, and takes
// the whole frames out of them one at a time with ReadFrame. A stream that
// turns out not to be frames, or declares a frame longer than the limit,
// stays refused until Clear(): nothing after it can be trusted.
class FrameReader {
public:
    enum class Result {
        Frame,     // a whole frame: its text is taken
        NeedMore,  // no whole frame yet
        NotAFrame, // bytes that no frame starts or continues with
        TooLong    // a frame declared longer than the limit
    };

    explicit FrameReader(std::size_t limit = MAX_FRAME_BYTES) : m_limit(limit) {}

    // Keeps `size` more bytes of the stream.
    void Add(const char* bytes, std::size_t size);
    // Takes the next whole frame's text (UTF-8, as the server wrote it).
    Result Next(std::string* text);
    // The bytes received and not yet taken as frames.
    std::string_view Unread() const;
    // The length the frame now arriving will have once whole, header
    // included; 0 until its header has arrived.
    std::size_t Expected() const { return m_expected; }
    // Forgets the stream: a new connection starts afresh.
    void Clear();

private:
    std::size_t m_limit;
    std::string m_bytes;
    std::size_t m_offset = 0; // the bytes before it are taken
    std::size_t m_expected = 0;
    Result m_refused = Result::NeedMore; // NotAFrame or TooLong once refused
};

// A message text (UTF-8) taken apart into its code, the first three
// characters, and its argument, the rest. False when the text does not start
// with three digits.
bool SplitMessage(const std::string& text, std::string* code, std::string* argument);

// The milliseconds of a start message's argument: decimal digits with an
// optional sign, nothing else. False when the argument is not such a number
// or does not fit 64 bits.
bool ReadMilliseconds(const std::string& argument, long long* milliseconds);

// The milliseconds of a start message as a client machine takes them: a
// number that the server can send, which is ReadMilliseconds' number within
// the signed 32 bits that a grant's milliseconds always fit. False for
// anything else, which a client cannot trust.
bool ReadGrantMilliseconds(const std::string& argument, long long* milliseconds);

// The whole frame that carries one message text (UTF-8) to a client:
// AD DE ED FE, payload length (LE32), the text and a zero byte, ED FE AD DE,
// four zero bytes.
std::string MakeFrameBytes(std::string_view utf8);

// The bytes a client machine may send: 0xBE, 0xCE and 0xDE. A client sends
// one of them to greet the server on a new connection.
bool IsKnownClientByte(unsigned char byte);
// The byte a client sends to greet the server.
constexpr unsigned char GREETING_BYTE = 0xBE;
