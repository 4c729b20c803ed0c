// tavlo-client: connects to a Tavlo server the way a client machine does and
// prints every message the server sends, one line each, as it arrives.
//
// The toolkit makes the connection (name lookup, the chosen source address);
// the frames are taken apart by FrameReader, the one reader that the station,
// the tests and the benchmarks use, beside the encoder that the server sends
// them with.

#include "protocol.h"

#include <wx/init.h>
#include <wx/socket.h>
#include <wx/string.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Control runs one way: the command line is parsed into an Options value, the signal handlers and
// the toolkit are set up, and Run connects, sends the optional bytes and hands the socket's
// descriptor to PrintMessages. From there on the toolkit is bypassed: poll and recv feed a
// FrameReader, and each frame it yields becomes one output line. Failures are reported where they
// happen and travel up as exit codes that main returns. The one shared variable is the stop
// signal's number, written by the handler and polled by the reading loop.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Waiting for the connection; an idle connection is waited for forever.
constexpr long kConnectTimeoutSeconds = 10;

// Goes to standard output for --help and to standard error after a usage error. The default
// address and port are repeated here by hand, so they must change together with those in Options.
const char kUsage[] =
    "Usage: tavlo-client [--from ADDR] [--host ADDR] [--port N] [--send XX,XX,...]\n"
    "                    [--count N]\n"
    "       tavlo-client --help\n"
    "\n"
    "Connects to a Tavlo server as a client machine and prints every message that\n"
    "the server sends as one line on standard output (code and argument, UTF-8),\n"
    "as soon as it arrives.\n"
    "\n"
    "  --from ADDR   local IPv4 address to connect from; the server tells client\n"
    "                machines apart by it (default: chosen by the system)\n"
    "  --host ADDR   server address (default 127.0.0.1)\n"
    "  --port N      server port (default 7000)\n"
    "  --send LIST   bytes to send right after connecting, comma-separated hex\n"
    "                values in order, e.g. BE,41\n"
    "  --count N     exit once N messages have been printed\n"
    "  --help        show this text and exit\n"
    "\n"
    "Options take their value as the next argument or after '=' (--port=7000).\n"
    "\n"
    "Exit status:\n"
    "  0    the server closed the connection, or --count messages were printed\n"
    "  1    cannot connect, the connection broke, or something other than a\n"
    "       message frame arrived\n"
    "  2    bad command line\n"
    "  130  interrupted (SIGINT); 143 terminated (SIGTERM)\n";

// ParseArgs overwrites these defaults in place, so when an option is repeated the last one wins.
struct Options {
    // Empty means that the system picks the source address; an empty --from value is refused, so
    // it cannot be confused with this.
    std::string from;
    std::string host = "127.0.0.1";
    long port = 7000;
    std::vector<unsigned char> send;
    long count = -1; // no limit
};

// 0 means that no stop was asked for. The type is one that a signal handler may write while the
// main flow reads it.
volatile std::sig_atomic_t g_stopSignal = 0;

// Only stores the number: printing or cleaning up is not allowed in a handler, so PrintMessages
// does the leaving.
extern "C" void OnStopSignal(int sig) {
    g_stopSignal = sig;
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "tavlo-client: %s\n\n%s", what.c_str(), kUsage);
    return kExitUsage;
}

// Accepts digits alone, so no sign or blank gets through and "-1" cannot be typed for a count. The
// limit of nine digits keeps strtol from overflowing even a 32-bit long. `value` is written even
// when the number is out of range, so it may be used only after a true result.
bool ParseNumber(const std::string& text, long min, long max, long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return false;
    *value = std::strtol(text.c_str(), nullptr, 10);
    return *value >= min && *value <= max;
}

// "BE,41" -> {0xBE, 0x41}: one or two hex digits per byte.
bool ParseBytes(const std::string& text, std::vector<unsigned char>* bytes) {
    bytes->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Also catches an empty list and a stray comma: "BE," gives "BE", then an empty item, and
        // is refused. The bytes before the bad item stay in the vector, so a false result must end
        // the use of it.
        if (item.empty() || item.size() > 2 ||
            item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        bytes->push_back(static_cast<unsigned char>(std::strtoul(item.c_str(), nullptr, 16)));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Takes numeric dotted addresses only; a host name fails.
bool IsIPv4(const std::string& text) {
    in_addr addr;
    return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// Returns -1 to go on, otherwise the exit code.
int ParseArgs(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=' only: "--port=7000" has it at index 6, giving the name "--port"
        // and the value "7000".
        const size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        // Acts at once: a mistake before it is still reported, while anything after it is not
        // looked at. "--help=x" falls through to the unknown options.
        if (name == "--help" && !hasValue) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        // The chain below relies on this list: its last branch takes whatever is not one of the
        // first four names for --count. A new option needs both an entry here and a branch of its
        // own above that one.
        if (name != "--from" && name != "--host" && name != "--port" && name != "--send" &&
            name != "--count")
            return UsageError("unknown option '" + std::string(argv[i]) + "'");
        if (!hasValue) {
            if (i + 1 >= argc)
                return UsageError("option " + name + " needs a value");
            // The next argument is taken as it is, even if it starts with "--"; advancing `i`
            // keeps it from being read as an option.
            value = argv[++i];
        }
        if (name == "--from") {
            if (!IsIPv4(value))
                return UsageError("--from needs a dotted IPv4 address, not '" + value + "'");
            opt->from = value;
        } else if (name == "--host") {
            if (value.empty())
                return UsageError("--host needs an address");
            opt->host = value;
        } else if (name == "--port") {
            if (!ParseNumber(value, 1, 65535, &opt->port))
                return UsageError("--port needs a number from 1 to 65535, not '" + value + "'");
        } else if (name == "--send") {
            if (!ParseBytes(value, &opt->send))
                return UsageError("--send needs hex bytes separated by commas, not '" + value +
                                  "'");
        } else if (!ParseNumber(value, 0, 999999999, &opt->count)) {
            return UsageError("--count needs a whole number, not '" + value + "'");
        }
    }
    return -1;
}

std::string Where(const Options& opt) {
    std::string where = opt.host + ":" + std::to_string(opt.port);
    if (!opt.from.empty())
        where += " from " + opt.from;
    return where;
}

// Each text brings its own leading blank, so the caller can append the result directly and an
// unlisted error adds nothing.
const char* Reason(wxSocketError error) {
    switch (error) {
    case wxSOCKET_INVADDR:
        return " (invalid address)";
    case wxSOCKET_TIMEDOUT:
        return " (timed out)";
    case wxSOCKET_NOHOST:
        return " (unknown host)";
    default:
        return "";
    }
}

// Writes by length, so a zero byte in the text does not cut it short. The flush delivers each line
// at once even into a pipe, and brings a write error to light here instead of at exit.
bool PrintLine(const char* text, size_t length) {
    return std::fwrite(text, 1, length, stdout) == length && std::fputc('\n', stdout) != EOF &&
           std::fflush(stdout) == 0;
}

// Reads the connection and prints the text of every whole frame as it
// arrives, until `count` are printed (-1: no limit), the connection ends or a
// stop signal comes. The exit code.
int PrintMessages(int fd, long count) {
    FrameReader reader;
    char buffer[65536];
    long printed = 0;
    while ((count < 0 || printed < count) && !g_stopSignal) {
        // Wait in short steps so that a stop signal is noticed while idle.
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted wait are treated alike: both go back to the loop's test of
        // the stop signal. A signal that lands just before the wait begins is thus noticed within
        // a second.
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Nothing was read but the connection still stands, so wait again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            std::fprintf(stderr, "tavlo-client: connection lost\n");
            return kExitFailure;
        }
        if (n == 0) {
            // Bytes left in the reader at the close belong to a frame that never became whole, so
            // this ending counts as a failure.
            if (!reader.Unread().empty()) {
                std::fprintf(stderr, "tavlo-client: connection closed in the middle of a "
                                     "message\n");
                return kExitFailure;
            }
            std::fprintf(stderr, "tavlo-client: connection closed by the server\n");
            return kExitOk;
        }
        // One read may bring several frames or only part of one; the reader keeps the incomplete
        // rest for the next round.
        reader.Add(buffer, static_cast<std::size_t>(n));
        std::string text;
        FrameReader::Result read = FrameReader::Result::NeedMore;
        // The count is tested before Next is called: with a count of 2 and three frames in one
        // read, two are printed and the third is never taken out.
        while ((count < 0 || printed < count) &&
               (read = reader.Next(&text)) == FrameReader::Result::Frame) {
            if (!PrintLine(text.data(), text.size())) {
                std::fprintf(stderr, "tavlo-client: cannot write to standard output\n");
                return kExitFailure;
            }
            ++printed;
        }
        // Whole frames ahead of the bad bytes have been printed by now. Once the count is reached,
        // what follows is not judged.
        if ((count < 0 || printed < count) && read == FrameReader::Result::NotAFrame) {
            std::fprintf(stderr, "tavlo-client: the server sent something other than a "
                                 "message frame\n");
            return kExitFailure;
        }
        if ((count < 0 || printed < count) && read == FrameReader::Result::TooLong) {
            std::fprintf(stderr,
                         "tavlo-client: the server sent a frame longer than %zu bytes, "
                         "which no server sends\n",
                         MAX_FRAME_BYTES);
            return kExitFailure;
        }
    }
    // The shell's convention for a death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    // A stop signal takes precedence over a count just reached.
    return g_stopSignal ? 128 + g_stopSignal : kExitOk;
}

int Run(const Options& opt) {
    wxIPV4address remote;
    if (!remote.Hostname(wxString::FromUTF8(opt.host.c_str())) ||
        !remote.Service(static_cast<unsigned short>(opt.port))) {
        // The cast above loses nothing, since ParseArgs lets only ports from 1 to 65535 through.
        std::fprintf(stderr, "tavlo-client: cannot resolve the server address '%s'\n",
                     opt.host.c_str());
        return kExitFailure;
    }

    // No GUI here: blocking calls that wait in select() instead of an event
    // loop, and every read and write completes in full.
    wxSocketClient sock(wxSOCKET_WAITALL | wxSOCKET_BLOCK);
    // Limits the toolkit's own calls, the connection and the write below; PrintMessages reads the
    // descriptor directly, so a quiet server does not run into it.
    sock.SetTimeout(kConnectTimeoutSeconds);
    bool connected;
    if (opt.from.empty()) {
        connected = sock.Connect(remote, true);
    } else {
        wxIPV4address local;
        // IsIPv4 has already accepted this text, so no name lookup is involved. Port 0 below lets
        // the system choose a free local port.
        local.Hostname(wxString::FromUTF8(opt.from.c_str()));
        local.Service(0);
        connected = sock.Connect(remote, local, true);
    }
    if (!connected || !sock.IsConnected()) {
        std::fprintf(stderr, "tavlo-client: cannot connect to %s%s\n", Where(opt).c_str(),
                     Reason(sock.LastError()));
        return kExitFailure;
    }
    if (!opt.send.empty()) {
        sock.Write(opt.send.data(), static_cast<wxUint32>(opt.send.size()));
        // A short write counts as a failure too, as the server would have only part of the bytes.
        if (sock.Error() || sock.LastCount() != opt.send.size()) {
            std::fprintf(stderr, "tavlo-client: cannot send the bytes to the server\n");
            return kExitFailure;
        }
    }
    // The descriptor still belongs to `sock`, which must outlive this call.
    return PrintMessages(sock.GetSocket(), opt.count);
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    // Comes before any set-up, so --help and usage errors need neither the toolkit nor a network.
    const int parsed = ParseArgs(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;

    // Writes to a connection that the server has closed must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // Zeroed flags leave SA_RESTART off, so a signal makes a waiting system call return with EINTR
    // instead of resuming it.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    // Lives until main returns, so the toolkit is still up when Run destroys its socket.
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "tavlo-client: cannot initialise the toolkit\n");
        return kExitFailure;
    }
    // The socket layer is started here only if the toolkit's start-up has not done it.
    if (!wxSocketBase::IsInitialized() && !wxSocketBase::Initialize()) {
        std::fprintf(stderr, "tavlo-client: cannot initialise the socket layer\n");
        return kExitFailure;
    }
    return Run(opt);
}
