// Where the station finds its server: the command line, and the settings
// file when the command line names no server. Nothing here ends the program
// or throws: every setting that is missing or wrong becomes one Hungarian
// line for the lock screen, and the PC stays locked until it is mended.
#pragma once

#include "protocol.h"

#include <string>
#include <vector>

namespace station {

constexpr char kDefaultSettingsFile[] = "/etc/tavlo/station.conf";

struct Settings {
    std::string server; // IPv4 address or host name
    unsigned short port = SERVER_PORT;
    std::string from; // local IPv4 address to connect from; "" lets the system choose
};

struct CommandLine {
    Settings settings;
    bool serverGiven = false, portGiven = false, fromGiven = false;
    std::string settingsFile = kDefaultSettingsFile;
    bool help = false;
    bool keepRunning = false;
    // What is wrong with the command line, "" when nothing is.
    std::string problem;
};

// The options after the program's name.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

// Takes the server=, port= and from= lines of a settings file's `text` into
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
// when the station can connect.
Settings LoadSettings(const CommandLine& given, std::string* problem);

// The text of --help.
extern const char kUsage[];

} // namespace station
