// The accounting tick and the attendant's commands, as the attendant uses
// them: a real window, loopback client machines, a real database file and
// dialogs answered through wxTEST_DIALOG. Ticks are posted by the tests.
#include "frame_fixture.h"
#include "process.h"

#include <sqlite3.h>

#include <array>
#include <map>
#include <atomic>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <locale.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::LoopbackClient;
using testing_support::ReadFile;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

long Now() {
    return static_cast<long>(NowSeconds());
}

// Seconds of a list cell's "HH:MM:SS".
int Seconds(const std::string& hhmmss) {
    int h = 0, m = 0, s = 0;
    return std::sscanf(hhmmss.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

} // namespace

class CommandTest : public FrameTest {
protected:
    std::vector<LogRow> Log() const { return support::ReadLog(Db()); }

    std::unique_ptr<LoopbackClient>
    Connect(int slot, LoopbackClient::Receive receive = LoopbackClient::Receive::Normal) {
        auto client =
            std::make_unique<LoopbackClient>("127.0.0." + std::to_string(slot + 1), receive);
        EXPECT_TRUE(WaitFor([&] { return Utf8(Cell(slot, 3)) == "Csatlakozva"; }));
        return client;
    }

    // A hand-out of `answer` to the selected row.
    void HandOut(const wxString& answer) { wxTEST_DIALOG(Click(ID_START), ExpectText(answer)); }

    std::string Remaining(int row) const { return Utf8(Cell(row, 7)); }
    std::string Used(int row) const { return Utf8(Cell(row, 6)); }
};

TEST_F(CommandTest, OneMinuteCountsDownAndTimesOutInTheTwentiethTick) {
    Open();
    auto client = Connect(2);
    Select(2);
    const long before = Now();
    HandOut("1");
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"10160000"});
    // The commands leave the redraw to the next tick.
    EXPECT_EQ(Utf8(Cell(2, 1)), "Inaktív");

    for (int tick = 1; tick <= 19; ++tick) {
        Tick();
        const int remaining = 60 - 3 * tick;
        EXPECT_EQ(Remaining(2), Utf8(wxString::Format("00:00:%02d", remaining))) << tick;
        EXPECT_EQ(Used(2), Utf8(wxString::Format("00:%02d:%02d", 3 * tick / 60, 3 * tick % 60)));
        EXPECT_EQ(Utf8(Cell(2, 1)), "Aktív");
    }
    EXPECT_FALSE(client->waitBytes(1, 50)) << "nothing is sent while the time runs";
    Tick(); // the twentieth
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"});
    EXPECT_EQ(Row(2), "2|Inaktív|Velmora OS 4.2|Csatlakozva|--:--:--|--:--:--|--:--:--|--:--:--");
    // From then on it hears "199" on every tick.
    Tick(2);
    EXPECT_EQ(client->frames(2), (std::vector<std::string>{"199", "199"}));

    const std::vector<LogRow> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, CodeNum(2));
    EXPECT_GE(log[0].start, before);
    EXPECT_LE(log[0].start, Now());
    EXPECT_EQ(log[0].end - log[0].start, 60);
    EXPECT_EQ(log[0].granted, 60);
}

TEST_F(CommandTest, EveryConnectedSlotWithoutTimeHears199OnEveryTick) {
    Open();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int slot = 0; slot < 8; ++slot)
        clients.push_back(Connect(slot));
    Tick(3);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(clients[slot]->frames(3), (std::vector<std::string>{"199", "199", "199"}))
            << "slot " << slot;
}

TEST_F(CommandTest, ADisconnectedSlotCountsOnAndTimesOutWhenItReturns) {
    Open();
    auto client = Connect(1);
    Select(1);
    HandOut("1");
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"10160000"});
    Tick(5);
    client->close();
    EXPECT_TRUE(WaitFor([&] { return Utf8(Cell(1, 3)) == "Leválasztva"; }));
    EXPECT_EQ(Remaining(1), "00:00:45");

    Tick(15);
    // Run out: used is the whole grant, start and end stay, nothing sent.
    EXPECT_EQ(Utf8(Cell(1, 1)), "Inaktív");
    EXPECT_EQ(Used(1), "00:01:00");
    EXPECT_EQ(Remaining(1), "--:--:--");
    EXPECT_NE(Utf8(Cell(1, 4)), "--:--:--");
    EXPECT_NE(Utf8(Cell(1, 5)), "--:--:--");
    Tick(3);
    EXPECT_EQ(Used(1), "00:01:00");

    auto again = Connect(1);
    EXPECT_EQ(Used(1), "00:01:00") << "a connection leaves the times alone";
    Tick();
    EXPECT_EQ(again->frames(1), std::vector<std::string>{"199"});
    EXPECT_EQ(Row(1), "1|Inaktív|Velmora OS 4.2|Csatlakozva|--:--:--|--:--:--|--:--:--|--:--:--");
}

TEST_F(CommandTest, AnswersReadAsWholeMinutes) {
    Open();
    auto client = Connect(0);
    const struct {
        const char* answer;
        bool cancel;
        long minutes;
        const char* message;
    } cases[] = {
        {"30", false, 30, "1011800000"},   {"", false, 0, "1010"},
        {nullptr, true, 0, "1010"},        {"abc", false, 0, "1010"},
        {"12abc", false, 12, "101720000"}, {" 7", false, 7, "101420000"},
        {"-5", false, -5, "101-300000"},   {"5", false, 5, "101300000"},
    };
    size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "(cancel)");
        const long before = Now();
        if (c.cancel) {
            wxTEST_DIALOG(Click(ID_START), ExpectText::Cancel());
        } else {
            HandOut(Txt(c.answer));
        }
        const long after = Now();
        EXPECT_EQ(client->frames(1), std::vector<std::string>{c.message});
        const std::vector<LogRow> log = Log();
        ASSERT_EQ(log.size(), ++rows);
        const LogRow& row = log.back();
        EXPECT_EQ(row.code, CodeNum(0));
        EXPECT_TRUE(row.start >= before && row.start <= after);
        EXPECT_EQ(row.end, row.start + c.minutes * 60);
        EXPECT_EQ(row.granted, c.minutes * 60);

        Tick();
        if (c.minutes > 0) {
            EXPECT_EQ(Utf8(Cell(0, 1)), "Aktív");
            EXPECT_FALSE(client->waitBytes(1, 30));
        } else {
            // Nothing to count: the next tick times the machine out.
            EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"});
            EXPECT_EQ(Utf8(Cell(0, 4)), "--:--:--");
        }
    }
}

TEST_F(CommandTest, ANegativeGrantStaysUncountedOnADisconnectedSlot) {
    Open();
    Select(6);
    HandOut("-5");
    Tick(3);
    EXPECT_EQ(Utf8(Cell(6, 1)), "Inaktív");
    EXPECT_EQ(Remaining(6), "--:--:--");
    EXPECT_NE(Utf8(Cell(6, 4)), "--:--:--") << "start kept";
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].granted, -300);
}

TEST_F(CommandTest, DefaultAnswerCaptionAndPrompt) {
    Open();
    auto client = Connect(0);
    ExpectText::Seen seen;
    wxTEST_DIALOG(Click(ID_START), ExpectText("60", &seen));
    EXPECT_EQ(Utf8(seen.title), "Idő beállítása");
    EXPECT_EQ(Utf8(seen.message), "Idő percben (új idő: 60, hozzáadás: +30):");
    EXPECT_EQ(Utf8(seen.value), "60");
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"1013600000"});
    Tick();
    EXPECT_EQ(Remaining(0), "00:59:57");

    const struct {
        int id;
        const char* title;
        const char* prompt;
        const char* code;
    } dialogs[] = {{ID_STOP, "Leállítás", "Leállítása oka:", "102"},
                   {ID_NEWUSER, "Új felhasználó", "Új felhasználónév:", "103"},
                   {ID_SENDMSG, "Üzenetküldés", "Küldendő üzenet:", "104"}};
    for (const auto& d : dialogs) {
        ExpectText::Seen shown;
        wxTEST_DIALOG(Click(d.id), ExpectText(Txt("Kovács Péter"), &shown));
        EXPECT_EQ(Utf8(shown.title), d.title);
        EXPECT_EQ(Utf8(shown.message), d.prompt);
        EXPECT_EQ(Utf8(shown.value), "");
        EXPECT_EQ(client->frames(1),
                  std::vector<std::string>{std::string(d.code) + "Kovács Péter"});
    }
    // None of them touched the running grant.
    Tick();
    EXPECT_EQ(Remaining(0), "00:59:54");
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(CommandTest, ReplacingARunningGrantStartsAfreshAndLogsAgain) {
    Open();
    Select(4);
    HandOut("10");
    Tick(4);
    EXPECT_EQ(Used(4), "00:00:12");
    HandOut("2");
    Tick();
    EXPECT_EQ(Used(4), "00:00:03");
    EXPECT_EQ(Remaining(4), "00:01:57");
    const std::vector<LogRow> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].granted, 600);
    EXPECT_EQ(log[1].granted, 120);
    EXPECT_EQ(log[1].code, CodeNum(4));
}

// "+N" adds N minutes to the time left when the answer is confirmed: one
// "101" with the sum and one row like any hand-out's, so that a restart
// brings the sum back. Without running time it is a hand-out of N; an
// addition past the longest grant, or of negative minutes, is refused.
TEST_F(CommandTest, AnAnswerWithAPlusAddsToTheTimeLeft) {
    Open();
    auto client = Connect(2);
    Select(2);
    HandOut("10");
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101600000"});
    Tick(4);
    // Two more ticks pass while the dialog is open: 600 - 18 = 582 left.
    const long before = Now();
    wxTEST_DIALOG(Click(ID_START), ExpectText("+5", nullptr, [&] { Tick(2); }));
    const long after = Now();
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101882000"});
    std::vector<LogRow> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].code, CodeNum(2));
    EXPECT_TRUE(log[1].start >= before && log[1].start <= after);
    EXPECT_EQ(log[1].granted, 882);
    EXPECT_EQ(log[1].end, log[1].start + 882);
    Tick();
    EXPECT_EQ(Used(2), "00:00:03");
    EXPECT_EQ(Remaining(2), "00:14:39");

    HandOut(" + 30");
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"1012679000"});
    for (const char* refused : {"+-5", "+35791"}) {
        ExpectMessage::Seen seen;
        wxTEST_DIALOG(Click(ID_START), ExpectText(refused), ExpectMessage(&seen));
        EXPECT_EQ(Utf8(seen.message), "Érvénytelen időtartam!") << refused;
        EXPECT_EQ(Utf8(seen.caption), "Tavlo – hiba");
    }
    EXPECT_FALSE(client->waitBytes(1, 30));
    EXPECT_EQ(Log().size(), 3u);

    // A machine without time gets the minutes themselves.
    Select(5);
    HandOut("+5");
    EXPECT_EQ(Log().back().granted, 300);
    EXPECT_EQ(Log().back().code, CodeNum(5));

    // The sum is the machine's grant after a restart, as any hand-out is.
    CloseFrame();
    Open();
    EXPECT_EQ(Utf8(Cell(2, 1)), "Aktív");
    EXPECT_GE(Seconds(Remaining(2)), 2679 - 5);
    EXPECT_LE(Seconds(Remaining(2)), 2679);
}

TEST_F(CommandTest, EveryCommandRefusesWithoutASelectedRow) {
    Open();
    auto client = Connect(0);
    Deselect(0);
    for (int id : {ID_START, ID_STOP, ID_NEWUSER, ID_SENDMSG}) {
        ExpectMessage::Seen seen;
        wxTEST_DIALOG(Click(id), ExpectMessage(&seen));
        EXPECT_EQ(Utf8(seen.message), "Nincs gép kiválasztva!") << id;
        EXPECT_EQ(Utf8(seen.caption), "Tavlo – hiba");
        // Its button speaks Hungarian too (GTK's own label would be "OK").
        EXPECT_EQ(Utf8(seen.okLabel), "Ok");
        EXPECT_TRUE(seen.style & wxICON_INFORMATION);
    }
    EXPECT_FALSE(client->waitBytes(1, 50));
    EXPECT_TRUE(Log().empty());
}

TEST_F(CommandTest, CancelSendsTheCodeAlone) {
    Open();
    auto client = Connect(3);
    Select(3);
    wxString statusWhileOpen;
    wxTEST_DIALOG(Click(ID_STOP), ExpectText::Cancel());
    wxTEST_DIALOG(Click(ID_NEWUSER), ExpectText::Cancel());
    wxTEST_DIALOG(Click(ID_SENDMSG),
                  ExpectText::Cancel(nullptr, [&] { statusWhileOpen = Status(); }));
    EXPECT_EQ(client->frames(3), (std::vector<std::string>{"102", "103", "104"}));
    EXPECT_EQ(Utf8(statusWhileOpen), "Üzenet küldése..");
    EXPECT_EQ(Utf8(Status()), "Üzenet küldése.. kész!");
    EXPECT_TRUE(Log().empty());
}

TEST_F(CommandTest, MessagesToAnUnconnectedSlot) {
    Open();
    Select(5);
    const wxString status = Status();
    // Send message asks nothing at all (an unexpected dialog fails the test).
    Click(ID_SENDMSG);
    EXPECT_EQ(Status(), status);
    // Stop and new user ask, and the text goes nowhere.
    wxTEST_DIALOG(Click(ID_STOP), ExpectText("ok"));
    wxTEST_DIALOG(Click(ID_NEWUSER), ExpectText("ok"));
    // A hand-out still sets the times and logs the row.
    HandOut("3");
    Tick();
    EXPECT_EQ(Remaining(5), "00:02:57");
    EXPECT_EQ(Utf8(Cell(5, 3)), "Leválasztva");
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].code, CodeNum(5));
}

TEST_F(CommandTest, TimeRunsWhileADialogIsOpenAndTheTargetIsReadAfterIt) {
    Open();
    auto first = Connect(1);
    auto second = Connect(4);
    Select(1);
    HandOut("1");
    EXPECT_EQ(first->frames(1), std::vector<std::string>{"10160000"});
    // The attendant opens a hand-out on row 1; meanwhile two ticks pass and
    // the selection moves to row 4 before the answer is confirmed.
    wxTEST_DIALOG(Click(ID_START), ExpectText("2", nullptr, [&] {
                      Tick(2);
                      EXPECT_EQ(Remaining(1), "00:00:54");
                      EXPECT_EQ(second->frames(2), (std::vector<std::string>{"199", "199"}));
                      Select(4);
                  }));
    EXPECT_EQ(second->frames(1), std::vector<std::string>{"101120000"});
    EXPECT_FALSE(first->waitBytes(1, 30));
    Tick();
    EXPECT_EQ(Remaining(1), "00:00:51");
    EXPECT_EQ(Remaining(4), "00:01:57");
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].code, CodeNum(4));
}

TEST_F(CommandTest, AnswersBeyondThe32BitRangeAreRefused) {
    Open();
    auto client = Connect(0);
    const long maxMinutes = INT32_MAX / 60000; // 35791: 2 147 460 000 ms
    HandOut(wxString::Format("%ld", maxMinutes));
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"1012147460000"});
    HandOut(wxString::Format("%ld", -maxMinutes));
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101-2147460000"});
    ASSERT_EQ(Log().size(), 2u);
    Tick();
    client->frames(1); // the negative grant times out

    for (const char* answer :
         {"35792", "-35792", "2147483647", "99999999999999999999999", "-99999999999999999999999"}) {
        ExpectMessage::Seen seen;
        wxTEST_DIALOG(Click(ID_START), ExpectText(answer), ExpectMessage(&seen));
        EXPECT_EQ(Utf8(seen.message), "Érvénytelen időtartam!") << answer;
        EXPECT_EQ(Utf8(seen.caption), "Tavlo – hiba");
        EXPECT_EQ(Utf8(seen.okLabel), "Ok");
    }
    // Nothing was set, sent or logged.
    EXPECT_EQ(Log().size(), 2u);
    EXPECT_FALSE(client->waitBytes(1, 30));
    Tick();
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"199"});
    EXPECT_EQ(Utf8(Cell(0, 4)), "--:--:--");
}

TEST_F(CommandTest, ALostRowIsReportedAndTheHandOutStillGoesThrough) {
    // A database without the log table: the row cannot be written.
    std::remove(Db().c_str());
    Open();
    auto client = Connect(2);
    Select(2);
    HandOut("5");
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101300000"});
    EXPECT_EQ(Utf8(Status()),
              "A kiadás nem került a naplóba: az adatbázisban nincs napló (log tábla)!");
    Tick();
    EXPECT_EQ(Remaining(2), "00:04:57");
}

TEST_F(CommandTest, AnotherProgramsLockIsWaitedOutOrReported) {
    Open();
    Select(0);
    for (int holdMs : {300, 2500}) {
        SCOPED_TRACE(holdMs);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(Db().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
        });
        m_frame->SetStatusText("-", 0);
        HandOut("1");
        holder.join();
        sqlite3_close(other);
        RunEvents(50);
        if (holdMs < 1000) {
            EXPECT_EQ(Log().size(), 1u) << "the insert waited for the lock";
            EXPECT_EQ(Utf8(Status()), "-");
        } else {
            EXPECT_EQ(Log().size(), 1u) << "the row was lost";
            EXPECT_EQ(Utf8(Status()),
                      "A kiadás nem került a naplóba: az adatbázist egy másik program zárolja!");
        }
    }
}

TEST_F(CommandTest, TheRealTimerTicksEveryThreeSeconds) {
    m_ticks.allowRealTicks = true;
    Open();
    auto client = Connect(7);
    EXPECT_EQ(client->frames(1, 4000), std::vector<std::string>{"199"});
    EXPECT_EQ(client->frames(1, 4000), std::vector<std::string>{"199"});
    EXPECT_GE(m_ticks.realTicks, 2);
}

TEST_F(CommandTest, TheRowIsWrittenBeforeTheStartMessageLeaves) {
    Open();
    auto client = Connect(4);
    Select(4);
    // Another program holds the write lock for a while; the hand-out waits
    // for it inside the insert. Until the row is in, nothing may have left.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<long> arrivedBeforeRow{-2};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        char byte;
        arrivedBeforeRow = static_cast<long>(recv(client->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT));
        sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    });
    HandOut("2");
    holder.join();
    sqlite3_close(other);
    EXPECT_EQ(arrivedBeforeRow, -1) << "\"101\" left before its row was written";
    EXPECT_EQ(client->frames(1), std::vector<std::string>{"101120000"});
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(CommandTest, EveryHandOutWithoutADatabaseSaysItsRowIsLost) {
    // A directory where the database file should be: it cannot be opened.
    std::remove(Db().c_str());
    ASSERT_EQ(mkdir(Db().c_str(), 0755), 0);
    Open();
    auto client = Connect(1);
    Select(1);
    const std::string lost = "A kiadás nem került a naplóba: az adatbázis nincs megnyitva!";
    support::StderrCapture err;
    for (const char* answer : {"1", "2"}) {
        m_frame->SetStatusText("-", 0);
        HandOut(answer);
        EXPECT_TRUE(WaitFor([&] { return Utf8(Status()) == lost; })) << answer;
    }
    EXPECT_EQ(err.Count(lost + "\n"), 2u);
    EXPECT_EQ(client->frames(2), (std::vector<std::string>{"10160000", "101120000"}));
}

// Not in the sanitizer build: its allocator keeps freed memory in
// quarantine, so the process's memory says nothing of the queues there.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(CommandTest, AReleasedOrReplacedConnectionGivesItsQueueBack) {
    Open();
    // The process's own memory once freed heap has been handed back.
    auto anonKiB = [] {
        malloc_trim(0);
        const std::string status = ReadFile("/proc/self/status");
        const size_t at = status.find("RssAnon:");
        return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 8);
    };
    const wxString text = Txt("104") + wxString('q', 64 * 1024);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "released");
        auto stalled = Connect(5, LoopbackClient::Receive::SmallBuffer);
        const long before = anonKiB();
        // Released past the queue's bound, or a few megabytes queued and the
        // machine connecting anew.
        const int frames = replace ? 120 : 500;
        for (int i = 0; i < frames && Utf8(Cell(5, 3)) == "Csatlakozva"; ++i)
            m_frame->Send(5, text);
        if (replace) {
            EXPECT_GT(anonKiB() - before, 2 * 1024) << "the queue holds megabytes";
            auto again = Connect(5);
            RunEvents(50);
        } else {
            EXPECT_EQ(Utf8(Status()), "Egy kliens nem fogadja az üzeneteket, kapcsolata bontva!");
        }
        EXPECT_LT(anonKiB() - before, 2 * 1024);
    }
}
#endif

// A client program greets the server with one of its bytes when it starts;
// the first greeting of a connection is answered with the slot's running
// time, as a hand-out would tell it, and nothing else changes.
TEST_F(CommandTest, TheFirstGreetingOfAConnectionIsAnsweredWithTheRunningTime) {
    Open();
    Select(2);
    HandOut("10");
    Tick(2); // 594 s left
    Select(5);
    HandOut("10");
    HandOut("0"); // ended: slot 5 has no time

    struct Step {
        const char* what;
        int slot;
        bool reconnect; // a new connection for the slot first
        std::string bytes;
        std::vector<std::string> heard;
    };
    const std::vector<Step> steps = {
        {"greeting with time", 2, true, "\xBE", {"101594000"}},
        {"a second greeting on the same connection", 2, false, "\xCE", {}},
        {"the same byte again", 2, false, "\xBE\xBE", {}},
        {"a greeting on a new connection", 2, true, "\xDE", {"101594000"}},
        {"other bytes, then a greeting in the same batch",
         2,
         true,
         "A\x01\xCE"
         "B",
         {"101594000"}},
        {"other bytes only", 2, true, "AB", {}},
        {"greeting without time", 4, true, "\xBE", {}},
        {"greeting of a slot whose time was ended", 5, true, "\xBE", {}},
    };
    std::map<int, std::unique_ptr<LoopbackClient>> clients;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.reconnect) {
            clients[step.slot].reset();
            clients[step.slot] = Connect(step.slot);
        }
        m_frame->SetStatusText("-", 0);
        clients[step.slot]->send(step.bytes);
        const char* status = IsKnownClientByte(static_cast<unsigned char>(step.bytes.back()))
                                 ? "Új kapcsolódási kérés érkezett.."
                                 : "Ismeretlen üzenet érkezett a klienstől!";
        EXPECT_TRUE(WaitFor([&] { return Utf8(Status()) == status; }, 3000)) << Utf8(Status());
        if (step.heard.empty())
            EXPECT_FALSE(clients[step.slot]->waitBytes(1, 100));
        else
            EXPECT_EQ(clients[step.slot]->frames(step.heard.size()), step.heard);
    }
    // A slot without time hears "199" with the next tick, as before; the
    // running one hears nothing. No row was written by a greeting.
    Tick();
    EXPECT_EQ(clients[4]->frames(1), std::vector<std::string>{"199"});
    EXPECT_EQ(clients[5]->frames(1), std::vector<std::string>{"199"});
    EXPECT_FALSE(clients[2]->waitBytes(1, 100));
    EXPECT_EQ(Log().size(), 3u);
    EXPECT_EQ(Remaining(2), "00:09:51");
}

// Numbers and times are read and written the C library's way whatever the
// PC is set to: the window never changes the C locale. Run once more on a PC
// set to Hungarian (LANG=hu_HU.UTF-8, whose decimal mark is a comma), where
// that locale must then really be there, or the check would prove nothing.
TEST_F(CommandTest, TheCLocaleStaysWhateverThePcIsSetTo) {
    const char* lang = std::getenv("LANG");
    if (lang && std::string(lang) == "hu_HU.UTF-8") {
        const locale_t hungarian = newlocale(LC_ALL_MASK, "hu_HU.UTF-8", nullptr);
        ASSERT_NE(hungarian, nullptr) << "the Hungarian locale of this run is missing";
        EXPECT_EQ(strtod_l("1,5", nullptr, hungarian), 1.5);
        freelocale(hungarian);
    }
    Open();
    Select(2);
    HandOut("1");
    Tick();
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    char* end = nullptr;
    EXPECT_EQ(std::strtod("1,5", &end), 1.0);
    EXPECT_STREQ(end, ",5");
    EXPECT_EQ(Remaining(2), "00:00:57");
}
