// Where the station finds its server: the service's command line, and the
// settings file when the command line names no server. Nothing here ends the program
// or throws: every setting that is missing or wrong becomes one Hungarian
// line for the lock screen, and the PC stays locked until it is mended.
#pragma once

#include "wire.h"

#include <string>
#include <vector>

namespace station {

constexpr char kDefaultSettingsFile[] = "/etc/tavlo/station.conf";

// The longest machine name shown, in characters: it fits the corner window.
constexpr std::size_t kMaxNameChars = 40;

struct Settings {
    // The server's IPv4 address. Only an address: a name would be looked up
    // at every connection, and a lookup can wait for a name server as long
    // as it likes, while the room's PCs and their server have fixed
    // addresses anyway (the server tells the PCs apart by theirs).
    std::string server;
    unsigned short port = SERVER_PORT;
    std::string from; // local IPv4 address to connect from; "" lets the system choose
    // The machine's name as the counter knows it ("3-as gép"), cleaned for
    // the screen; "" until MachineName() fills in the PC's host name.
    std::string name;
};

struct CommandLine {
    Settings settings;
    bool serverGiven = false, portGiven = false, fromGiven = false;
    std::string settingsFile = kDefaultSettingsFile;
    // The service's own: the windows process's user and program, the
    // folder of the kept grant ("": their defaults).
    std::string windowsUser, windowsProgram, stateDir;
    bool help = false;
    // What is wrong with the command line, "" when nothing is.
    std::string problem;
};

// The options after the program's name.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

// Takes the server=, port=, from= and name= lines of a settings file's `text` into
// `settings`, except what the command line gave. Blank lines and lines
// starting with # are comments. What is wrong, naming `path` and the line;
// "" when nothing is.
std::string ReadSettingsText(const std::string& text, const std::string& path,
                             const CommandLine& given, Settings* settings);

// The text of the settings file at `path`: a plain file of at most 64 KiB
// (a FIFO or a device in its place is never waited on). What is wrong, ""
// when the file was read.
std::string ReadSettingsFile(const std::string& path, std::string* text);

// The settings to connect with: the command line's, and the settings file's
// where the command line names no server. `*problem` says what is wrong, ""
// when the station can connect. The name is filled in even then.
Settings LoadSettings(const CommandLine& given, std::string* problem);

// The machine's name to show: the name= setting, else `hostName` (the PC's
// host name, which the caller reads), cleaned and cut for the screen.
std::string MachineName(const std::string& setting, const std::string& hostName);
// The PC's host name ("" when it cannot be read).
std::string HostName();

// What is wrong with the settings file at `path`, in Hungarian, for the
// error `error` (an errno value) met while opening or reading it: missing,
// not readable, or something that is not a file. Never the C library's
// English.
std::string SettingsFileProblem(const std::string& path, int error);

// The text of --help.
extern const char kUsage[];

} // namespace station
