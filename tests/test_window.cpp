// The main window as the attendant first sees it: layout, list, selection,
// resizing and closing.
#include "frame_fixture.h"
#include "translations.h"
#include "timezone.h"
#include "version.h"

#include <wx/log.h>
#include <wx/translation.h>

#include <arpa/inet.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

using support::Utf16;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {
const char* const kEmptyRow =
    "|Inaktív|Velmora OS 4.2|Leválasztva|--:--:--|--:--:--|--:--:--|--:--:--";
}

TEST_F(FrameTest, StartUpState) {
    MirolFrame* frame = Open();
    EXPECT_EQ(Utf8(frame->GetTitle()), "Tavlo - Szerver " TAVLO_VERSION);
    EXPECT_EQ(frame->GetSize(), wxSize(640, 480));
    EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);
    EXPECT_EQ(frame->GetBackgroundColour(), frame->FindWindow(ID_START)->GetBackgroundColour());

    const struct {
        int id;
        const char* label;
        bool enabled;
    } buttons[] = {{ID_START, "Kiadás / &Indítás", true},
                   {ID_STOP, "&Megállítás", false},
                   {ID_NEWUSER, "Új &felhasználó", true},
                   {ID_SENDMSG, "Ü&zenet küldése", true},
                   {ID_QUIT, "&Kilépés", true}};
    for (const auto& b : buttons) {
        wxWindow* button = frame->FindWindow(b.id);
        ASSERT_NE(button, nullptr) << b.label;
        EXPECT_EQ(Utf8(button->GetLabel()), b.label);
        EXPECT_EQ(button->IsEnabled(), b.enabled) << b.label;
    }

    wxListCtrl* list = List();
    EXPECT_TRUE(list->HasFlag(wxLC_REPORT) && list->HasFlag(wxLC_SINGLE_SEL));
    ASSERT_EQ(list->GetColumnCount(), 8);
    const char* headings[] = {"ID",     "Státusz", "Kliens típus", "Csatlakozva",
                              "Kezdet", "Vége",    "Használt",     "Hátralévő"};
    for (int col = 0; col < 8; ++col) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        list->GetColumn(col, item);
        EXPECT_EQ(Utf8(item.GetText()), headings[col]);
        EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_CENTRE);
    }
    ASSERT_EQ(list->GetItemCount(), 8);
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(Row(row), std::to_string(row) + kEmptyRow);
    // Row 0 is the target of the commands without any click.
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_EQ(list->GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);

    // The list group's caption shows a single ampersand.
    bool captionFound = false;
    for (wxWindow* child : frame->GetChildren()) {
        if (child->IsKindOf(wxCLASSINFO(wxStaticBox)) &&
            Utf8(static_cast<wxControl*>(child)->GetLabelText()) ==
                "Kliensek állapota & felhasználási idők")
            captionFound = true;
    }
    EXPECT_TRUE(captionFound);
}

TEST_F(FrameTest, PortTakenIsReportedAndTheWindowStillWorks) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7000);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    Open();
    EXPECT_EQ(Utf8(Status()), "A szerver nem tudta felépíteni a kapcsolatot!");
    Tick();
    EXPECT_EQ(List()->GetItemCount(), 8);
    ::close(fd);
}

TEST(SlotRowTexts, StatesOfASlot) {
    const support::ScopedTimeZone utc("UTC0");
    const long long t = 1'781'740'800 + 10 * 3600; // 10:00:00 UTC
    const long long feb2038 = 2'148'595'200 + 10 * 3600;
    const struct {
        UsageTimes times;
        bool connected;
        const char* row;
        bool unrestored = false;
    } cases[] = {
        {{0, 0, 0, 0},
         false,
         "3|Inaktív|Velmora OS 4.2|Leválasztva|--:--:--|--:--:--|--:--:--|--:--:--"},
        {{0, 0, 0, 0},
         true,
         "3|Inaktív|Velmora OS 4.2|Csatlakozva|--:--:--|--:--:--|--:--:--|--:--:--"},
        // Running but not connected: status depends on remaining alone.
        {{t, t + 5400, 0, 5400},
         false,
         "3|Aktív|Velmora OS 4.2|Leválasztva|10:00:00|11:30:00|--:--:--|01:30:00"},
        {{t, t + 1800, 150, 1650},
         true,
         "3|Aktív|Velmora OS 4.2|Csatlakozva|10:00:00|10:30:00|00:02:30|00:27:30"},
        // Run out while disconnected: start, end and used are kept.
        {{t, t + 60, 60, 0},
         false,
         "3|Inaktív|Velmora OS 4.2|Leválasztva|10:00:00|10:01:00|00:01:00|--:--:--"},
        // A negative grant: end before start, nothing counts.
        {{t, t - 300, 0, -300},
         true,
         "3|Inaktív|Velmora OS 4.2|Csatlakozva|10:00:00|09:55:00|--:--:--|--:--:--"},
        {{t, t + 26 * 3600, 0, 26 * 3600},
         true,
         "3|Aktív|Velmora OS 4.2|Csatlakozva|10:00:00|12:00:00|--:--:--|02:00:00"},
        {{feb2038, feb2038 + 300, 60, 240},
         true,
         "3|Aktív|Velmora OS 4.2|Csatlakozva|10:00:00|10:05:00|00:01:00|00:04:00"},
        // A grant lost at start-up is marked until the machine has time.
        {{0, 0, 0, 0},
         true,
         "3|Nem állt vissza|Velmora OS 4.2|Csatlakozva|--:--:--|--:--:--|--:--:--|--:--:--",
         true},
        {{t, t + 60, 0, 60},
         false,
         "3|Aktív|Velmora OS 4.2|Leválasztva|10:00:00|10:01:00|--:--:--|00:01:00",
         true},
    };
    for (const auto& c : cases) {
        std::string row;
        for (const wxString& cell : SlotRowTexts(3, c.times, c.connected, c.unrestored))
            row += (row.empty() ? "" : "|") + Utf8(cell);
        EXPECT_EQ(row, c.row);
    }
}

TEST_F(FrameTest, SelectionIsCarriedOverRebuildsAndKeptAfterDeselection) {
    Open();
    Select(5);
    Tick(); // rebuilds the list
    EXPECT_EQ(List()->GetSelectedItemCount(), 1);
    EXPECT_EQ(List()->GetItemState(5, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);

    Deselect(5);
    EXPECT_EQ(List()->GetSelectedItemCount(), 0);
    Tick();
    EXPECT_EQ(List()->GetItemState(5, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
    EXPECT_EQ(List()->GetSelectedItemCount(), 1);
}

// Each column is as wide as its heading and widest cell need, so nothing is
// cut in the window as it first opens, with a busy room in the list: long
// times, machines connected and not, one whose grant was not restored. The
// rest of the width is spread evenly, so a wider window is still filled.
TEST_F(FrameTest, EveryHeadingAndCellIsWholeAndTheListIsFilled) {
    ASSERT_EQ(support::Exec(Db(), "insert into log values (NULL, " + std::to_string(CodeNum(1)) +
                                      ", 1, 2, 3);"),
              "");
    Open();
    std::vector<std::unique_ptr<testing_support::LoopbackClient>> clients;
    for (int slot = 0; slot < 8; slot += 2) {
        clients.push_back(std::make_unique<testing_support::LoopbackClient>(
            "127.0.0." + std::to_string(slot + 1)));
        Select(slot);
        wxTEST_DIALOG(Click(ID_START), ExpectText("1439"));
    }
    Tick();
    ASSERT_EQ(Utf8(Cell(0, 3)), "Csatlakozva");
    ASSERT_EQ(Utf8(Cell(1, 3)), "Leválasztva");
    ASSERT_EQ(Utf8(Cell(1, 1)), "Nem állt vissza");
    ASSERT_EQ(Utf8(Cell(0, 7)), "23:58:57");

    wxListControl* list = wxStaticCast(List(), wxListControl);
    // The list draws a heading's text with 5 pixels free on either side, a
    // cell's with 4; a text that does not fit is cut short with "…".
    const auto checkWhole = [&](const char* when) {
        SCOPED_TRACE(when);
        int total = 0;
        for (int col = 0; col < 8; ++col) {
            wxListItem heading;
            heading.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(col, heading);
            int need = list->GetTextExtent(heading.GetText()).x + 10;
            for (int row = 0; row < 8; ++row)
                need = std::max(need, list->GetTextExtent(Cell(row, col)).x + 8);
            EXPECT_GE(list->GetColumnWidth(col), need)
                << "column " << col << " (" << Utf8(heading.GetText()) << ")";
            total += list->GetColumnWidth(col);
        }
        EXPECT_EQ(total, list->GetClientSize().x) << "the columns fill the list";
    };
    EXPECT_EQ(m_frame->GetSize(), wxSize(640, 480));
    checkWhole("640 x 480");
    // The ID column needs little; the others take more than an even share.
    EXPECT_LT(list->GetColumnWidth(0), list->GetColumnWidth(2) / 2);
    m_frame->SetSize(1000, 480);
    m_frame->Layout();
    RunEvents(20);
    checkWhole("1000 x 480");
    // Widths measured in one font are not kept for another.
    list->SetFont(list->GetFont().Scaled(1.5f));
    Tick();
    checkWhole("a font half as large again");
    list->SetFont(wxNullFont);
    Tick();
    // A dragged column is back to its fitted width after the next rebuild.
    const int fitted = list->GetColumnWidth(2);
    list->SetColumnWidth(2, 300);
    Tick();
    EXPECT_EQ(list->GetColumnWidth(2), fitted);

    wxSizeEvent skipped;
    list->OnResize(skipped);
    EXPECT_TRUE(skipped.GetSkipped());
}

TEST_F(FrameTest, SizeEventWithoutColumnsChangesNothingAndIsNotSkipped) {
    MirolFrame* frame = Open();
    auto* bare = new wxListControl(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 100),
                                   wxLC_REPORT, wxDefaultValidator, "listCtrl");
    wxSizeEvent size;
    bare->OnResize(size);
    EXPECT_FALSE(size.GetSkipped());
    EXPECT_EQ(bare->GetColumnCount(), 0);
    bare->Destroy();
}

TEST_F(FrameTest, TallerWindowGrowsOnlyTheList) {
    MirolFrame* frame = Open();
    const int listHeight = List()->GetSize().GetHeight();
    const int buttonY = frame->FindWindow(ID_QUIT)->GetPosition().y;
    frame->SetSize(640, 680);
    frame->Layout();
    RunEvents(20);
    EXPECT_EQ(List()->GetSize().GetHeight(), listHeight + 200);
    EXPECT_EQ(frame->FindWindow(ID_QUIT)->GetPosition().y, buttonY + 200);
    // It cannot be made smaller than the layout needs.
    EXPECT_GT(frame->GetMinSize().GetHeight(), 0);
}

TEST_F(FrameTest, ExitButtonClosesWithoutAQuestion) {
    Open();
    Click(ID_QUIT);
    EXPECT_TRUE(WaitFor([&] { return !m_frame; }, 2000));
}

TEST_F(FrameTest, CloseBoxClosesWithoutAQuestion) {
    MirolFrame* frame = Open();
    EXPECT_TRUE(frame->Close(false));
    EXPECT_TRUE(WaitFor([&] { return !m_frame; }, 2000));
}

TEST_F(FrameTest, TicksStopAtShutdown) {
    // A frame destroyed with its timer running must not receive a tick: the
    // process would crash here (and the sanitizer build would say why).
    m_ticks.allowRealTicks = true;
    MirolFrame* frame = Open();
    frame->Destroy();
    RunEvents(3500);
    EXPECT_FALSE(m_frame);
}

// ---------------------------------------------------------------------------
// What the attendant reads: the toolkit's own texts in Hungarian, the address
// list's problems in a message box, and the status line after a send.

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

class AttendantTextTest : public FrameTest {
protected:
    bool Connected(int slot) const { return Utf8(Cell(slot, 3)) == "Csatlakozva"; }
};

TEST_F(AttendantTextTest, AddressListsThatAreNotPlainUtf8OrNotAFile) {
    namespace fs = std::filesystem;
    const std::string unreadable = " sora nem érvényes ";
    const struct {
        const char* name;
        std::function<void()> make;
        // The message box's text ("" for none); for the toolkit's own text,
        // its start (the system's error text follows).
        std::string message;
        bool prefix;
        std::vector<std::pair<const char*, int>> expect;
    } cases[] = {
        {"UTF-16 LE with its mark",
         [&] { m_dir.write("clients.lst", Utf16(u"127.0.0.1\r\n127.0.0.2\r\n", true)); },
         "",
         false,
         {{"127.0.0.2", 1}, {"127.0.0.1", 0}, {"127.0.0.9", -1}}},
        {"UTF-16 BE with its mark",
         [&] { m_dir.write("clients.lst", Utf16(u"# Terem 2 – gépek\n127.0.0.2\n", false)); },
         "",
         false,
         {{"127.0.0.2", 1}}},
        {"UTF-16 with a lone surrogate on line 2",
         [&] { m_dir.write("clients.lst", Utf16(u"127.0.0.1\n\xD800\n127.0.0.3\n", true)); },
         "A(z) 'clients.lst' 2." + unreadable +
             "UTF-16 szöveg, ezért nem azonosít gépet! Mentse a fájlt UTF-8 kódolással.",
         false,
         {{"127.0.0.3", 2}, {"127.0.0.1", 0}}},
        {"a Latin-1 byte on line 2",
         [&] { m_dir.write("clients.lst", "127.0.0.1\n# r\xE9szleg\n127.0.0.3\n"); },
         "A(z) 'clients.lst' 2." + unreadable +
             "UTF-8 szöveg, ezért nem azonosít gépet! Mentse a fájlt UTF-8 kódolással.",
         false,
         {{"127.0.0.3", 2}, {"127.0.0.1", 0}}},
        {"a FIFO",
         [&] { ASSERT_EQ(::mkfifo("clients.lst", 0644), 0); },
         "A(z) 'clients.lst' nem közönséges fájl: a gépek listája üres!",
         false,
         {{"127.0.0.1", -1}}},
        {"a directory",
         [&] { fs::create_directory("clients.lst"); },
         "A(z) 'clients.lst' könyvtár, nem fájl: a gépek listája üres!",
         false,
         {{"127.0.0.1", -1}}},
        {"missing",
         [] {},
         "A(z) 'clients.lst' fájl nincs a szerver munkakönyvtárában: a gépek listája üres! Írja "
         "bele a gépek címét, majd indítsa újra a szervert.",
         false,
         {{"127.0.0.1", -1}}},
    };
    GuiLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("clients.lst");
        c.make();
        if (c.message.empty()) {
            OpenAndFlushLog();
        } else {
            ExpectMessage::Seen seen;
            wxTEST_DIALOG(OpenAndFlushLog(), ExpectMessage(&seen));
            if (c.prefix)
                EXPECT_PRED2(StartsWith, Utf8(seen.message), c.message);
            else
                EXPECT_EQ(Utf8(seen.message), c.message);
            // The caption names the product, not the program's file.
            EXPECT_EQ(Utf8(seen.caption), "Tavlo – hiba");
            EXPECT_EQ(Utf8(seen.okLabel), "Ok");
        }
        // Start-up completes whatever the list was.
        EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
        for (const auto& [address, slot] : c.expect) {
            testing_support::LoopbackClient client(address);
            ASSERT_TRUE(client.connected()) << address;
            if (slot < 0) {
                EXPECT_TRUE(client.waitClosed()) << address << " should be turned away";
            } else {
                EXPECT_TRUE(WaitFor([&] { return Connected(slot); })) << address;
                client.close();
                EXPECT_TRUE(WaitFor([&] { return !Connected(slot); })) << address;
            }
        }
        CloseFrame();
    }
    fs::remove_all("clients.lst");
}

TEST_F(AttendantTextTest, TheMinutesDialogsButtonsAreHungarian) {
    Open();
    ExpectText::Seen seen;
    wxTEST_DIALOG(Click(ID_START), ExpectText("0", &seen));
    // The toolkit's Hungarian catalog writes "Ok".
    EXPECT_EQ(Utf8(seen.okLabel), "Ok");
    EXPECT_EQ(Utf8(seen.cancelLabel), "Mégsem");
    // Numbers and times are still read and written as before.
    EXPECT_EQ(ReadMinutes(Txt("12,5")), 12);
    EXPECT_EQ(Utf8(wxString::Format("%.1f", 2.5)), "2.5");
}

TEST_F(AttendantTextTest, WithoutTheCatalogTheToolkitSpeaksEnglishAndTimeIsHandedOut) {
    const std::string empty = m_dir.path() + "/no-catalogs";
    std::filesystem::create_directory(empty);
    struct Restore {
        ~Restore() { LoadToolkitTranslations(); }
    } restore;
    LoadToolkitTranslations(empty);
    Open();
    EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
    testing_support::LoopbackClient client("127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return Connected(0); }));
    ExpectText::Seen seen;
    wxTEST_DIALOG(Click(ID_START), ExpectText("1", &seen));
    EXPECT_EQ(client.frames(1), std::vector<std::string>{"10160000"});
    Tick();
    EXPECT_EQ(Utf8(Cell(0, 1)), "Aktív");
    EXPECT_EQ(Utf8(seen.okLabel), "OK");
    EXPECT_EQ(Utf8(seen.cancelLabel), "Cancel");
}

// A machine that stopped reading is released by the text message that takes
// its queue past the bound: the release text is what the attendant reads.
TEST_F(AttendantTextTest, AReleaseBySendingATextStaysOnTheStatusLine) {
    Open();
    testing_support::LoopbackClient stalled("127.0.0.1",
                                            testing_support::LoopbackClient::Receive::SmallBuffer);
    ASSERT_TRUE(WaitFor([&] { return Connected(0); }));
    const wxString text(wxUniChar(0x171), 60000); // "űűű…", 120 000 bytes
    int sends = 0;
    while (Connected(0) && sends < 1000) {
        wxTEST_DIALOG(Click(ID_SENDMSG), ExpectText(text));
        ++sends;
        if (Connected(0)) {
            ASSERT_EQ(Utf8(Status()), "Üzenet küldése.. kész!") << sends;
        }
    }
    EXPECT_FALSE(Connected(0));
    EXPECT_GT(sends, 1);
    EXPECT_EQ(Utf8(Status()), "Egy kliens nem fogadja az üzeneteket, kapcsolata bontva!");
    EXPECT_TRUE(stalled.waitClosed());
}
