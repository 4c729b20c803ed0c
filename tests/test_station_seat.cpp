// Who is at the PC, as the station's service learns it: logind's active
// session on seat0 (played by python3-dbusmock's logind template on a bus of
// the test's own), word of every change, the session ended or locked
// through logind, logind and the bus going away and coming back; and the
// cookie file of a session's X server, from a real Xvfb started with -auth
// and from proc trees as a room user could fake them.
#include "seat.h"
#include "xauthority.h"

#include "files.h"
#include "logind_mock.h"
#include "process.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace station;

namespace {

class SeatTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_mock = std::make_unique<support::LogindMock>();
        if (!m_mock->ok())
            GTEST_SKIP() << m_mock->problem();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_mock->address().c_str(), 1);
        std::string problem;
        m_seat = OpenLogindSeat(
            m_loop, [this] { ++m_changes; }, &problem);
        ASSERT_TRUE(m_seat) << problem;
    }
    void TearDown() override {
        m_seat.reset();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // Runs the loop until word of a change has come (and a little longer,
    // so that the rest of one burst of signals is taken too).
    bool Changed() {
        const int before = m_changes;
        const Millis end = BootMillis() + 5000;
        while (m_changes == before && BootMillis() < end)
            m_loop.RunOnce(100);
        const Millis settle = BootMillis() + 100;
        while (BootMillis() < settle)
            m_loop.RunOnce(20);
        return m_changes > before;
    }
    SeatSession Active() {
        SeatSession session;
        std::string problem;
        EXPECT_TRUE(m_seat->Active(&session, &problem)) << problem;
        return session;
    }
    // A session as a display manager leaves it: an X11 session of the room
    // user on display :0.
    void AddX11(const std::string& id, bool active = true) {
        ASSERT_TRUE(m_mock->AddSession(id, 1000, "terem", active));
        ASSERT_TRUE(m_mock->SetText(id, "Type", "x11"));
        ASSERT_TRUE(m_mock->SetText(id, "Display", ":0"));
    }

    Loop m_loop;
    std::unique_ptr<support::LogindMock> m_mock;
    std::unique_ptr<Seat> m_seat;
    int m_changes = 0;
};

} // namespace

TEST_F(SeatTest, TheActiveSessionAsLogindTellsIt) {
    SeatSession session;
    std::string problem;
    EXPECT_FALSE(m_seat->Active(&session, &problem)) << "no one is logged in yet";
    EXPECT_EQ(problem, "");

    AddX11("c1");
    SeatSession x11;
    x11.id = "c1";
    x11.uid = 1000;
    x11.user = "terem";
    x11.display = ":0";
    x11.type = "x11";
    x11.sessionClass = "user";
    x11.leader = 1; // the template's
    EXPECT_EQ(Active(), x11);

    // A remote Wayland session of another user, on the seat all the same.
    ASSERT_TRUE(m_mock->AddSession("7", 1001, "vendeg", true));
    ASSERT_TRUE(m_mock->SetText("7", "Type", "wayland"));
    ASSERT_TRUE(m_mock->SetFlag("7", "Remote", true));
    const SeatSession wayland = Active();
    EXPECT_EQ(wayland.id, "7");
    EXPECT_EQ(wayland.uid, 1001u);
    EXPECT_EQ(wayland.user, "vendeg");
    EXPECT_EQ(wayland.type, "wayland");
    EXPECT_EQ(wayland.display, "");
    EXPECT_TRUE(wayland.remote);
}

TEST_F(SeatTest, EveryChangeOfTheSeatIsNoticed) {
    // From the moment the seat is open: the first session of the boot.
    AddX11("c1");
    EXPECT_TRUE(Changed());
    EXPECT_EQ(Active().id, "c1");

    // Another session becomes the active one (a user switch).
    ASSERT_TRUE(m_mock->AddSession("c2", 1001, "masik", true));
    EXPECT_TRUE(Changed());
    EXPECT_EQ(Active().id, "c2");
    // The display manager tells the session's display after it started.
    ASSERT_TRUE(m_mock->SetText("c2", "Display", ":1"));
    EXPECT_TRUE(Changed());
    EXPECT_EQ(Active().display, ":1");
    // Back to the first one, then to none (the greeter's own seat).
    ASSERT_TRUE(m_mock->Activate("c1"));
    EXPECT_TRUE(Changed());
    EXPECT_EQ(Active().id, "c1");
    ASSERT_TRUE(m_mock->Activate(""));
    EXPECT_TRUE(Changed());
    SeatSession none;
    std::string problem;
    EXPECT_FALSE(m_seat->Active(&none, &problem));
    EXPECT_EQ(problem, "");
    EXPECT_EQ(none, SeatSession{});
}

TEST_F(SeatTest, ASessionIsEndedOrLockedThroughLogind) {
    AddX11("c1");
    std::string problem;
    EXPECT_TRUE(m_seat->Terminate("c1", &problem)) << problem;
    EXPECT_TRUE(m_seat->Lock("c1", &problem)) << problem;
    EXPECT_EQ(m_mock->Calls("TerminateSession"), std::vector<std::string>{"c1"});
    EXPECT_EQ(m_mock->Calls("LockSession"), std::vector<std::string>{"c1"});
}

TEST_F(SeatTest, LogindOrTheBusGoneIsSaidAndFoundAgain) {
    AddX11("c1");
    Changed();

    // logind restarts: the service hears of it going and of it coming back.
    m_mock->StopLogind();
    EXPECT_TRUE(Changed());
    SeatSession session;
    std::string problem;
    EXPECT_FALSE(m_seat->Active(&session, &problem));
    EXPECT_NE(problem, "");
    EXPECT_FALSE(m_seat->Terminate("c1", &problem));
    EXPECT_NE(problem.find("TerminateSession"), std::string::npos) << problem;
    ASSERT_TRUE(m_mock->StartLogind());
    EXPECT_TRUE(Changed());
    AddX11("c3");
    EXPECT_TRUE(Changed());
    EXPECT_EQ(Active().id, "c3");

    // The bus itself restarts: lost, tried again every second, found again.
    ASSERT_TRUE(m_mock->RestartBus());
    EXPECT_TRUE(Changed());
    AddX11("c4");
    const Millis end = BootMillis() + 10000;
    while (BootMillis() < end && !(m_seat->Active(&session, &problem) && session.id == "c4"))
        m_loop.RunOnce(200);
    EXPECT_EQ(session.id, "c4") << problem;
}

TEST(SeatWithoutBus, IsSaidNotThrown) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Loop loop;
    std::string problem;
    EXPECT_EQ(OpenLogindSeat(
                  loop, [] {}, &problem),
              nullptr);
    EXPECT_NE(problem, "");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The X server's cookie file.

TEST(XAuthority, LocalDisplayNames) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {":0", 0},   {":1.0", 1},    {"unix:2", 2},   {":65535", 65535},
        {"", -1},    {":", -1},      {":x", -1},      {":1.", -1},
        {":-1", -1}, {":65536", -1}, {"host:0", -1},  {"localhost:10.0", -1},
        {"0", -1},   {":0 ", -1},    {"unix:3.1", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalDisplayNumber(c.name), c.number) << "\"" << c.name << "\"";
}

TEST(XAuthority, TheCookieFileOfARealXServerLetsAClientIn) {
    const std::string dir = support::MakeTempDir("tavlo-xauth");
    ASSERT_FALSE(dir.empty());
    const std::string cookies = std::string(dir) + "/Xauthority";
    // The display's cookie is written before its server starts, as a
    // display manager does.
    support::OwnXvfb xvfb({"-auth", cookies}, [&](const std::string& name) {
        return support::WriteFile(cookies, "") &&
               support::Run({"xauth", "-q", "-f", cookies, "add", name, ".",
                             "0123456789abcdef0123456789abcdef"},
                            10000) == 0;
    });
    if (!xvfb.ok()) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no Xvfb with a cookie file (Xvfb and xauth)";
    }
    XServer server;
    std::string problem;
    ASSERT_TRUE(FindXServer(xvfb.name(), &server, &problem)) << problem;
    EXPECT_EQ(server.pid, xvfb.pid());
    EXPECT_EQ(server.authFile, cookies);
    EXPECT_EQ(server.uid, getuid());
    EXPECT_TRUE(FindXServer(xvfb.name() + ".0", &server, &problem)) << problem;

    // The file found is the one the server checks: with it a client gets
    // in, without it it does not.
    const char* before = std::getenv("XAUTHORITY");
    const std::string saved = before ? before : "";
    const std::string empty = std::string(dir) + "/empty";
    ASSERT_TRUE(support::WriteFile(empty, ""));
    setenv("XAUTHORITY", empty.c_str(), 1);
    Display* refused = XOpenDisplay(xvfb.name().c_str());
    setenv("XAUTHORITY", server.authFile.c_str(), 1);
    Display* admitted = XOpenDisplay(xvfb.name().c_str());
    if (before)
        setenv("XAUTHORITY", saved.c_str(), 1);
    else
        unsetenv("XAUTHORITY");
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(admitted, nullptr);
    if (refused)
        XCloseDisplay(refused);
    if (admitted)
        XCloseDisplay(admitted);

    // A server started without -auth needs no cookie, and one that is gone
    // is said to be.
    {
        support::OwnXvfb open;
        ASSERT_TRUE(open.ok());
        EXPECT_TRUE(FindXServer(open.name(), &server, &problem)) << problem;
        EXPECT_EQ(server.authFile, "");
    }
    std::filesystem::remove_all(dir);
}

namespace {

// A proc tree and /tmp as a PC shows them, in a folder: one X server
// process with its lock file and cookie file, each owned as the case says.
struct FakeServer {
    std::string lock = "300\n";    // the lock file's text ("" for none)
    uid_t lockOwner = 0;           // its owner
    uid_t real = 0, effective = 0; // the server process's users
    std::string command;           // its command line, words split by \0
    std::string cookie = "/var/run/lightdm/root/:0";
    uid_t cookieOwner = 0;
    bool cookieIsLink = false;
};

void MakeTree(const std::string& root, const FakeServer& s) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + "/proc/300");
    if (!s.lock.empty()) {
        ASSERT_TRUE(support::WriteFile(root + "/tmp/.X0-lock", s.lock));
        ASSERT_EQ(chown((root + "/tmp/.X0-lock").c_str(), s.lockOwner, s.lockOwner), 0);
    }
    ASSERT_TRUE(support::WriteFile(root + "/proc/300/status",
                                   "Name:\tXorg\nUid:\t" + std::to_string(s.real) + "\t" +
                                       std::to_string(s.effective) + "\t0\t0\nGid:\t0\t0\t0\t0\n"));
    ASSERT_TRUE(support::WriteFile(root + "/proc/300/cmdline", s.command));
    const std::string cookie = root + s.cookie;
    fs::create_directories(fs::path(cookie).parent_path());
    if (s.cookieIsLink) {
        ASSERT_TRUE(support::WriteFile(root + "/elsewhere", "cookie"));
        ASSERT_EQ(chown((root + "/elsewhere").c_str(), s.cookieOwner, s.cookieOwner), 0);
        fs::create_symlink(root + "/elsewhere", cookie);
    } else {
        ASSERT_TRUE(support::WriteFile(cookie, "cookie"));
        ASSERT_EQ(chown(cookie.c_str(), s.cookieOwner, s.cookieOwner), 0);
    }
}

std::string Words(std::initializer_list<const char*> words) {
    std::string command;
    for (const char* w : words)
        command += std::string(w) + '\0';
    return command;
}

} // namespace

TEST(XAuthority, OnlyWhatTheServersStarterCouldReadIsBelieved) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (files of other users)";
    const std::string lightdm =
        Words({"/usr/lib/xorg/Xorg", ":0", "-seat", "seat0", "-auth", "/var/run/lightdm/root/:0",
               "-nolisten", "tcp", "vt7", "-novtswitch"});
    const std::string gdm = Words({"/usr/lib/xorg/Xorg", "vt2", "-displayfd", "3", "-auth",
                                   "/run/user/1000/gdm/Xauthority", "-nolisten", "tcp",
                                   "-background", "none", "-noreset", "-keeptty", "-novtswitch"});
    const std::string shadow = Words({"/usr/lib/xorg/Xorg", ":0", "-auth", "/etc/shadow"});
    FakeServer gdmServer;
    gdmServer.lockOwner = gdmServer.real = gdmServer.effective = gdmServer.cookieOwner = 1000;
    gdmServer.command = gdm;
    gdmServer.cookie = "/run/user/1000/gdm/Xauthority";

    struct Case {
        const char* what;
        FakeServer server;
        bool found;
        std::string authFile;
    };
    std::vector<Case> cases;
    FakeServer s;
    s.command = lightdm;
    cases.push_back({"LightDM: root's server, root's file", s, true, "/var/run/lightdm/root/:0"});
    cases.push_back({"GDM: the user's server in the session, the user's file", gdmServer, true,
                     "/run/user/1000/gdm/Xauthority"});
    s = gdmServer;
    s.effective = s.lockOwner = 0; // Xorg's setuid wrapper gave it root's rights
    cases.push_back(
        {"GDM with a root server started by the user", s, true, "/run/user/1000/gdm/Xauthority"});
    s = gdmServer;
    s.command = shadow;
    s.cookie = "/etc/shadow";
    s.cookieOwner = 0;
    cases.push_back({"the user's fake server naming root's file", s, false, ""});
    s.effective = s.lockOwner = 0;
    cases.push_back({"the user's server run by the wrapper, naming root's file", s, false, ""});
    s = FakeServer{};
    s.command = lightdm;
    s.lockOwner = 1000;
    cases.push_back({"a lock file planted by a user for root's server", s, false, ""});
    s = FakeServer{};
    s.command = lightdm;
    s.cookieOwner = 1000;
    cases.push_back({"root's server naming a user's file", s, false, ""});
    s = FakeServer{};
    s.command = lightdm;
    s.cookieIsLink = true;
    cases.push_back({"the cookie file is a link", s, false, ""});
    s = FakeServer{};
    s.command = Words({"/usr/bin/Xvfb", ":0", "-nolisten", "tcp"});
    cases.push_back({"no -auth: no cookie needed", s, true, ""});
    s.command = Words({"/usr/bin/Xvfb", ":0", "-auth"});
    cases.push_back({"-auth without its file", s, false, ""});
    s.command = Words({"/usr/bin/Xvfb", ":0", "-auth", "relative/file"});
    cases.push_back({"-auth with a relative file", s, false, ""});
    s = FakeServer{};
    s.command = lightdm;
    s.lock = "";
    cases.push_back({"no lock file: no server", s, false, ""});
    s.lock = "       abc\n";
    cases.push_back({"a damaged lock file", s, false, ""});
    s.lock = "       301\n";
    cases.push_back({"a lock file of a server that is gone", s, false, ""});
    s.lock = "       300\n"; // as the X server writes it
    cases.push_back(
        {"the lock file as the X server writes it", s, true, "/var/run/lightdm/root/:0"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = support::MakeTempDir("tavlo-xtree");
        ASSERT_FALSE(dir.empty());
        MakeTree(dir, c.server);
        XServer server;
        std::string problem;
        EXPECT_EQ(FindXServer(":0", &server, &problem, dir), c.found) << problem;
        if (c.found) {
            EXPECT_EQ(server.pid, 300);
            EXPECT_EQ(server.authFile, c.authFile);
            EXPECT_EQ(server.uid, c.server.real);
        } else {
            EXPECT_NE(problem, "");
        }
        std::filesystem::remove_all(dir);
    }
}

TEST(XAuthority, ASessionsDisplayIsAServerOfRootOrOfTheSessionItself) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (files of other users)";
    // GDM's Xorg runs as the session's user inside the session's scope;
    // LightDM's as root outside it; a room user's own server runs elsewhere.
    const std::string gdm = Words(
        {"/usr/lib/xorg/Xorg", "vt2", "-displayfd", "3", "-auth", "/run/user/1000/gdm/Xauthority"});
    const struct {
        const char* what;
        uid_t owner;
        std::string cgroup;
        std::string display; // FindSessionDisplay("2")
        bool trusted;        // XServerTrusted for session 2 of user 1000
    } cases[] = {
        {"GDM's server in the session", 1000, "0::/user.slice/user-1000.slice/session-2.scope\n",
         ":0", true},
        {"the same, cgroup v1", 1000,
         "2:cpu:/\n1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n", ":0", true},
        {"the user's server in another session", 1000,
         "0::/user.slice/user-1000.slice/session-12.scope\n", "", false},
        {"the user's server in the user's own service manager", 1000,
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.scope\n", "", false},
        {"LightDM's server, root's, outside the session", 0, "0::/system.slice/lightdm.service\n",
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = support::MakeTempDir("tavlo-xtree");
        ASSERT_FALSE(dir.empty());
        FakeServer s;
        s.command = gdm;
        s.cookie = "/run/user/1000/gdm/Xauthority";
        s.lockOwner = s.real = s.effective = s.cookieOwner = c.owner;
        MakeTree(dir, s);
        ASSERT_TRUE(support::WriteFile(std::string(dir) + "/proc/300/cgroup", c.cgroup));
        EXPECT_EQ(FindSessionDisplay("2", dir), c.display);
        XServer server;
        std::string problem;
        ASSERT_TRUE(FindXServer(":0", &server, &problem, dir)) << problem;
        EXPECT_EQ(XServerTrusted(server, 1000, "2", &problem, dir), c.trusted);
        std::filesystem::remove_all(dir);
    }
}
