/*
 * Turns the service's arguments and, when they name no server, a small key=value file into a
 * Settings and a Hungarian sentence saying what is wrong. LoadSettings takes what ReadCommandLine
 * made of the arguments, stops at its problem if there is one, and otherwise runs ReadSettingsFile
 * and then ReadSettingsText over a copy of the command line's settings. An empty problem string
 * means success, and the first fault found is the one reported. The serverGiven, portGiven and
 * fromGiven flags keep the file from overriding the command line.
 */
#include "settings.h"

#include "texts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace station {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this file. The text repeats the path in
// kDefaultSettingsFile, so the two must change together.
const char kUsage[] =
    "Használat: tavlo-stationd [--server CÍM] [--port SZÁM] [--from CÍM] [--config FÁJL]\n"
    "                          [--windows-user NÉV] [--windows-program FÁJL]\n"
    "                          [--state-dir MAPPA]\n"
    "           tavlo-stationd --help\n"
    "\n"
    "A Tavlo szolgáltatása a terem gépein (a systemd indítja: tavlo-station.service):\n"
    "kapcsolatot tart a pult szerverével, számolja a gép idejét, és a gép aktív\n"
    "munkamenetének képernyőjén zárolja a gépet, amíg a pult időt nem ad neki;\n"
    "amikor van ideje, mutatja a hátralévő időt és a felhasználó nevét, és 5, majd\n"
    "1 perccel a vége előtt figyelmeztet.\n"
    "\n"
    "  --server CÍM      a szerver IPv4-címe (név nem adható meg); nélküle a\n"
    "                    beállítási fájl server= sora\n"
    "  --port SZÁM       a szerver portja (1–65535); alapértelmezés: a fájl port=\n"
    "                    sora, vagy 7000\n"
    "  --from CÍM        a kapcsolat helyi IPv4-címe, amelyről a szerver a gépet\n"
    "                    felismeri; alapértelmezés: a fájl from= sora, vagy amit a\n"
    "                    rendszer választ\n"
    "  --config FÁJL     a beállítási fájl (alapértelmezés: /etc/tavlo/station.conf);\n"
    "                    csak --server nélkül olvassa\n"
    "  --windows-user NÉV\n"
    "                    a felhasználó, akiként az ablakokat rajzoló folyamat fut\n"
    "                    (alapértelmezés: _tavlo-station)\n"
    "  --windows-program FÁJL\n"
    "                    az ablakokat rajzoló program (alapértelmezés:\n"
    "                    /usr/libexec/tavlo-station/tavlo-station-windows)\n"
    "  --state-dir MAPPA a futó idő megőrzésének helye (alapértelmezés: a systemd\n"
    "                    STATE_DIRECTORY változója, vagy /var/lib/tavlo-station)\n"
    "  --help            ez a szöveg\n"
    "\n"
    "A kapcsolókat az értékük követheti külön szóként vagy = után (--port=7000).\n"
    "Hiányzó vagy hibás beállításnál a gép zárolva marad, és a zárolt képernyő\n"
    "megmondja, mi a hiba.\n"
    "\n"
    "Kilépési kód: 0 a --help után és SIGTERM-re, 1, ha a szolgáltatás nem\n"
    "indítható (az eseményhurka nem jön létre); egyébként magától nem áll le.\n";

namespace {

// Bounds what is held in memory. A file of exactly 65536 bytes still passes, as both checks refuse
// only what is larger.
constexpr std::size_t kMaxSettingsFile = 64 * 1024;

std::string Quoted(const std::string& text) {
    return "„" + text + "”";
}

// Leaves `*port` untouched on failure. Leading zeros are accepted up to five digits: "00080" gives
// 80, while "000080" is refused for its length.
bool ReadPort(const std::string& text, unsigned short* port) {
    // Must come before std::stol, which throws on text without digits or on overflow, and would
    // accept a sign or leading spaces. Five digits make at most 99999, which fits a long.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::stol(text);
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<unsigned short>(value);
    return true;
}

// inet_pton takes four dotted decimal numbers and looks nothing up, so a host name or a short form
// such as "10.1" is refused at once.
bool IsIPv4(const std::string& text) {
    in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string ServerProblem(const std::string& value) {
    return "Hibás szervercím: " + Quoted(value) +
           " (a szerver IPv4-címe kell, például 192.168.1.10; gépnév nem adható meg).";
}
std::string PortProblem(const std::string& value) {
    return "Hibás port: " + Quoted(value) + " (1 és 65535 közötti szám kell).";
}
std::string FromProblem(const std::string& value) {
    return "Hibás helyi cím: " + Quoted(value) + " (IPv4-cím kell, például 192.168.1.101).";
}

// The carriage return is in the set so that a file with CRLF line ends reads the same; with it
// left on, "port=7000\r" would fail ReadPort's digit check.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

// The loop condition ends the walk at the first problem. --help does not end it, so a wrong option
// after it still fills `problem` while `help` is true.
CommandLine ReadCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size() && line.problem.empty(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        const std::size_t eq = name.find('=');
        // Splits at the first '=', so the value may hold more of them: "--state-dir=/a=b" gives
        // "/a=b". A word that does not start with dashes stays whole and is reported as unknown
        // below.
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        // "--help=x" is not taken here and ends as an unknown option.
        if (name == "--help" && !hasValue) {
            line.help = true;
            continue;
        }
        // The three options stored without a format check share one path through this pointer;
        // null means another option or an unknown one.
        std::string* serviceOption = name == "--windows-user"      ? &line.windowsUser
                                     : name == "--windows-program" ? &line.windowsProgram
                                     : name == "--state-dir"       ? &line.stateDir
                                                                   : nullptr;
        if (name != "--server" && name != "--port" && name != "--from" && name != "--config" &&
            !serviceOption) {
            line.problem = "Ismeretlen kapcsoló a parancssorban: " + Quoted(args[i]) + ".";
            break;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                line.problem = "A(z) " + name + " kapcsoló után hiányzik az érték.";
                break;
            }
            // The next word is the value even when it starts with dashes: in "--port --from" the
            // port is "--from", which ReadPort refuses. The increment keeps the word from being
            // read again as an option.
            value = args[++i];
        }
        if (serviceOption) {
            // Refused because "" in these fields stands for the default; "--state-dir=" would
            // otherwise pass for an option that was not given.
            if (value.empty())
                line.problem = "A(z) " + name + " kapcsoló után hiányzik az érték.";
            *serviceOption = value;
        } else if (name == "--server") {
            if (!IsIPv4(value))
                line.problem = ServerProblem(value);
            line.settings.server = value;
            line.serverGiven = true;
        } else if (name == "--port") {
            if (!ReadPort(value, &line.settings.port))
                line.problem = PortProblem(value);
            line.portGiven = true;
        } else if (name == "--from") {
            if (!IsIPv4(value))
                line.problem = FromProblem(value);
            line.settings.from = value;
            line.fromGiven = true;
        } else {
            if (value.empty())
                line.problem = "A(z) --config kapcsoló után hiányzik a fájl neve.";
            line.settingsFile = value;
        }
    }
    return line;
}

// Returns at the first faulty line, so `settings` may already hold values from the lines above it.
// When a key is repeated, the later line overwrites the earlier one.
std::string ReadSettingsText(const std::string& text, const std::string& path,
                             const CommandLine& given, Settings* settings) {
    std::size_t start = 0;
    int number = 0;
    bool server = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        // Steps over the line break. For a last line without one, `start` becomes text.size() + 1,
        // which ends the loop.
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's place in the file.
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = "A(z) " + path + " " + std::to_string(number) + ". sora";
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return where + " nem „név=érték” alakú: " + Quoted(line) + ".";
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "server") {
            server = true;
            if (!given.serverGiven) {
                // An empty server= line gets the same advice as a missing one, rather than a
                // complaint about a wrong address.
                if (value.empty())
                    return "Nincs megadva a szerver címe: írja be a(z) " + path +
                           " fájl server= sorába.";
                if (!IsIPv4(value))
                    return where + ": " + ServerProblem(value);
                settings->server = value;
            }
        } else if (key == "port") {
            if (!given.portGiven && !ReadPort(value, &settings->port))
                return where + ": " + PortProblem(value);
        } else if (key == "from") {
            // An empty from= is accepted and lets the system choose the address, while
            // ReadCommandLine refuses an empty --from.
            if (!given.fromGiven && !value.empty() && !IsIPv4(value))
                return where + ": " + FromProblem(value);
            if (!given.fromGiven)
                settings->from = value;
        } else if (key == "name") {
            // Cleaned before it is stored, so a name that cleans to nothing becomes "" and
            // MachineName falls back to the host name.
            settings->name = CleanText(value, kMaxNameChars);
        } else {
            return where + " ismeretlen beállítás: " + Quoted(key) +
                   " (server=, port=, from= és name= lehet).";
        }
    }
    if (!server && !given.serverGiven)
        return "Nincs megadva a szerver címe: írja be a(z) " + path + " fájl server= sorába.";
    return "";
}

std::string ReadSettingsFile(const std::string& path, std::string* text) {
    // Opened without waiting, so that a FIFO in the file's place cannot hold
    // the program up before it has shown anything.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SettingsFileProblem(path, errno);
    struct stat info;
    std::string problem;
    // Asks about the opened descriptor, not the path, so the file that is checked is the very file
    // that is read, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0)
        problem = SettingsFileProblem(path, errno);
    else if (!S_ISREG(info.st_mode))
        problem = SettingsFileProblem(path, EISDIR);
    else if (static_cast<std::size_t>(info.st_size) > kMaxSettingsFile)
        problem = "A beállítási fájl túl nagy: " + path + ".";
    text->clear();
    char buffer[4096];
    while (problem.empty()) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before it brings any data; that is no error of the file,
        // so the read is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = SettingsFileProblem(path, errno);
        if (n <= 0)
            break;
        text->append(buffer, static_cast<std::size_t>(n));
        // The size from fstat can be out of date when the file grows during the reading, so the
        // limit is checked again here. `text` can pass it by one buffer at most, 4096 bytes.
        if (text->size() > kMaxSettingsFile)
            problem = "A beállítási fájl túl nagy: " + path + ".";
    }
    close(fd);
    return problem;
}

Settings LoadSettings(const CommandLine& given, std::string* problem) {
    Settings settings = given.settings;
    *problem = given.problem;
    // With --server given the file is not opened, so its port=, from= and name= lines have no
    // effect and the name comes from the host name.
    if (problem->empty() && !given.serverGiven) {
        std::string text;
        *problem = ReadSettingsFile(given.settingsFile, &text);
        if (problem->empty())
            *problem = ReadSettingsText(text, given.settingsFile, given, &settings);
    }
    settings.name = MachineName(settings.name, HostName());
    return settings;
}

std::string MachineName(const std::string& setting, const std::string& hostName) {
    return CleanText(setting.empty() ? hostName : setting, kMaxNameChars);
}

std::string HostName() {
    // Zeroed, with its last byte kept out of the call, so the name is terminated even if
    // gethostname cuts a long one without ending it.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string SettingsFileProblem(const std::string& path, int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: // a folder on the way is a file
        return "Nincs meg a beállítási fájl: " + path + ".";
    case EACCES:
    case EPERM:
        return "A beállítási fájl nem olvasható, mert a program nem kapott rá olvasási jogot: " +
               path + ".";
    // ReadSettingsFile passes this code itself for whatever is not a regular file, since opening a
    // folder for reading succeeds and sets no error.
    case EISDIR:
    case ENXIO: // a socket or a FIFO without a writer
        return "A beállítási fájl helyén nem közönséges fájl van: " + path + ".";
    case ELOOP:
        return "A beállítási fájl helyén körbe mutató hivatkozás van: " + path + ".";
    default:
        return "A beállítási fájl nem olvasható: " + path + " (rendszerhiba, kódja " +
               std::to_string(error) + ").";
    }
}

} // namespace station
