// The station service's own loop and its clock: timers in order on
// CLOCK_BOOTTIME, descriptors, signals, cancelling from inside a callback,
// no busy wait; and the running grant kept on disk across a restart of the
// service, with every kind of file a real PC can leave in its place.
#include "clock.h"
#include "loop.h"

#include "files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace station;

namespace {

Millis CpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Runs the loop until `done` or `ms` have passed.
bool RunUntil(Loop& loop, const std::function<bool()>& done, Millis ms = 5000) {
    const Millis end = BootMillis() + ms;
    while (!done()) {
        const Millis left = end - BootMillis();
        if (left <= 0)
            return false;
        EXPECT_TRUE(loop.RunOnce(static_cast<int>(left)));
    }
    return true;
}

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        close(read);
        close(write);
    }
};

} // namespace

TEST(Loop, TimersFireInTheOrderOfTheirMomentsAndCancelledOnesNever) {
    Loop loop;
    ASSERT_TRUE(loop.Ok()) << loop.Problem();
    std::vector<std::string> fired;
    const Millis start = BootMillis();
    std::vector<Millis> at;
    loop.After(120, [&] {
        fired.push_back("120");
        at.push_back(BootMillis() - start);
    });
    loop.After(40, [&] {
        fired.push_back("40");
        at.push_back(BootMillis() - start);
    });
    const Loop::Id never = loop.After(80, [&] { fired.push_back("80, cancelled"); });
    const Loop::Id later = loop.After(100, [&] { fired.push_back("100, cancelled by 60"); });
    loop.After(60, [&] {
        fired.push_back("60");
        loop.Cancel(later);
    });
    loop.Cancel(never);
    // Two at one moment both fire, and a timer may cancel itself harmlessly.
    Loop::Id self = 0;
    self = loop.After(40, [&] {
        fired.push_back("40 again");
        loop.Cancel(self);
    });
    loop.After(200, [&] { loop.Quit(7); });
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(fired, (std::vector<std::string>{"40", "40 again", "60", "120"}));
    ASSERT_EQ(at.size(), 2u);
    EXPECT_GE(at[0], 40); // never early
    EXPECT_GE(at[1], 120);
}

TEST(Loop, ADescriptorIsCalledWhenReadyUntilItsWatchIsCancelled) {
    Loop loop;
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    std::string got;
    int calls = 0;
    Loop::Id watch = 0;
    watch = loop.Watch(pipe.read, EPOLLIN, [&](std::uint32_t events) {
        ++calls;
        EXPECT_TRUE(events & EPOLLIN);
        char buffer[16];
        const ssize_t n = read(pipe.read, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        if (got == "ab")
            loop.Cancel(watch);
    });
    ASSERT_NE(watch, 0u);
    // Watching one descriptor twice is refused rather than taken twice.
    EXPECT_EQ(loop.Watch(pipe.read, EPOLLIN, [](std::uint32_t) {}), 0u);
    loop.After(10, [&] { ASSERT_EQ(write(pipe.write, "a", 1), 1); });
    loop.After(30, [&] { ASSERT_EQ(write(pipe.write, "b", 1), 1); });
    loop.After(60, [&] { ASSERT_EQ(write(pipe.write, "c", 1), 1); }); // after the cancel
    loop.After(150, [&] { loop.Quit(); });
    loop.Run();
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(calls, 2);

    // Watching for room to write instead.
    int writable = 0;
    const Loop::Id out = loop.Watch(pipe.write, EPOLLIN, [&](std::uint32_t events) {
        if (events & EPOLLOUT)
            ++writable;
        loop.Quit();
    });
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(loop.Change(out, EPOLLOUT));
    EXPECT_TRUE(RunUntil(loop, [&] { return writable > 0; }));
}

TEST(Loop, TimersDueAgainAndAgainNeverStarveADescriptor) {
    Loop loop;
    Pipe pipe;
    int rounds = 0;
    std::function<void()> again = [&] {
        ++rounds;
        loop.After(0, again);
    };
    loop.After(0, again);
    bool read = false;
    loop.Watch(pipe.read, EPOLLIN, [&](std::uint32_t) { read = true; });
    ASSERT_EQ(write(pipe.write, "x", 1), 1);
    EXPECT_TRUE(RunUntil(loop, [&] { return read; }));
    EXPECT_LT(rounds, 5);
}

TEST(Loop, SignalsArriveAsCallbacksAndTheMaskIsGivenBack) {
    sigset_t before;
    sigprocmask(SIG_BLOCK, nullptr, &before);
    ASSERT_EQ(sigismember(&before, SIGUSR1), 0);
    {
        Loop loop;
        std::vector<int> signals;
        pid_t from = 0;
        loop.OnSignal(SIGUSR1, [&](const signalfd_siginfo& info) {
            signals.push_back(static_cast<int>(info.ssi_signo));
            from = static_cast<pid_t>(info.ssi_pid);
        });
        const Loop::Id term =
            loop.OnSignal(SIGTERM, [&](const signalfd_siginfo&) { signals.push_back(SIGTERM); });
        loop.After(10, [&] { kill(getpid(), SIGUSR1); });
        loop.After(20, [&] {
            loop.Cancel(term);
            kill(getpid(), SIGTERM); // still blocked: read and dropped, never ending us
        });
        loop.After(40, [&] { kill(getpid(), SIGUSR1); });
        EXPECT_TRUE(RunUntil(loop, [&] { return signals.size() >= 2; }));
        loop.RunOnce(50);
        EXPECT_EQ(signals, (std::vector<int>{SIGUSR1, SIGUSR1}));
        EXPECT_EQ(from, getpid());
        kill(getpid(), SIGUSR1); // pending when the loop ends: taken, not delivered
    }
    sigset_t after;
    sigprocmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0);
    EXPECT_EQ(sigismember(&after, SIGTERM), 0);
}

TEST(Loop, WaitingCostsNoProcessorTime) {
    Loop loop;
    Pipe pipe;
    loop.Watch(pipe.read, EPOLLIN, [](std::uint32_t) {});
    loop.OnSignal(SIGUSR2, [](const signalfd_siginfo&) {});
    // The start taken before the timer is armed, which fires 400 ms after that.
    const Millis cpu = CpuMillis(), start = BootMillis();
    loop.After(10000, [] {}); // a timer far off is armed, not polled
    loop.After(400, [&] { loop.Quit(); });
    loop.Run();
    const Millis waited = BootMillis() - start, used = CpuMillis() - cpu;
    EXPECT_GE(waited, 400);
    // A loop that polled would use most of the 400 ms; a sleeping one a few.
    EXPECT_LT(used, 40) << used << " ms of processor time in " << waited << " ms";
}

// The kept grant.

namespace {

const std::string kBoot = "0f0e0d0c-0b0a-4908-8706-050403020100";
const std::string kOtherBoot = "11111111-2222-4333-8444-555555555555";

class GrantStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = support::MakeTempDir("tavlo-grant");
        ASSERT_FALSE(name.empty());
        m_dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string File() const { return m_dir + "/grant"; }
    // The file's text as the service writes it.
    static std::string Text(const std::string& boot, Millis start, Millis length) {
        return "tavlo-station grant 1\nboot " + boot + "\nstart " + std::to_string(start) +
               "\nlength " + std::to_string(length) + "\nend\n";
    }
    void Write(const std::string& text, mode_t mode = 0600) {
        ASSERT_TRUE(support::WriteFile(File(), text));
        chmod(File().c_str(), mode);
    }

    std::string m_dir;
};

} // namespace

TEST_F(GrantStoreTest, AKeptGrantRunsOnAcrossARestartAndNeverGrows) {
    GrantStore store(m_dir, kBoot);
    std::string why;
    EXPECT_EQ(store.Left(5000, &why), 0);
    EXPECT_EQ(why, ""); // nothing kept is no problem

    ASSERT_TRUE(store.Keep(10000, 600000, &why)) << why;
    EXPECT_FALSE(std::filesystem::exists(File() + ".new"));
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The restarted service's store reads what the old one kept.
    GrantStore again(m_dir, kBoot);
    EXPECT_EQ(again.Left(10000, &why), 600000);
    EXPECT_EQ(again.Left(70000, &why), 540000);
    EXPECT_EQ(again.Left(609999, &why), 1);
    EXPECT_EQ(again.Left(610000, &why), 0);
    EXPECT_EQ(why, "a megőrzött idő lejárt");

    // A new grant replaces the old one; a shorter one is shorter.
    ASSERT_TRUE(store.Keep(20000, 60000, &why));
    EXPECT_EQ(again.Left(30000, &why), 50000);
    ASSERT_TRUE(store.Forget(&why)) << why;
    EXPECT_EQ(again.Left(30000, &why), 0);
    EXPECT_EQ(why, "");
    EXPECT_TRUE(store.Forget(&why)); // forgetting nothing is fine

    // Another boot: the server gives the time back, not the file.
    ASSERT_TRUE(store.Keep(10000, 600000, &why));
    GrantStore rebooted(m_dir, kOtherBoot);
    EXPECT_EQ(rebooted.Left(20000, &why), 0);
    EXPECT_EQ(why, "egy korábbi rendszerindítás ideje");
    GrantStore unknownBoot(m_dir, "");
    EXPECT_EQ(unknownBoot.Left(20000, &why), 0);
    EXPECT_FALSE(unknownBoot.Keep(20000, 1000, &why));
}

TEST_F(GrantStoreTest, AFileThatCannotBeTrustedMeansNoTime) {
    const std::string whole = Text(kBoot, 1000, 600000);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"garbage", "\x7f"
                    "ELF\x02\x01\x01\0\0\0"},
        {"no last line", Text(kBoot, 1000, 600000).substr(0, whole.size() - 4)},
        {"last line without its end", whole.substr(0, whole.size() - 1)},
        {"another format",
         "tavlo-station grant 2\nboot " + kBoot + "\nstart 1000\nlength 600000\nend\n"},
        {"a line too many", whole + "length 9000000\n"},
        {"a negative start", Text(kBoot, 1000, 600000).replace(whole.find("1000"), 4, "-1000")},
        {"a start still to come", Text(kBoot, 50000, 600000)},
        {"longer than any grant", Text(kBoot, 1000, kLongestGrant + 1)},
        {"a number too large",
         Text(kBoot, 1000, 600000).replace(whole.find("600000"), 6, "99999999999999999999")},
        {"spaces in a number",
         Text(kBoot, 1000, 600000).replace(whole.find("600000"), 6, " 600000")},
        {"CR LF line ends",
         "tavlo-station grant 1\r\nboot " + kBoot + "\r\nstart 1000\r\nlength 600000\r\nend\r\n"},
        {"too long", whole + std::string(100000, '\n')},
    };
    GrantStore store(m_dir, kBoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.text);
        std::string why;
        EXPECT_EQ(store.Left(20000, &why), 0);
        EXPECT_NE(why, "");
    }
    // Every cut of a whole file, as a crash in the middle of writing it
    // in place would leave it.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        Write(whole.substr(0, cut));
        std::string why;
        EXPECT_EQ(store.Left(20000, &why), 0) << "cut at " << cut;
    }
    Write(whole);
    std::string why;
    EXPECT_EQ(store.Left(20000, &why), 581000) << why;
}

TEST_F(GrantStoreTest, ACrashWhileKeepingLeavesTheOldGrantAndAHalfFileIsNoGrant) {
    GrantStore store(m_dir, kBoot);
    std::string why;
    ASSERT_TRUE(store.Keep(1000, 600000, &why));
    // The service died while writing the next one: its new file is half
    // written and never took the old one's place.
    const std::string next = Text(kBoot, 30000, 1200000);
    ASSERT_TRUE(support::WriteFile(File() + ".new", next.substr(0, 30)));
    EXPECT_EQ(store.Left(40000, &why), 561000);
    // The next keep is not disturbed by the leftover, nor by a link in its place.
    std::filesystem::remove(File() + ".new");
    std::filesystem::create_symlink("/etc/passwd", File() + ".new");
    ASSERT_TRUE(store.Keep(30000, 1200000, &why)) << why;
    EXPECT_EQ(store.Left(40000, &why), 1190000);
    EXPECT_NE(support::ReadFile("/etc/passwd").find("root"), std::string::npos);

    // Without a state directory the grant cannot be kept, and that is said.
    GrantStore nowhere(m_dir + "/missing", kBoot);
    EXPECT_FALSE(nowhere.Keep(1000, 1000, &why));
    EXPECT_NE(why.find(m_dir + "/missing/grant.new"), std::string::npos) << why;
    EXPECT_EQ(nowhere.Left(2000, &why), 0);
}

TEST_F(GrantStoreTest, OnlyThePlainFileOfTheServiceItselfCounts) {
    GrantStore store(m_dir, kBoot);
    const std::string whole = Text(kBoot, 1000, 600000);
    std::string why;

    Write(whole, 0620);
    EXPECT_EQ(store.Left(2000, &why), 0) << "writable by its group";
    Write(whole, 0606);
    EXPECT_EQ(store.Left(2000, &why), 0) << "writable by anyone";
    EXPECT_EQ(why, "nem a szolgáltatás saját fájlja: " + File());
    Write(whole, 0644);
    EXPECT_EQ(store.Left(2000, &why), 599000) << "readable by others is fine: " << why;

    if (geteuid() == 0) {
        ASSERT_EQ(chown(File().c_str(), 65534, 65534), 0);
        EXPECT_EQ(store.Left(2000, &why), 0) << "another user's file";
    }

    std::filesystem::remove(File());
    ASSERT_TRUE(support::WriteFile(m_dir + "/elsewhere", whole));
    std::filesystem::create_symlink(m_dir + "/elsewhere", File());
    EXPECT_EQ(store.Left(2000, &why), 0) << "a link";

    std::filesystem::remove(File());
    std::filesystem::create_directory(File());
    EXPECT_EQ(store.Left(2000, &why), 0) << "a folder";
    EXPECT_EQ(why, "nem közönséges fájl: " + File());
    std::filesystem::remove(File());

    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    EXPECT_EQ(store.Left(2000, &why), 0) << "a FIFO is never waited on";
}

TEST(Clock, BootTimeAndBootId) {
    const Millis a = BootMillis();
    usleep(20000);
    EXPECT_GE(BootMillis() - a, 20);
    const std::string id = BootId();
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(BootId(), id);
    EXPECT_EQ(BootId("/nonexistent"), "");
    EXPECT_EQ(BootId("/etc/hostname"), ""); // not an id
}
