// Reliability of the hand-out: the database file misbehaving underneath a
// running server (locked by another process, read-only, its table dropped,
// deleted), and answers to the minutes dialog that no attendant should type.
// Whatever the file does, every hand-out sets the times and tells the
// machine; the row is written whenever the file allows it, and the status
// line says so when it does not.
#include "frame_fixture.h"

#include "db.h"
#include "process.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

using support::Exec;
using support::Scalar;
using testing_support::LoopbackClient;
using testing_support::ReadFile;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

// Makes a file unwritable even for root (the immutable attribute), or, for
// another user, takes its write permission. Returns "" or why it could not.
std::string SetReadOnly(const std::string& file, bool on) {
    if (::geteuid() != 0)
        return ::chmod(file.c_str(), on ? 0444 : 0644) == 0 ? "" : "chmod failed";
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return "cannot open the file";
    int flags = 0;
    std::string why;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        why = "the file system has no file attributes";
    } else {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            why = "cannot set the immutable attribute (no CAP_LINUX_IMMUTABLE)";
    }
    ::close(fd);
    return why;
}

// Another process holding the database locked for a while.
class LockingProcess {
public:
    LockingProcess(const std::string& file, int ms)
        : m_child({TAVLO_HELPER_PATH, "lock", file, std::to_string(ms)}) {}
    // Waits for the helper's line "locked".
    bool locked() {
        std::string line;
        return m_child.readLine(&line, 10000) && line == "locked";
    }
    // Waits for the helper to release its lock and end; true if it did so cleanly.
    bool finish() { return m_child.wait(10000) == 0; }

private:
    support::Child m_child;
};

wxString Clock(int seconds) {
    return wxString::Format("%02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
}

} // namespace

class ReliabilityHandOutTest : public FrameTest {
protected:
    void TearDown() override {
        FrameTest::TearDown();
        // Whatever happened, leave a file that the working directory's
        // removal can delete.
        if (::access(Db().c_str(), F_OK) == 0)
            SetReadOnly(Db(), false);
    }
    std::string Db() const { return m_dir.path() + "/tavlosettings.db"; }
    std::string Rows() const { return Scalar(Db(), "select count(*) from log"); }
    void CreateDb() const {
        std::remove(Db().c_str());
        ASSERT_EQ(Exec(Db(), ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql")), "");
    }

    // Opens the window and connects machine 3, the target of the hand-outs.
    void Start() {
        Open();
        m_client = std::make_unique<LoopbackClient>("127.0.0.3");
        ASSERT_TRUE(WaitFor([&] { return Utf8(Cell(2, 3)) == "Csatlakozva"; }));
        Select(2);
        m_client->frames(1, 10); // nothing yet; settles the connection
    }

    // One hand-out through the window. Whatever the file does, the machine
    // hears of it and the list shows the times after the next tick. Returns
    // whether its row reached the file; when it did not, the status line
    // must say why (and end with `expectedError`, when given).
    bool HandOut(int minutes, const char* expectedError = nullptr) {
        const long rowsBefore = std::atol(Rows().c_str());
        m_frame->SetStatusText("-", 0);
        wxTEST_DIALOG(Click(ID_START), ExpectText(wxString::Format("%d", minutes)));
        EXPECT_EQ(m_client->frames(1),
                  std::vector<std::string>{"101" + std::to_string(minutes * 60000)});
        RunEvents(30); // the database's report arrives as a posted event
        Tick();
        EXPECT_EQ(Utf8(Cell(2, 7)), Utf8(Clock(minutes * 60 - 3)));
        const std::string status = Utf8(Status());
        const bool written = std::atol(Rows().c_str()) == rowsBefore + 1;
        if (written) {
            EXPECT_EQ(status, "-") << "a written row needs no report";
        } else {
            EXPECT_EQ(status.rfind("A kiadás nem került a naplóba: ", 0), 0u)
                << "a lost row must be reported: " << status;
        }
        if (expectedError) {
            EXPECT_FALSE(written);
            EXPECT_EQ(status, std::string("A kiadás nem került a naplóba: ") + expectedError + "!");
        }
        ++m_handOuts;
        m_written += written;
        return written;
    }

    void ExpectIntact(const char* name) {
        const std::string check = Scalar(Db(), "pragma integrity_check");
        EXPECT_EQ(check, "ok") << name;
    }

    std::unique_ptr<LoopbackClient> m_client;
    int m_handOuts = 0;
    int m_written = 0;
};

TEST_F(ReliabilityHandOutTest, DatabaseFaultsWhileHandingOut) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    std::vector<std::string> notes;
    const Case cases[] = {
        {"locked by another process for 300 ms (shorter than the busy timeout)",
         [this] {
             LockingProcess holder(Db(), 300);
             ASSERT_TRUE(holder.locked());
             EXPECT_TRUE(HandOut(11)) << "the insert waits the lock out";
             EXPECT_TRUE(holder.finish());
         }},
        {"locked by another process for 2.5 s (longer than the busy timeout)",
         [this] {
             LockingProcess holder(Db(), 2500);
             ASSERT_TRUE(holder.locked());
             HandOut(12, "az adatbázist egy másik program zárolja");
             EXPECT_TRUE(holder.finish());
             EXPECT_TRUE(HandOut(13)) << "written again once the lock is gone";
         }},
        {"table dropped while running",
         [this] {
             EXPECT_TRUE(HandOut(14));
             ASSERT_EQ(Exec(Db(), "drop table log"), "");
             HandOut(15, "az adatbázisban nincs napló (log tábla)");
             ASSERT_EQ(Exec(Db(), ReadFile(TAVLO_SOURCE_DIR "/data/schema.sql")), "");
             EXPECT_TRUE(HandOut(16)) << "written again once the table is back";
         }},
        {"made read-only while running",
         [this, &notes] {
             EXPECT_TRUE(HandOut(17));
             const std::string why = SetReadOnly(Db(), true);
             if (!why.empty()) {
                 notes.push_back("read-only case skipped: " + why);
                 return;
             }
             // The immutable attribute (root) refuses even the descriptor the
             // server already holds; a taken write permission does not.
             EXPECT_EQ(HandOut(18), ::geteuid() != 0);
             EXPECT_EQ(SetReadOnly(Db(), false), "");
             EXPECT_TRUE(HandOut(19)) << "written again once writable";
         }},
        {"read-only from the start",
         [this, &notes] {
             CloseFrame();
             const std::string why = SetReadOnly(Db(), true);
             if (!why.empty()) {
                 notes.push_back("read-only case skipped: " + why);
                 return;
             }
             Start();
             HandOut(20, "az adatbázis csak olvasható");
             EXPECT_EQ(SetReadOnly(Db(), false), "");
             // The server keeps the connection it opened; a restart writes.
             HandOut(21);
             CloseFrame();
             Start();
             EXPECT_TRUE(HandOut(22));
         }},
        {"file deleted while running",
         [this] {
             EXPECT_TRUE(HandOut(23));
             ASSERT_EQ(std::remove(Db().c_str()), 0);
             HandOut(24, "az adatbázisfájlt törölték vagy áthelyezték");
             HandOut(25, "az adatbázisfájlt törölték vagy áthelyezték");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateDb();
        Start();
        const int before = m_handOuts, writtenBefore = m_written;
        c.run();
        CloseFrame();
        if (::access(Db().c_str(), F_OK) == 0)
            ExpectIntact(c.name);
        std::printf("db fault: %s: %d hand-outs, %d rows written, times set and message sent "
                    "for all\n",
                    c.name, m_handOuts - before, m_written - writtenBefore);
    }
    if (notes.empty())
        notes.push_back(::geteuid() == 0 ? "read-only made with the immutable file attribute (root)"
                                         : "read-only made with chmod 0444");
    for (const std::string& note : notes)
        std::printf("db fault: %s\n", note.c_str());
}

// Answers that are not plain numbers: the minutes are read like strtol reads
// them (decimal, leading white space, an optional sign, digits up to the
// first other character), and only the digits 0 to 9 count as digits.
TEST_F(ReliabilityHandOutTest, OddMinutesAnswers) {
    CreateDb();
    Start();
    const struct {
        wxString answer;
        const char* message;
    } cases[] = {
        {"0x10", "1010"},
        {"1e3", "10160000"},
        {"35791.9", "1012147460000"},
        {"-+5", "1010"},
        {Txt("\u22125"), "1010"},      // a minus sign that is not ASCII
        {Txt("\u0663\u0660"), "1010"}, // Arabic-Indic 30
        {Txt("\uFF13\uFF10"), "1010"}, // fullwidth 30
        {Txt("\u00A05"), "1010"},      // no-break space is not white space here
        {" \t 8 perc", "101480000"},
        {wxString(std::string(1000, '0') + "7"), "101420000"},
        {wxString("5\0"
                  "9",
                  3),
         "101300000"}, // a NUL ends the number
    };
    int rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.answer).substr(0, 20));
        wxTEST_DIALOG(Click(ID_START), ExpectText(c.answer));
        EXPECT_EQ(m_client->frames(1), std::vector<std::string>{c.message});
        ++rows;
        EXPECT_EQ(Rows(), std::to_string(rows));
        Tick();
        m_client->frames(1, 5); // a grant of 0 minutes times out at once
    }
    std::printf("minutes answers: %zu odd answers, each read as whole minutes, sent and logged\n",
                std::size(cases));
}
