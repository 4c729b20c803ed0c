// The client PC's logic without a window: what each message and each moment
// does to the lock, the time left, the warnings and the texts; the time
// text; the texts made fit for the screen and the log; the log's lines; where
// the windows go; the command line and the settings file.
#include "layout.h"
#include "session.h"
#include "settings.h"
#include "stationlog.h"
#include "texts.h"

#include "files.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <filesystem>
#include <string>
#include <vector>

using namespace station;

namespace {

// A step of a session's story: at `at` ms, a message (or a link change, or
// only the passing of time), and what must hold afterwards.
struct Step {
    Millis at;
    std::string message; // "" only lets time pass; "+" connects, "-" disconnects
    bool locked;
    Millis left;
    Millis warning = 0; // the mark that Advance reports at this moment
};

void Play(const std::vector<Step>& steps, Session* session = nullptr) {
    Session own;
    Session& s = session ? *session : own;
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.at) + " ms: \"" + step.message + "\"");
        if (step.message == "+")
            s.Connected();
        else if (step.message == "-")
            s.Disconnected();
        else if (!step.message.empty())
            s.Receive(step.message, step.at);
        EXPECT_EQ(s.Advance(step.at), step.warning);
        EXPECT_EQ(s.Locked(), step.locked);
        EXPECT_EQ(s.Left(step.at), step.left);
    }
}

// What `read` returns when run by an ordinary user: `nobody` in a child
// process when the test runs as root, else this process.
std::string AsOrdinaryUser(const std::function<std::string()>& read) {
    if (geteuid() != 0)
        return read();
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string result = "setuid failed";
        if (setgid(65534) == 0 && setuid(65534) == 0)
            result = read();
        const ssize_t written = write(out[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

} // namespace

TEST(Session, EachCodeByTheTable) {
    const Millis t = 1000000; // any moment of the monotonic clock
    const struct {
        const char* message;
        Received received;
        bool locked; // after the message arrived at a running PC
    } cases[] = {
        {"101600000", Received::Start, false},
        {"1010", Received::StartNoTime, true},
        {"101-300000", Received::StartNoTime, true},
        {"101", Received::StartInDoubt, true},
        {"101abc", Received::StartInDoubt, true},
        {"10110 ", Received::StartInDoubt, true},
        {"1012147483648", Received::StartInDoubt, true},           // beyond 2^31 - 1 ms
        {"10199999999999999999999", Received::StartInDoubt, true}, // beyond 64 bits
        {"102", Received::Stop, true},
        {"102Zárás", Received::Stop, true},
        {"103Kovács Éva", Received::User, false},
        {"104Zárás 20:00-kor", Received::Text, false},
        {"199", Received::TimeUp, true},
        {"105", Received::Unknown, false},
        {"200", Received::Unknown, false},
        {"999x", Received::Unknown, false},
        {"", Received::Unknown, false},
        {"19", Received::Unknown, false},
        {"abc", Received::Unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Session s;
        EXPECT_TRUE(s.Locked());
        // Every code while locked: only a start with time opens the PC.
        EXPECT_EQ(s.Receive(c.message, t), c.received);
        EXPECT_EQ(s.Locked(), c.received != Received::Start);
        // And while running with 10 minutes left.
        Session running;
        running.Receive("101600000", t);
        ASSERT_FALSE(running.Locked());
        EXPECT_EQ(running.Receive(c.message, t + 1000), c.received);
        EXPECT_EQ(running.Locked(), c.locked);
        if (!c.locked) {
            EXPECT_EQ(running.Left(t + 1000), c.received == Received::Start ? 600000 : 599000);
        }
    }
}

TEST(Session, LockCauseAndTexts) {
    Session s;
    EXPECT_EQ(s.Cause(), LockCause::Start);
    EXPECT_EQ(s.ConnectionText(), "Kapcsolódás a szerverhez…");
    s.Connected();
    EXPECT_EQ(s.ConnectionText(), "Kapcsolódva a szerverhez");
    s.Receive("103Kovács Éva", 0);
    EXPECT_EQ(s.User(), "Kovács Éva");
    s.Receive("102Zárás", 0);
    EXPECT_EQ(s.Cause(), LockCause::Stopped);
    EXPECT_EQ(s.Notice(), "A leállítás oka: Zárás");
    s.Receive("104Holnap 8-kor nyitunk", 0);
    EXPECT_EQ(s.Notice(), "Üzenet a pulttól: Holnap 8-kor nyitunk");
    EXPECT_EQ(s.Text(), "Holnap 8-kor nyitunk");
    s.Receive("102", 0); // a stop without a reason leaves no older text behind
    EXPECT_EQ(s.Notice(), "");
    s.Receive("199", 0);
    EXPECT_EQ(s.Cause(), LockCause::TimeUp);
    s.Receive("101x", 0);
    EXPECT_EQ(s.Cause(), LockCause::InDoubt);
    s.Receive("101-5", 0);
    EXPECT_EQ(s.Cause(), LockCause::NoTime);
    s.Receive("104Üdv", 0);
    s.Receive("10160000", 0);
    EXPECT_EQ(s.Notice(), "") << "a new grant starts without the last user's notice";
    EXPECT_EQ(s.User(), "Kovács Éva") << "the name stays until the next 103";
    s.Receive("103", 0);
    EXPECT_EQ(s.User(), "");
    s.Disconnected();
    EXPECT_EQ(s.ConnectionText(), "Kapcsolódás a szerverhez…");
    s.Advance(60000);
    EXPECT_EQ(s.Cause(), LockCause::CountedDown);
}

TEST(Session, CountsDownOnItsOwnAndReplacesTime) {
    // 10 minutes, counted from the message's arrival; the connection going
    // away changes nothing; 199 while running locks at once.
    Play({
        {5000, "101600000", false, 600000},
        {6000, "-", false, 599000},
        {305000, "", false, 300000, kFirstWarning},
        {544999, "", false, 60001},
        {545000, "+", false, 60000, kLastWarning},
        {546000, "199", true, 0},
        {547000, "", true, 0},
    });
    // The count reaches zero by itself, exactly at its end.
    Play({
        {0, "1012000", false, 2000, kLastWarning},
        {1999, "", false, 1},
        {2000, "", true, 0},
    });
    // A new 101 replaces the running time, longer or shorter; 0 ends it.
    Play({
        {0, "101600000", false, 600000},
        {1000, "1011200000", false, 1200000},
        {2000, "101900000", false, 900000},
        {3000, "1010", true, 0},
        {4000, "101600000", false, 600000},
    });
}

TEST(Session, WarningsOncePerGrant) {
    // Each mark once, when it is reached; a grant that starts under the first
    // mark warns once, at once, for the lowest mark it is under.
    Play({
        {0, "101360000", false, 360000},
        {59999, "", false, 300001},
        {60000, "", false, 300000, kFirstWarning},
        {61000, "", false, 299000},
        {300000, "", false, 60000, kLastWarning},
        {300001, "", false, 59999},
    });
    Play({{0, "101180000", false, 180000, kFirstWarning}, {120000, "", false, 60000}});
    Play({{0, "10160000", false, 60000, kLastWarning}, {1000, "", false, 59000}});
    // The server telling the same grant again (a reconnection's answer,
    // a few seconds off by its 3-second ticks) warns nothing anew...
    Play({
        {0, "101400000", false, 400000},
        {100000, "", false, 300000, kFirstWarning},
        {101000, "101302000", false, 302000},
        {103000, "", false, 300000},
        {350000, "", false, 53000, kLastWarning},
        {351000, "10154000", false, 54000},
    });
    // ...while a new grant warns again, and so does one after a lock.
    Play({
        {0, "101240000", false, 240000, kFirstWarning},
        {1000, "101600000", false, 600000},
        {301000, "", false, 300000, kFirstWarning},
        {302000, "199", true, 0},
        {303000, "101200000", false, 200000, kFirstWarning},
    });
    // Moments that the caller missed: the lowest mark passed is the one due.
    Play({{0, "101600000", false, 600000}, {560000, "", false, 40000, kLastWarning}});
}

TEST(Session, AKeptGrantRunsOnWithTheWarningsItsUserHasNotSeen) {
    Session kept;
    kept.Resume(200000, 1000); // 3:20 left when the service started again
    EXPECT_FALSE(kept.Locked());
    EXPECT_EQ(kept.Left(1000), 200000);
    EXPECT_EQ(kept.Advance(2000), 0) << "the 5-minute mark passed before the restart";
    EXPECT_EQ(kept.Advance(141000), kLastWarning);
    EXPECT_EQ(kept.Advance(201000), 0);
    EXPECT_TRUE(kept.Locked());
    EXPECT_EQ(kept.Cause(), LockCause::CountedDown);
    // The server's answer to the greeting is the same grant: nothing anew.
    Session answered;
    answered.Resume(400000, 0);
    EXPECT_EQ(answered.Receive("101398000", 1000), Received::Start);
    EXPECT_EQ(answered.Advance(1000), 0);
    EXPECT_EQ(answered.Advance(100000), kFirstWarning);
    // Nothing kept: locked as at the start.
    Session none;
    none.Resume(0, 0);
    EXPECT_TRUE(none.Locked());
    EXPECT_EQ(none.Cause(), LockCause::Start);
}

TEST(Session, NextMomentIsTheNextShownSecond) {
    Session s;
    EXPECT_EQ(s.NextMoment(0), -1);
    s.Receive("10160000", 0);
    EXPECT_EQ(s.NextMoment(0), 1000);
    EXPECT_EQ(s.NextMoment(1), 999);
    EXPECT_EQ(s.NextMoment(999), 1);
    EXPECT_EQ(s.NextMoment(59500), 500);
    EXPECT_EQ(s.NextMoment(60000), -1 + 1); // the end is due now
    s.Advance(60000);
    EXPECT_EQ(s.NextMoment(60000), -1);
}

TEST(FormatTimeLeft, MinutesSecondsAndHours) {
    const struct {
        Millis left;
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {-5000, "0:00"},
        {1, "0:01"},
        {999, "0:01"},
        {1000, "0:01"},
        {1001, "0:02"},
        {59000, "0:59"},
        {60000, "1:00"},
        {61000, "1:01"},
        {600000, "10:00"},
        {3599000, "59:59"},
        {3599001, "1:00:00"},
        {3600000, "1:00:00"},
        {3661000, "1:01:01"},
        {43387000, "12:03:07"},
        {2147483647, "596:31:24"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimeLeft(c.left), c.text) << c.left;
}

TEST(CommandLine, OptionsValuesAndProblems) {
    const struct {
        std::vector<std::string> args;
        std::string server, from, file;
        int port;
        bool help;
        const char* problem; // the start of the problem text, "" for none
    } cases[] = {
        {{}, "", "", kDefaultSettingsFile, 7000, false, ""},
        {{"--server", "192.168.1.10"}, "192.168.1.10", "", kDefaultSettingsFile, 7000, false, ""},
        {{"--server=10.0.0.1", "--port=7001", "--from", "127.0.0.5"},
         "10.0.0.1",
         "127.0.0.5",
         kDefaultSettingsFile,
         7001,
         false,
         ""},
        {{"--config", "/tmp/x.conf"}, "", "", "/tmp/x.conf", 7000, false, ""},
        {{"--help"}, "", "", kDefaultSettingsFile, 7000, true, ""},
        {{"--port", "0"}, "", "", kDefaultSettingsFile, 7000, false, "Hibás port: „0”"},
        {{"--port", "65536"}, "", "", kDefaultSettingsFile, 7000, false, "Hibás port"},
        {{"--port", "7x"}, "", "", kDefaultSettingsFile, 7000, false, "Hibás port"},
        {{"--port"},
         "",
         "",
         kDefaultSettingsFile,
         7000,
         false,
         "A(z) --port kapcsoló után hiányzik az érték."},
        {{"--from", "pc5"}, "", "pc5", kDefaultSettingsFile, 7000, false, "Hibás helyi cím: „pc5”"},
        {{"--server", "a b"}, "a b", "", kDefaultSettingsFile, 7000, false, "Hibás szervercím"},
        // A name would be looked up at every connection: only an address.
        {{"--server", "pult.terem"},
         "",
         "",
         kDefaultSettingsFile,
         7000,
         false,
         "Hibás szervercím: „pult.terem” (a szerver IPv4-címe kell"},
        {{"--server="}, "", "", kDefaultSettingsFile, 7000, false, "Hibás szervercím: „”"},
        {{"--config="}, "", "", "", 7000, false, "A(z) --config kapcsoló után hiányzik"},
        {{"-s", "x"},
         "",
         "",
         kDefaultSettingsFile,
         7000,
         false,
         "Ismeretlen kapcsoló a parancssorban: „-s”."},
        {{"--help=yes"}, "", "", kDefaultSettingsFile, 7000, false, "Ismeretlen kapcsoló"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = ReadCommandLine(c.args);
        EXPECT_EQ(line.problem.compare(0, std::string(c.problem).size(), c.problem), 0)
            << line.problem;
        EXPECT_EQ(line.problem.empty(), std::string(c.problem).empty()) << line.problem;
        if (!line.problem.empty())
            continue;
        EXPECT_EQ(line.settings.server, c.server);
        EXPECT_EQ(line.settings.from, c.from);
        EXPECT_EQ(line.settings.port, c.port);
        EXPECT_EQ(line.settingsFile, c.file);
        EXPECT_EQ(line.help, c.help);
    }
    // The service's own options.
    const CommandLine service = ReadCommandLine({"--windows-user", "w", "--windows-program=/p",
                                                 "--state-dir", "/s", "--server", "10.0.0.1"});
    EXPECT_EQ(service.problem, "");
    EXPECT_EQ(service.windowsUser, "w");
    EXPECT_EQ(service.windowsProgram, "/p");
    EXPECT_EQ(service.stateDir, "/s");
    EXPECT_EQ(ReadCommandLine({"--windows-user="}).problem,
              "A(z) --windows-user kapcsoló után hiányzik az érték.");
    EXPECT_EQ(ReadCommandLine({"--keep-running"}).problem,
              "Ismeretlen kapcsoló a parancssorban: „--keep-running”.");
}

TEST(SettingsFile, LinesCommentsAndProblems) {
    const std::string path = "/etc/tavlo/station.conf";
    const std::string where = "A(z) " + path + " ";
    const std::string noServer =
        "Nincs megadva a szerver címe: írja be a(z) " + path + " fájl server= sorába.";
    const struct {
        const char* text;
        std::string server, from;
        int port;
        std::string problem;
    } cases[] = {
        {"server=192.168.1.10\n", "192.168.1.10", "", 7000, ""},
        {"# comment\n\n  server = 10.0.0.2  \r\nport=7001\nfrom=10.0.0.5", "10.0.0.2", "10.0.0.5",
         7001, ""},
        {"server=10.0.0.1\nserver=10.0.0.2\n", "10.0.0.2", "", 7000, ""}, // the last line counts
        {"server=10.0.0.1\nfrom=\n", "10.0.0.1", "", 7000, ""},
        {"server=pult\n", "", "", 7000,
         where + "1. sora: Hibás szervercím: „pult” (a szerver IPv4-címe kell, például " +
             "192.168.1.10; gépnév nem adható meg)."},
        {"", "", "", 7000, noServer},
        {"# server=192.168.1.10\n", "", "", 7000, noServer},
        {"server=\n", "", "", 7000, noServer},
        {"server=10.0.0.1\nport=70000\n", "", "", 7000,
         where + "2. sora: Hibás port: „70000” (1 és 65535 közötti szám kell)."},
        {"server=10.0.0.1\nfrom=x\n", "", "", 7000,
         where + "2. sora: Hibás helyi cím: „x” " + "(IPv4-cím kell, például 192.168.1.101)."},
        {"server=a b\n", "", "", 7000,
         where + "1. sora: Hibás szervercím: „a b” (a szerver IPv4-címe kell, például " +
             "192.168.1.10; gépnév nem adható meg)."},
        {"sever=a\n", "", "", 7000,
         where + "1. sora ismeretlen beállítás: „sever” (server=, port=, from= és name= lehet)."},
        {"server a\n", "", "", 7000, where + "1. sora nem „név=érték” alakú: „server a”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s;
        EXPECT_EQ(ReadSettingsText(c.text, path, CommandLine(), &s), c.problem);
        if (!c.problem.empty())
            continue;
        EXPECT_EQ(s.server, c.server);
        EXPECT_EQ(s.from, c.from);
        EXPECT_EQ(s.port, c.port);
    }

    // What the command line gives, the file does not change; with a server on
    // the command line the file's server line is not needed.
    CommandLine given = ReadCommandLine({"--port", "7002", "--from", "127.0.0.5"});
    Settings s = given.settings;
    EXPECT_EQ(ReadSettingsText("server=10.0.0.9\nport=7001\nfrom=10.0.0.1\n", path, given, &s), "");
    EXPECT_EQ(s.server, "10.0.0.9");
    EXPECT_EQ(s.port, 7002);
    EXPECT_EQ(s.from, "127.0.0.5");
}

TEST(SettingsFile, ReadFromDiskNeverWaitsOrCrashes) {
    const std::string dir = support::MakeTempDir("tavlo-station");
    ASSERT_FALSE(dir.empty());
    const std::string base = dir;
    support::WriteFile(base + "/good.conf", "server=127.0.0.1\nport=7003\n");
    support::WriteFile(base + "/empty.conf", "server=\n");
    support::WriteFile(base + "/big.conf", std::string(70000, '#'));
    ASSERT_EQ(mkfifo((base + "/fifo.conf").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((base + "/dir.conf").c_str(), 0700), 0);
    ASSERT_EQ(symlink("loop.conf", (base + "/loop.conf").c_str()), 0);

    const struct {
        std::string file;
        std::string problem;
    } cases[] = {
        {base + "/good.conf", ""},
        {base + "/empty.conf",
         "Nincs megadva a szerver címe: írja be a(z) " + base + "/empty.conf fájl server= sorába."},
        {base + "/missing.conf", "Nincs meg a beállítási fájl: " + base + "/missing.conf."},
        // A file where a folder of the path should be.
        {base + "/good.conf/station.conf",
         "Nincs meg a beállítási fájl: " + base + "/good.conf/station.conf."},
        {base + "/loop.conf",
         "A beállítási fájl helyén körbe mutató hivatkozás van: " + base + "/loop.conf."},
        {base + "/fifo.conf",
         "A beállítási fájl helyén nem közönséges fájl van: " + base + "/fifo.conf."},
        {base + "/dir.conf",
         "A beállítási fájl helyén nem közönséges fájl van: " + base + "/dir.conf."},
        {base + "/big.conf", "A beállítási fájl túl nagy: " + base + "/big.conf."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string problem = "untouched";
        const Settings s = LoadSettings(ReadCommandLine({"--config", c.file}), &problem);
        EXPECT_EQ(problem, c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(s.server, "127.0.0.1");
            EXPECT_EQ(s.port, 7003);
        }
    }
    // A server on the command line: the file is not read at all.
    std::string problem = "untouched";
    const Settings s = LoadSettings(
        ReadCommandLine({"--server", "10.1.1.1", "--config", base + "/missing.conf"}), &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(s.server, "10.1.1.1");
    // A bad command line is told as it is; the file is not read.
    LoadSettings(ReadCommandLine({"--port", "x", "--config", base + "/good.conf"}), &problem);
    EXPECT_EQ(problem, "Hibás port: „x” (1 és 65535 közötti szám kell).");

    // A file the room's user may not read, as that user sees it (root reads
    // any file, so as root the reading is done by `nobody`).
    support::WriteFile(base + "/secret.conf", "server=10.0.0.1\n");
    chmod((base + "/secret.conf").c_str(), 0);
    chmod(base.c_str(), 0755);
    EXPECT_EQ(AsOrdinaryUser([&] {
                  std::string p;
                  LoadSettings(ReadCommandLine({"--config", base + "/secret.conf"}), &p);
                  return p;
              }),
              "A beállítási fájl nem olvasható, mert a program nem kapott rá olvasási jogot: " +
                  base + "/secret.conf.");
    std::filesystem::remove_all(base);
}

TEST(SettingsFile, MachineNameFromTheFileOrTheHostName) {
    const std::string host = HostName();
    ASSERT_FALSE(host.empty());
    const struct {
        const char* text;
        std::string name;
    } cases[] = {
        {"server=10.0.0.1\nname=3-as gép\n", "3-as gép"},
        {"server=10.0.0.1\nname =  Kiss & Nagy gépe  \n", "Kiss & Nagy gépe"},
        {"server=10.0.0.1\nname=Gép\x01\x1b[2J 4\xff\n", "Gép[2J 4\xEF\xBF\xBD"},
        {"server=10.0.0.1\nname="
         "Ez egy nagyon hosszú név, amely nem fér el a sarokban",
         "Ez egy nagyon hosszú név, amely nem fér…"},
        {"server=10.0.0.1\nname=\n", host},
        {"server=10.0.0.1\n", host},
        // The name is shown also while a setting is wrong.
        {"server=10.0.0.1\nname=5-ös gép\nport=x\n", "5-ös gép"},
    };
    const std::string dir = support::MakeTempDir("tavlo-station");
    ASSERT_FALSE(dir.empty());
    const std::string file = std::string(dir) + "/station.conf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        support::WriteFile(file, c.text);
        std::string problem;
        EXPECT_EQ(LoadSettings(ReadCommandLine({"--config", file}), &problem).name, c.name);
    }
    // Without the file (a server on the command line): the host name.
    std::string problem;
    EXPECT_EQ(LoadSettings(ReadCommandLine({"--server", "10.0.0.1"}), &problem).name, host);
    std::filesystem::remove_all(dir);
}

// What the server sends, as the screen shows it.
TEST(Texts, CleanTextForTheScreen) {
    const struct {
        const char* name;
        std::string text;
        std::size_t max;
        std::string shown;
    } cases[] = {
        {"plain", "Zárás 20:00-kor", 400, "Zárás 20:00-kor"},
        {"& stays", "Kiss & Nagy", 400, "Kiss & Nagy"},
        {"line breaks and tabs become spaces", "Első sor\nMásik\r\nHarmadik\tvége", 400,
         "Első sor Másik  Harmadik vége"},
        {"other control characters go", std::string("a\x01\x1b[31mb\x7f\0c", 11), 400, "a[31mbc"},
        {"C1 controls go",
         "a\xC2\x85\xC2\x9B"
         "b",
         400, "ab"},
        {"a byte that is not UTF-8",
         "Kov\xE1"
         "cs",
         400,
         "Kov\xEF\xBF\xBD"
         "cs"},
        {"a cut sequence at the end", "abc\xC3", 400, "abc\xEF\xBF\xBD"},
        {"an overlong form", "\xC0\xAF", 400, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", 400, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 400,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a four-byte character", "\xF0\x9F\x98\x80", 400, "\xF0\x9F\x98\x80"},
        {"exactly the limit", "ábcdé", 5, "ábcdé"},
        {"one over: cut with …", "ábcdéf", 5, "ábcd…"},
        {"no space before …", "abc defgh", 5, "abc…"},
        {"empty", "", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CleanText(c.text, c.max), c.shown);
    }
    // A text of a MiB costs what its shown part costs: it is cut to a few
    // lines before any window sees it.
    const std::string huge(1 << 20, 'x');
    const std::string shown = CleanText(huge, kMaxTextChars);
    EXPECT_EQ(shown, std::string(kMaxTextChars - 1, 'x') + "…");
}

// What the server sends, as the log writes it: always one line, never
// passing for another.
TEST(Texts, LogTextIsOneLine) {
    const struct {
        const char* name;
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain", "104Zárás 20:00-kor", "104Zárás 20:00-kor"},
        {"a forged line", "104x\ntavlo-station: [1.000] feloldva",
         "104x\\ntavlo-station: [1.000] feloldva"},
        {"carriage return, tab, escape", "a\rb\tc\x1b[2Jd", "a\\rb\\tc\\x1b[2Jd"},
        {"a backslash is doubled", "a\\nb", "a\\\\nb"},
        {"bytes that are not UTF-8",
         "Kov\xE1"
         "cs\xFF",
         "Kov\\xe1cs\\xff"},
        {"C1 and direction controls",
         "a\xC2\x85"
         "b\xE2\x80\xAE"
         "c",
         "a\\u0085b\\u202ec"},
        {"accents stay", "Árvíztűrő", "Árvíztűrő"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogText(c.text), c.logged);
    }
    EXPECT_EQ(LogText(std::string(1 << 20, 'x')),
              std::string(kMaxLogChars, 'x') + "… (1048576 bájt)");
}

// The warnings of grants of 6, 5, 3 and 1 minutes and of 65 seconds, as the
// user reads them, at the moments they come.
TEST(Session, WarningTextsOfShortAndLongGrants) {
    const struct {
        Millis grant;
        std::vector<std::pair<Millis, std::string>> warnings; // ms after the start
    } cases[] = {
        {6 * 60000,
         {{60000, "Már csak 5 perc van hátra!"}, {300000, "Már csak 1 perc van hátra!"}}},
        {5 * 60000, {{0, "Már csak 5 perc van hátra!"}}},
        {3 * 60000, {{0, "Már csak 3 perc van hátra!"}}},
        {60000, {{0, "Már csak 1 perc van hátra!"}}},
        {65000, {{0, "Már csak 2 perc van hátra!"}}},
        {5 * 60000 + 1,
         {{1, "Már csak 5 perc van hátra!"}, {240001, "Már csak 1 perc van hátra!"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grant);
        Session s;
        const Millis start = 1000000;
        s.Receive("101" + std::to_string(c.grant), start);
        std::vector<std::pair<Millis, std::string>> got;
        for (Millis t = 0; t <= c.grant; ++t)
            if (s.Advance(start + t) != 0)
                got.emplace_back(t, WarningText(s.Left(start + t)));
        EXPECT_EQ(got, c.warnings);
    }
    EXPECT_EQ(WarningText(1), "Már csak 1 perc van hátra!");
    EXPECT_EQ(WarningText(299999), "Már csak 5 perc van hátra!");
}

// The server's texts reach the session's screen texts cleaned and cut.
TEST(Session, KeepsTextsAsTheScreenShowsThem) {
    Session s;
    s.Receive("103Kiss & Nagy\n\x01", 0);
    EXPECT_EQ(s.User(), "Kiss & Nagy ");
    s.Receive("104" + std::string(1 << 20, 'y'), 0);
    EXPECT_EQ(s.Text(), std::string(kMaxTextChars - 1, 'y') + "…");
    EXPECT_EQ(s.Notice(), "Üzenet a pulttól: " + s.Text());
    s.Receive("102Zár\xE1s", 0);
    EXPECT_EQ(s.Notice(), "A leállítás oka: Zár\xEF\xBF\xBDs");
}

// The log's lines: stamped, escaped, and a repeated line counted.
TEST(StationLog, RepeatsAreCounted) {
    std::vector<std::string> lines;
    StationLog log([&](const std::string& line) { lines.push_back(line); });
    log.Write(1000, "zárolva: indulás");
    log.Write(4000, "üzenet: 199"); // every 3 s while locked, for an hour
    for (Millis t = 7000; t <= 3604000; t += 3000)
        log.Write(t, "üzenet: 199");
    log.Write(3605500, "üzenet: 104két\nsor");
    log.Write(3606000, "üzenet: 104két\nsor");
    log.Flush();
    log.Flush(); // nothing more to say
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "tavlo-station: [1.000] zárolva: indulás",
                         "tavlo-station: [4.000] üzenet: 199",
                         "tavlo-station: [604.000] az előző sor még 200 alkalommal "
                         "ismétlődött, utoljára ekkor",
                         "tavlo-station: [1204.000] az előző sor még 200 alkalommal "
                         "ismétlődött, utoljára ekkor",
                         "tavlo-station: [1804.000] az előző sor még 200 alkalommal "
                         "ismétlődött, utoljára ekkor",
                         "tavlo-station: [2404.000] az előző sor még 200 alkalommal "
                         "ismétlődött, utoljára ekkor",
                         "tavlo-station: [3004.000] az előző sor még 200 alkalommal "
                         "ismétlődött, utoljára ekkor",
                         "tavlo-station: [3604.000] az előző sor még 200 alkalommal "
                         "ismétlődött, utoljára ekkor",
                         "tavlo-station: [3605.500] üzenet: 104két\\nsor",
                         "tavlo-station: [3606.000] az előző sor még 1 alkalommal "
                         "ismétlődött, utoljára ekkor",
                     }));
}

// Where the lock and the small windows go, for screens as rooms have them
// and as they change.
TEST(Layout, LockAndUsableArea) {
    const Area wide{0, 0, 2048, 768}, left{0, 0, 1024, 768}, right{1024, 0, 1024, 768};
    const struct {
        const char* name;
        ScreenShape screen;
        std::vector<Area> panels;
        Area usable;
    } cases[] = {
        {"one monitor", {left, {left}, 0, {0, 0, 1024, 740}}, {left}, {0, 0, 1024, 740}},
        {"the root grown past the monitor", {wide, {left}, 0, {}}, {left}, left},
        {"no monitor at all", {wide, {}, -1, {}}, {wide}, wide},
        {"two monitors, the second primary",
         {wide, {left, right}, 1, {0, 0, 2048, 740}},
         {left, right},
         {1024, 0, 1024, 740}},
        {"mirrored", {left, {left, left}, -1, {}}, {left}, left},
        {"a monitor within another (set by hand)",
         {wide, {wide, {1024, 0, 800, 600}}, -1, {}},
         {wide},
         wide},
        {"a monitor partly beyond the root",
         {left, {{512, 0, 1024, 768}}, 0, {}},
         {{512, 0, 512, 768}},
         {512, 0, 512, 768}},
        {"a monitor wholly beyond the root", {left, {{2000, 0, 800, 600}}, 0, {}}, {left}, left},
        {"a work area elsewhere is ignored",
         {wide, {left, right}, 0, {1024, 0, 1024, 768}},
         {left, right},
         left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LockLayout layout = LayOutLock(c.screen);
        EXPECT_TRUE(layout.cover == c.screen.root);
        EXPECT_TRUE(layout.panels == c.panels);
        EXPECT_TRUE(UsableArea(c.screen) == c.usable);
    }
}
