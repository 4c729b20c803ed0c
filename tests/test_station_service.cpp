// The station service's parts between the server and the screen: the
// messages to the windows process (a table), the rule of how long the
// desktop may show while the PC has no time (a table of moments), and the
// keeper of the windows process with a stand-in windows program (started, told, asked, started
// again when it ends or is stopped; as a system user of its own with the session's cookies, as
// root); and the built service with logind's stand-in: the sessions it locks, leaves alone or ends.
#include "clock.h"
#include "exposure.h"
#include "loop.h"
#include "loop_run.h"
#include "windowsmsg.h"
#include "windowsproc.h"

#include "files.h"
#include "logind_mock.h"
#include "net.h"
#include "process.h"
#include "users.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace station;

// --- The messages to and from the windows process ---------------------------

TEST(WindowsMessages, EveryMessageArrivesAsItWasSent) {
    ShowMessage locked;
    locked.notice = "Üzenet a pulttól: a 3: szám \"kész\"\nés egy új sor \x01 \0 vége";
    locked.notice += std::string(1, '\0') + "!";
    locked.connection = "Kapcsolódva a szerverhez (192.168.1.10:7000)";
    locked.problem = "";
    locked.machine = "3-as gép";
    ShowMessage running;
    running.locked = false;
    running.left = "0:59";
    running.user = "Kiss & Nagy";
    running.urgency = 2;
    for (const ShowMessage& sent : {locked, running, ShowMessage()}) {
        ShowMessage got;
        ASSERT_TRUE(Decode(Encode(sent), &got)) << Encode(sent);
        EXPECT_EQ(got, sent);
        EXPECT_EQ(WindowsPacketWord(Encode(sent)), "show");
    }
    NoticeMessage notice{false, "Üzenet a pulttól", "két\nsor"};
    NoticeMessage gotNotice;
    ASSERT_TRUE(Decode(Encode(notice), &gotNotice));
    EXPECT_EQ(gotNotice, notice);
    PingMessage ping{999999999};
    PingMessage gotPing;
    ASSERT_TRUE(Decode(Encode(ping), &gotPing));
    EXPECT_EQ(gotPing.serial, ping.serial);
    StateMessage state{42, true, false, "A billentyűzetet egy másik program tartja lefoglalva."};
    StateMessage gotState;
    ASSERT_TRUE(Decode(Encode(state), &gotState));
    EXPECT_EQ(gotState, state);
    // Each message is only itself.
    EXPECT_FALSE(Decode(Encode(ping), &gotState));
    EXPECT_FALSE(Decode(Encode(state), &gotPing));
    EXPECT_EQ(Encode(ping), "ping 9:999999999");
}

TEST(WindowsMessages, WhatIsNotAMessageIsNotTaken) {
    const std::string whole = Encode(StateMessage{7, true, true, ""});
    ASSERT_EQ(whole, "state 1:7 1:1 1:1 0:");
    const struct {
        std::string bytes;
        const char* why;
    } cases[] = {
        {"", "nothing"},
        {"State 1:7 1:1 1:1 0:", "a word in capitals"},
        {"state", "no fields"},
        {"state 1:7 1:1 1:1", "a field missing"},
        {"state 1:7 1:1 1:1 0: ", "a space after the last field"},
        {"state 1:7 1:1 1:1 1:", "a field longer than what follows"},
        {"state 1:7 1:1 1:1 x:", "a length that is no number"},
        {"state 1:7 1:1 1:1 :", "no length"},
        {"state 1:7  1:1 1:1 0:", "two spaces"},
        {"state 1:7 1:2 1:1 0:", "a flag that is neither 0 nor 1"},
        {"state 2:-7 1:1 1:1 0:", "a signed serial"},
        {"state 10:1234567890 1:1 1:1 0:", "a serial of ten digits"},
        {"state 1:7 1:1 1:1 1000000:", "a length of seven digits"},
        {"state 1:7 1:1 1:1 65536:" + std::string(65536, 'x'), "longer than a packet may be"},
        {"stateful 1:7 1:1 1:1 0:", "another word"},
    };
    for (const auto& c : cases) {
        StateMessage state;
        EXPECT_FALSE(Decode(c.bytes, &state)) << c.why;
    }
    // A newer sender's fields after the known ones are left alone.
    StateMessage state;
    ASSERT_TRUE(Decode(whole + " 3:new", &state));
    EXPECT_EQ(state, (StateMessage{7, true, true, ""}));
    ShowMessage show;
    EXPECT_FALSE(Decode("show 1:1 0: 0: 0: 0: 0: 1:3 0:", &show)) << "urgency 3";
}

TEST(WindowsMessages, ALongTextIsCutAtTheStartOfACharacter) {
    NoticeMessage notice;
    notice.text = "x";
    for (int i = 0; i < 5000; ++i)
        notice.text += "é"; // two bytes each: the limit falls inside one
    NoticeMessage got;
    ASSERT_TRUE(Decode(Encode(notice), &got));
    EXPECT_EQ(got.text.size(), kMaxWindowsText - 1);
    EXPECT_EQ(got.text, notice.text.substr(0, kMaxWindowsText - 1));
}

TEST(WindowsMessages, PacketsOnASocketPairStayWholeAndAClosedPeerIsSeen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::string packet;
    EXPECT_EQ(ReceiveWindowsPacket(pair[1], &packet), 0) << "nothing waiting";
    const std::string big = Encode(NoticeMessage{true, "x", std::string(8000, 'y')});
    ASSERT_TRUE(SendWindowsPacket(pair[0], Encode(PingMessage{1})));
    ASSERT_TRUE(SendWindowsPacket(pair[0], big));
    ASSERT_TRUE(SendWindowsPacket(pair[0], std::string(kMaxWindowsPacket + 10, 'a')));
    ASSERT_EQ(ReceiveWindowsPacket(pair[1], &packet), 1);
    EXPECT_EQ(packet, "ping 1:1");
    ASSERT_EQ(ReceiveWindowsPacket(pair[1], &packet), 1);
    EXPECT_EQ(packet, big);
    ASSERT_EQ(ReceiveWindowsPacket(pair[1], &packet), 1);
    EXPECT_EQ(WindowsPacketWord(packet), "") << "an overlong packet is refused";
    close(pair[0]);
    EXPECT_EQ(ReceiveWindowsPacket(pair[1], &packet), -1);
    EXPECT_FALSE(SendWindowsPacket(pair[1], "ping 1:2"));
    close(pair[1]);
}

// --- How long the desktop may show --------------------------------------------

TEST(ExposureAccount, TheDesktopShowsLessThanASecondInAllWhileThePcHasNoTime) {
    constexpr Millis kGrace = ExposureAccount::kFirstLockGrace;
    constexpr Millis kQuiet = ExposureAccount::kQuietReset;
    constexpr Millis B = ExposureAccount::kBudget;
    static_assert(B > 600 && B <= 1000,
                  "the desktop shows for under a second; the table counts 600");
    // A step sets what holds from its moment on (or begins a session), then
    // checks the account there: `counted` -1 is not checked; `due` -1 says
    // that the session cannot come to its end as things are.
    struct Step {
        Millis at;
        bool begin, needed, whole;
        Millis counted;
        bool mustEnd;
        Millis due;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a session's first lock comes up within the grace: nothing counts",
         {{0, true, false, false, 0, false, -1},
          {0, false, true, false, 0, false, kGrace + B},
          {1900, false, true, true, 0, false, -1},
          {60000, false, true, true, 0, false, -1}}},
        {"a first lock later than the grace: what is past it counts",
         {{0, true, false, false, 0, false, -1},
          {0, false, true, false, 0, false, kGrace + B},
          {kGrace + 600, false, true, false, 600, false, B - 600},
          {kGrace + B, false, true, false, B, true, 0}}},
        {"a lock that never comes up ends the session soon after the grace",
         {{0, true, false, false, 0, false, -1},
          {0, false, true, false, 0, false, kGrace + B},
          {kGrace + B - 1, false, true, false, B - 1, false, 1},
          {kGrace + B, false, true, false, B, true, 0}}},
        {"killed while locked: each time counts until it is back",
         {{0, true, false, false, -1, false, -1},
          {500, false, true, true, 0, false, -1},
          {10000, false, true, false, 0, false, B},
          {10400, false, true, true, 400, false, -1},
          {20000, false, true, false, 400, false, B - 400},
          {20300, false, true, true, 700, false, -1},
          {30000, false, true, false, 700, false, B - 700},
          {30000 + B - 700, false, true, false, B, true, 0}}},
        {"a spent budget stays spent while the lock is needed",
         {{0, true, false, false, -1, false, -1},
          {100, false, true, true, 0, false, -1},
          {200, false, true, false, 0, false, B},
          {200 + B, false, true, true, B, true, 0},
          {5000, false, true, true, -1, true, 0},
          {6000, false, false, false, 0, false, -1}}},
        {"nothing counts while the PC has time, and a new lock counts afresh",
         {{0, true, false, false, -1, false, -1},
          {100, false, true, true, 0, false, -1},
          {1000, false, true, false, 0, false, B},
          {1600, false, true, true, 600, false, -1},
          {2000, false, false, false, 0, false, -1},
          {50000, false, false, false, 0, false, -1},
          {60000, false, true, false, 0, false, B},
          {60500, false, true, false, 500, false, B - 500}}},
        {"ten minutes of a whole lock start the count afresh",
         {{0, true, false, false, -1, false, -1},
          {100, false, true, true, 0, false, -1},
          {1000, false, true, false, 0, false, B},
          {1600, false, true, true, 600, false, -1},
          {1600 + kQuiet, false, true, true, 0, false, -1},
          {1600 + kQuiet, false, true, false, 0, false, B},
          {2100 + kQuiet, false, true, false, 500, false, B - 500}}},
        {"a new session starts afresh, with a grace of its own",
         {{0, true, false, false, -1, false, -1},
          {100, false, true, true, 0, false, -1},
          {1000, false, true, false, 0, false, B},
          {1600, false, true, false, 600, false, B - 600},
          {1650, true, false, false, 0, false, -1},
          {1650, false, true, false, 0, false, kGrace + B}}},
    };
    for (const auto& c : cases) {
        ExposureAccount account;
        for (const Step& s : c.steps) {
            if (s.begin)
                account.Begin(s.at);
            else
                account.Set(s.at, s.needed, s.whole);
            const std::string where = std::string(c.name) + ", at " + std::to_string(s.at);
            if (s.counted >= 0) {
                EXPECT_EQ(account.Counted(s.at), s.counted) << where;
            }
            EXPECT_EQ(account.MustEnd(s.at), s.mustEnd) << where;
            EXPECT_EQ(account.Due(s.at), s.due) << where;
        }
    }
}

// --- The windows process's keeper ------------------------------------------------

namespace {

class WindowsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = support::MakeTempDir("tavlo-windows");
        ASSERT_FALSE(dir.empty());
        m_dir = dir;
        // The stand-in runs as another user in some cases: it reads its
        // script and writes its lines here.
        chmod(m_dir.c_str(), 0755);
        m_out = m_dir + "/lines";
        ASSERT_TRUE(support::WriteFile(m_out, ""));
        chmod(m_out.c_str(), 0666);
        // The stand-in program is copied there too: the build may be in a
        // folder that no other user may enter.
        m_stub = m_dir + "/windows_stub";
        std::filesystem::copy_file(TAVLO_WINDOWS_STUB, m_stub);
        chmod(m_stub.c_str(), 0755);
        m_self.name = "self";
        m_self.uid = geteuid();
        m_self.gid = getegid();
        m_self.home = "/";
        m_target.session = "c1";
        m_target.display = ":77";
    }
    void TearDown() override {
        m_windows.reset();
        std::filesystem::remove_all(m_dir);
    }

    // The stand-in windows program, behaving as `mode` says.
    std::string Program(const std::string& mode) {
        const std::string script = m_dir + "/windows" + std::to_string(++m_scripts);
        support::WriteFile(script,
                           "#!/bin/sh\nexec " + m_stub + " --out " + m_out + " " + mode + "\n");
        chmod(script.c_str(), 0755);
        return script;
    }
    void Start(const std::string& mode, const WindowsUser* user = nullptr) {
        WindowsProcess::Events events;
        events.changed = [this] { ++m_changes; };
        events.log = [this](const std::string& line) { m_log.push_back(line); };
        m_windows =
            std::make_unique<WindowsProcess>(m_loop, Program(mode), user ? *user : m_self, events);
        m_windows->Run(m_target);
    }
    std::vector<std::string> Lines(const std::string& start) {
        std::vector<std::string> found;
        std::istringstream lines(support::ReadFile(m_out));
        std::string line;
        while (std::getline(lines, line))
            if (line.compare(0, start.size(), start) == 0)
                found.push_back(line);
        return found;
    }
    bool Whole() {
        return RunUntil(m_loop, [this] { return m_windows->Whole(); });
    }
    // Waits for a windows process other than `pid`; the milliseconds it took.
    // Whether a line of the log starts with `start`.
    bool Said(const std::string& start) const {
        for (const std::string& line : m_log)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

    Millis NextProcess(pid_t pid, Millis ms = 5000) {
        const Millis from = BootMillis();
        if (!RunUntil(
                m_loop, [&] { return m_windows->Pid() != 0 && m_windows->Pid() != pid; }, ms))
            return -1;
        return BootMillis() - from;
    }

    Loop m_loop;
    std::string m_dir, m_out, m_stub;
    int m_scripts = 0, m_changes = 0;
    WindowsUser m_self;
    WindowsTarget m_target;
    std::unique_ptr<WindowsProcess> m_windows;
    std::vector<std::string> m_log;
};

} // namespace

TEST_F(WindowsProcessTest, ToldWhatToShowAndAskedWhetherItIsThere) {
    Start("--whole");
    ASSERT_TRUE(Whole()) << "a new windows process is told the lock at once";
    EXPECT_EQ(Lines("start").size(), 1u);
    EXPECT_NE(Lines("start")[0].find(" display=:77 "), std::string::npos) << Lines("start")[0];
    EXPECT_EQ(Lines("show"), std::vector<std::string>{"show locked=1 left="});

    ShowMessage running;
    running.locked = false;
    running.left = "4:05";
    m_windows->Show(running);
    ASSERT_TRUE(RunUntil(m_loop, [this] { return !m_windows->Whole(); }));
    m_windows->Notice(NoticeMessage{true, "Már csak 5 perc van hátra!", ""});
    ASSERT_TRUE(RunUntil(m_loop, [this] { return Lines("notice").size() == 1; }));
    EXPECT_EQ(Lines("notice")[0], "notice warning=1 heading=Már csak 5 perc van hátra!");
    // It is asked twice a second, and stays as long as it answers.
    const pid_t pid = m_windows->Pid();
    RunFor(m_loop, WindowsProcess::kAnswerMs + 1000);
    EXPECT_EQ(m_windows->Pid(), pid);
    EXPECT_EQ(m_windows->Starts(), 1);

    // Without a session it goes, and leaves when its socket closes.
    m_windows->Stop();
    EXPECT_EQ(m_windows->Pid(), 0);
    RunFor(m_loop, 300);
    EXPECT_EQ(m_windows->Pid(), 0);
}

TEST_F(WindowsProcessTest, EndedOrStoppedItIsStartedAgainAtOnce) {
    Start("--exit-after 1500");
    ASSERT_TRUE(Whole());
    pid_t pid = m_windows->Pid();
    // A process that had answered is followed at once, locked from its start.
    const Millis after = NextProcess(pid);
    ASSERT_GE(after, 0);
    EXPECT_LE(after, 1500 + WindowsProcess::kRestartMs);
    ASSERT_TRUE(Whole());
    EXPECT_EQ(Lines("show").size(), 2u);

    // Stopped (SIGSTOP): its parent hears of it at once; it is killed and
    // followed at once.
    pid = m_windows->Pid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const Millis next = NextProcess(pid);
    ASSERT_GE(next, 0);
    EXPECT_LE(next, WindowsProcess::kRestartMs);
    EXPECT_TRUE(Said("az ablakfolyamat megállt; leállítva"));
    EXPECT_TRUE(RunUntil(
        m_loop, [&] { return kill(pid, 0) == -1; }, 1000))
        << "the stopped one is gone";
}

// One whose loop hangs (it runs, but answers no more) is taken for hung
// within the answer's time, killed and followed at once.
TEST_F(WindowsProcessTest, OneThatStopsAnsweringIsStartedAgain) {
    Start("--mute-after 1000");
    ASSERT_TRUE(Whole());
    const pid_t pid = m_windows->Pid();
    const Millis started = BootMillis();
    ASSERT_TRUE(RunUntil(
        m_loop, [&] { return m_windows->Pid() != pid; }, 6000));
    EXPECT_LE(BootMillis() - started,
              1000 + WindowsProcess::kAnswerMs + WindowsProcess::kPingMs + 200);
    const Millis restarted = NextProcess(pid);
    ASSERT_GE(restarted, 0);
    EXPECT_LE(restarted, WindowsProcess::kRestartMs + 200);
    EXPECT_TRUE(Said("az ablakfolyamat nem válaszol; leállítva"));
}

TEST_F(WindowsProcessTest, OneThatEndsBeforeItAnswersIsStartedAgainAtMostAFewTimesASecond) {
    Start("--exit-after 0");
    std::vector<Millis> starts;
    pid_t last = 0;
    RunUntil(
        m_loop,
        [&] {
            if (m_windows->Pid() != 0 && m_windows->Pid() != last) {
                last = m_windows->Pid();
                starts.push_back(BootMillis());
            }
            return false;
        },
        3000);
    // The pause grows by a tenth of a second each time, up to kRestartMs:
    // a few starts a second, never a storm, never a wait of seconds. (Each
    // interval is the pause and the stand-in's own short life, which a
    // sanitizer build on a busy machine makes a few hundred ms longer.)
    ASSERT_GE(starts.size(), 6u);
    EXPECT_LE(starts.size(), 16u);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_LE(starts[i] - starts[i - 1], WindowsProcess::kRestartMs + 1000) << i;
}

TEST_F(WindowsProcessTest, OneThatSaysTheLockIsNotShownIsNotWhole) {
    Start("--not-whole");
    RunFor(m_loop, 1200);
    EXPECT_FALSE(m_windows->Whole());
    EXPECT_EQ(m_windows->State().problem, "a zárolóablak nem látszik");
    bool said = false;
    for (const std::string& line : m_log)
        said = said || line == "az ablakfolyamat jelzi: a zárolóablak nem látszik";
    EXPECT_TRUE(said);
}

TEST_F(WindowsProcessTest, RunsAsItsOwnUserWithTheSessionsCookiesOnly) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (users of its own)";
    support::ThrowAwayUser windowsUser("tvwin", true), roomUser("tvroom", false);
    ASSERT_TRUE(windowsUser.ok() && roomUser.ok());
    // GDM's way: the cookie file is the room user's, in a folder that only
    // the room user may enter (root without its capabilities could not).
    const std::string folder = m_dir + "/gdm";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), roomUser.uid(), roomUser.gid()), 0);
    const std::string cookies = folder + "/Xauthority";
    ASSERT_TRUE(support::WriteFile(cookies, "the session's cookies"));
    ASSERT_EQ(chown(cookies.c_str(), roomUser.uid(), roomUser.gid()), 0);
    chmod(cookies.c_str(), 0600);
    m_target.server.pid = 1;
    m_target.server.uid = roomUser.uid();
    m_target.server.authFile = cookies;
    std::string text, problem;
    ASSERT_TRUE(ReadXCookies(m_target.server, &text, &problem)) << problem;
    EXPECT_EQ(text, "the session's cookies");

    // Its cache folder is given only when it is the windows user's own.
    const std::string cache = m_dir + "/cache";
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    WindowsUser user;
    ASSERT_TRUE(FindWindowsUser(windowsUser.name(), &user, &problem, cache)) << problem;
    EXPECT_EQ(user.cache, "") << "root's folder";
    ASSERT_EQ(chown(cache.c_str(), windowsUser.uid(), windowsUser.gid()), 0);
    ASSERT_TRUE(FindWindowsUser(windowsUser.name(), &user, &problem, cache)) << problem;
    EXPECT_EQ(user.uid, windowsUser.uid());
    EXPECT_EQ(user.cache, cache);
    Start("--whole", &user);
    ASSERT_TRUE(Whole());
    ASSERT_EQ(Lines("start").size(), 1u);
    EXPECT_EQ(Lines("start")[0], "start uid=" + std::to_string(windowsUser.uid()) +
                                     " gid=" + std::to_string(windowsUser.gid()) +
                                     " groups=0 display=:77 cache=" + cache +
                                     " cookies=the session's cookies");
    // The room user cannot signal it.
    const pid_t pid = m_windows->Pid();
    const int signalled =
        support::Run({"setpriv", "--reuid=" + roomUser.name(), "--regid=" + roomUser.name(),
                      "--clear-groups", "kill", "-KILL", std::to_string(pid)},
                     5000);
    EXPECT_NE(signalled, 0);
    RunFor(m_loop, 300);
    EXPECT_EQ(m_windows->Pid(), pid);
    m_windows.reset();

    // A cookie file that is not the server's starter's own plain file is not
    // read: a link, or another user's file.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } refused[] = {
        {"a link",
         [&](const std::string& path) {
             ASSERT_EQ(symlink(cookies.c_str(), path.c_str()), 0);
             ASSERT_EQ(lchown(path.c_str(), roomUser.uid(), roomUser.gid()), 0);
         }},
        {"root's file",
         [&](const std::string& path) { ASSERT_TRUE(support::WriteFile(path, "root's")); }},
        {"no file", [](const std::string&) {}},
    };
    for (const auto& c : refused) {
        const std::string path = m_dir + "/refused-" + std::to_string(&c - refused);
        c.make(path);
        XServer server;
        server.uid = roomUser.uid();
        server.authFile = path;
        EXPECT_FALSE(ReadXCookies(server, &text, &problem)) << c.name;
    }
}

// --- The service with the seat's sessions ---------------------------------------------
// The built service, logind played by the stand-in, the counter a loopback
// listener, and the stand-in windows program: which sessions it locks,
// which it leaves alone, and which it ends.

namespace {

class ServiceTest : public WindowsProcessTest {
protected:
    void SetUp() override {
        WindowsProcessTest::SetUp();
        m_mock = std::make_unique<support::LogindMock>();
        if (!m_mock->ok())
            GTEST_SKIP() << m_mock->problem();
        m_listener = support::ListenLoopback(0, true, &m_port);
        ASSERT_GE(m_listener, 0);
        const passwd* self = getpwuid(geteuid());
        ASSERT_NE(self, nullptr);
        support::ChildOptions options;
        options.env = {m_mock->Env()};
        options.err = support::ChildOptions::Err::File;
        options.errFile = m_dir + "/service.log";
        m_service = std::make_unique<support::Child>(
            std::vector<std::string>{TAVLO_STATIOND, "--windows-user", self->pw_name,
                                     "--windows-program", Program("--whole"), "--state-dir", m_dir,
                                     "--server", "127.0.0.1", "--port", std::to_string(m_port),
                                     "--config", "/nonexistent"},
            options);
        ASSERT_TRUE(m_service->started());
    }
    void TearDown() override {
        m_service.reset();
        if (m_peer >= 0)
            close(m_peer);
        if (m_listener >= 0)
            close(m_listener);
        m_mock.reset();
        WindowsProcessTest::TearDown();
    }

    // A session of the room user, made active once its properties are set.
    void Session(const std::string& id, const std::string& type, const std::string& display,
                 const std::string& sessionClass = "user", bool remote = false) {
        ASSERT_TRUE(m_mock->AddSession(id, 1000, "terem", false));
        ASSERT_TRUE(m_mock->SetText(id, "Type", type));
        ASSERT_TRUE(m_mock->SetText(id, "Display", display));
        ASSERT_TRUE(m_mock->SetText(id, "Class", sessionClass));
        ASSERT_TRUE(m_mock->SetFlag(id, "Remote", remote));
        ASSERT_TRUE(m_mock->Activate(id));
    }
    // The service's connection, accepted as the server does.
    bool Accept() {
        return WaitFor([this] {
            m_peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            return m_peer >= 0;
        });
    }
    void Grant(long ms) {
        std::string frame = "\xAD\xDE\xED\xFE";
        const std::string text = "101" + std::to_string(ms);
        const std::uint32_t n = static_cast<std::uint32_t>(text.size() + 1);
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        frame += text + std::string(1, '\0') + std::string("\xED\xFE\xAD\xDE\0\0\0\0", 8);
        ASSERT_EQ(send(m_peer, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }
    static bool WaitFor(const std::function<bool()>& done, Millis ms = 5000) {
        const Millis end = BootMillis() + ms;
        while (!done()) {
            if (BootMillis() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string ServiceLog() { return support::ReadFile(m_dir + "/service.log"); }
    bool Logged(const std::string& text) { return ServiceLog().find(text) != std::string::npos; }

    std::unique_ptr<support::LogindMock> m_mock;
    std::unique_ptr<support::Child> m_service;
    int m_listener = -1, m_port = 0, m_peer = -1;
};

} // namespace

TEST_F(ServiceTest, ASessionThatNoProgramCanLockIsEndedWhenThePcHasNoTime) {
    Session("c1", "wayland", "");
    ASSERT_TRUE(WaitFor([this] { return !m_mock->Calls("TerminateSession").empty(); }, 3000))
        << ServiceLog();
    EXPECT_EQ(m_mock->Calls("TerminateSession"), std::vector<std::string>{"c1"});
    EXPECT_TRUE(Logged("munkamenet (terem) befejezve: a(z) wayland munkamenetben egy program sem "
                       "foglalhatja le a billentyűzetet"))
        << ServiceLog();
    EXPECT_TRUE(Lines("start").empty()) << "no windows on a Wayland session";
}

TEST_F(ServiceTest, AWaylandSessionWithTimeRunsUntilTheTimeIsUp) {
    ASSERT_TRUE(Accept());
    Grant(2500);
    ASSERT_TRUE(WaitFor([this] { return Logged("feloldva"); })) << ServiceLog();
    Session("c1", "wayland", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(m_mock->Calls("TerminateSession").empty()) << "ended while the PC had time";
    ASSERT_TRUE(WaitFor([this] { return !m_mock->Calls("TerminateSession").empty(); }, 4000))
        << ServiceLog();
    EXPECT_TRUE(Logged("zárolva: lejárt az idő"));
}

// A second service on the PC (started by hand beside the unit's) leaves at
// once with one line, and the first keeps the PC as before.
TEST_F(ServiceTest, ASecondServiceLeavesAtOnce) {
    ASSERT_TRUE(Accept());
    support::ChildOptions options;
    options.env = {m_mock->Env()};
    options.err = support::ChildOptions::Err::Pipe;
    support::Child second({TAVLO_STATIOND, "--windows-program", Program("--whole"), "--state-dir",
                           m_dir, "--server", "127.0.0.1", "--port", std::to_string(m_port),
                           "--config", "/nonexistent"},
                          options);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(3000), 1);
    EXPECT_EQ(second.errText(), "tavlo-stationd: ezen a gépen már fut egy tavlo-stationd (" +
                                    m_dir + "/lock); ez a példány kilép\n");
    Grant(60000);
    EXPECT_TRUE(WaitFor([this] { return Logged("feloldva"); })) << ServiceLog();
}

TEST_F(ServiceTest, AGreeterARemoteSessionAndATextConsoleAreNotTheRooms) {
    Session("g1", "x11", ":77", "greeter");
    Session("r1", "x11", ":77", "user", true);
    Session("t1", "tty", "");
    // Past a first lock's grace and the open desktop's budget.
    std::this_thread::sleep_for(std::chrono::milliseconds(ExposureAccount::kFirstLockGrace +
                                                          ExposureAccount::kBudget + 500));
    EXPECT_TRUE(m_mock->Calls("TerminateSession").empty()) << ServiceLog();
    EXPECT_TRUE(Lines("start").empty()) << "windows started on a session not the room's";
    EXPECT_TRUE(Logged("aktív munkamenet: t1 (terem, tty, user)")) << ServiceLog();
}

TEST_F(ServiceTest, AnX11SessionWhoseDisplayNeverComesIsEndedAfterTheGrace) {
    Session("c1", "x11", "");
    const Millis from = BootMillis();
    ASSERT_TRUE(WaitFor([this] { return !m_mock->Calls("TerminateSession").empty(); }, 6000))
        << ServiceLog();
    EXPECT_GE(BootMillis() - from,
              ExposureAccount::kFirstLockGrace + ExposureAccount::kBudget - 100);
    // The time open, as the service counted it when it ended the session:
    // the budget, or a little more where the loop came round late.
    std::smatch open;
    const std::string log = ServiceLog();
    ASSERT_TRUE(
        std::regex_search(log, open,
                          std::regex("befejezve: a zárolás nem tartható fenn \\(([0-9]+) "
                                     "ms nyitva\\): a munkamenet képernyője még nem ismert")))
        << log;
    EXPECT_GE(std::stol(open[1]), ExposureAccount::kBudget) << log;
}

TEST_F(ServiceTest, LogindGoneForAMomentLeavesTheLockAsItIs) {
    support::OwnXvfb xvfb;
    if (!xvfb.ok())
        GTEST_SKIP() << "no Xvfb";
    Session("c1", "x11", xvfb.name());
    ASSERT_TRUE(WaitFor([this] { return Lines("start").size() == 1; })) << ServiceLog();
    EXPECT_NE(Lines("start")[0].find(" display=" + xvfb.name() + " "), std::string::npos);
    // logind restarting: the windows stay up, and are not started anew.
    m_mock->StopLogind();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(Logged("az ablakfolyamat véget ért")) << ServiceLog();
    EXPECT_EQ(Lines("start").size(), 1u);
    EXPECT_TRUE(m_mock->Calls("TerminateSession").empty());
    // Back, and with a session that is not a graphical one (the stand-in
    // comes back without sessions, and speaks once one is added): the
    // windows go.
    ASSERT_TRUE(m_mock->StartLogind());
    ASSERT_TRUE(m_mock->AddSession("c2", 1000, "terem", true));
    ASSERT_TRUE(WaitFor([this] { return Logged("az ablakfolyamat véget ért"); })) << ServiceLog();
    EXPECT_TRUE(Logged("aktív munkamenet: c2 (terem, test, user)")) << ServiceLog();
    EXPECT_EQ(Lines("start").size(), 1u);
}
