// What the station's service and its windows process say to each other, in
// one format that both include. The service starts the windows process with
// one end of a socket pair as its descriptor 3 (kWindowsSocketFd), tells it
// what to show, and asks it twice a second whether it is still there; the
// windows process answers with what it shows (the lock up, the keyboard and
// the pointer held). Nothing else passes between them: the windows process
// holds nothing that the PC's state depends on, and it leaves when the
// socket closes.
//
// The socket is a SOCK_SEQPACKET pair, so one message is one packet, never
// cut or joined with another. A packet is a word that names the message and
// its fields, each written as its length in decimal digits, a colon and its
// bytes, any bytes at all:
//   show 1:1 0: 24:Kapcsolódva a szerverhez 0: 0: 0: 1:0 8:3-as gép
// A reader takes the fields it knows and ignores any after them, so the two
// sides of an upgrade that meet for a moment (a service of the old version
// starting the new windows program) still understand each other; a packet
// that is not of this shape, or lacks a field, is not taken at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// The windows process's descriptor of its socket to the service.
constexpr int kWindowsSocketFd = 3;
// A packet longer than this is refused; the texts inside are cut
// (WindowsPacketText) well before it.
constexpr std::size_t kMaxWindowsPacket = 64 * 1024;
// The longest text field, in bytes.
constexpr std::size_t kMaxWindowsText = 8 * 1024;

// A packet taken apart: its word and its fields.
struct WindowsPacket {
    std::string word;
    std::vector<std::string> fields;
};

// The bytes of a packet. Texts are cut to kMaxWindowsText bytes, at the
// start of a UTF-8 character.
std::string EncodeWindowsPacket(const WindowsPacket& packet);
// False for bytes that are not a packet of this format (or too long).
bool DecodeWindowsPacket(std::string_view bytes, WindowsPacket* packet);

// Service → windows: what the screen shows, whole (a new windows process is
// told at once, and every change is told again in full).
struct ShowMessage {
    bool locked = true;
    // Locked: the counter's last reason or text, the state of the
    // connection, what is wrong with the settings ("" leaves a line out).
    std::string notice, connection, problem;
    // Running: the time left as the user reads it ("4:05"), the user's name,
    // and how urgent it is: 0 normal, 1 in the last 5 minutes, 2 in the last
    // minute.
    std::string left, user;
    int urgency = 0;
    // The machine's name, as the counter knows it.
    std::string machine;
    bool operator==(const ShowMessage& other) const;
    bool operator!=(const ShowMessage& other) const { return !(*this == other); }
};

// Service → windows: a notice in the middle of the screen that the user
// closes: a warning before the end of the time, or the counter's text.
struct NoticeMessage {
    bool warning = true;
    std::string heading, text;
    bool operator==(const NoticeMessage& other) const;
};

// Service → windows: "still there?", answered by a StateMessage with the
// same serial.
struct PingMessage {
    std::uint32_t serial = 0;
};

// Windows → service: what the windows show, in answer to a ping (its
// serial) and of its own (serial 0) whenever it changes.
struct StateMessage {
    std::uint32_t serial = 0;
    bool lockShown = false; // the lock covers every monitor
    bool grabHeld = false;  // the keyboard and the pointer are held for it
    // Why the lock is not whole ("" while it is), for the service's log.
    std::string problem;
    bool operator==(const StateMessage& other) const;
};

std::string Encode(const ShowMessage& message);
std::string Encode(const NoticeMessage& message);
std::string Encode(const PingMessage& message);
std::string Encode(const StateMessage& message);

// The word of a packet ("show", "notice", "ping", "state"); "" when the
// bytes are not a packet.
std::string WindowsPacketWord(std::string_view bytes);
// Each false when the bytes are not that message.
bool Decode(std::string_view bytes, ShowMessage* message);
bool Decode(std::string_view bytes, NoticeMessage* message);
bool Decode(std::string_view bytes, PingMessage* message);
bool Decode(std::string_view bytes, StateMessage* message);

// Sends one packet on a SOCK_SEQPACKET socket without waiting: false when it
// could not be sent whole (the peer gone, or not reading: its queue full).
bool SendWindowsPacket(int fd, const std::string& packet);
// Reads the next packet without waiting. 1: one was read; 0: none is
// waiting; -1: the peer is gone (or the socket failed).
int ReceiveWindowsPacket(int fd, std::string* packet);

} // namespace station
