// The main window as the attendant first sees it: layout, list, selection,
// resizing and closing.
#include "frame_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {
const char* const kEmptyRow =
    "|Inaktív|Velmora OS 4.2|Leválasztva|--:--:--|--:--:--|--:--:--|--:--:--";
}

TEST_F(FrameTest, StartUpState) {
    MirolFrame* frame = Open();
    EXPECT_EQ(Utf8(frame->GetTitle()), "Tavlo - Szerver 0.5.1");
    EXPECT_EQ(frame->GetSize(), wxSize(640, 480));
    EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elinult!");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);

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
    setenv("TZ", "UTC0", 1);
    tzset();
    const int32_t t = 1'781'740'800 + 10 * 3600; // 10:00:00 UTC
    const struct {
        UsageTimes times;
        bool connected;
        const char* row;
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
    };
    for (const auto& c : cases) {
        std::string row;
        for (const wxString& cell : SlotRowTexts(3, c.times, c.connected))
            row += (row.empty() ? "" : "|") + Utf8(cell);
        EXPECT_EQ(row, c.row);
    }
    unsetenv("TZ");
    tzset();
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

TEST_F(FrameTest, ColumnsSpreadOverTheClientWidth) {
    Open();
    wxListControl* list = wxStaticCast(List(), wxListControl);
    const struct { int width, first, last; } cases[] = {{620, 77, 81}, {100, 12, 16}};
    for (const auto& c : cases) {
        // Outer width such that the client area is exactly c.width wide.
        // (A scroll bar may come and go with the size, so settle it.)
        for (int i = 0; i < 5 && list->GetClientSize().x != c.width; ++i)
            list->SetSize(list->GetSize().x + c.width - list->GetClientSize().x, 200);
        ASSERT_EQ(list->GetClientSize().x, c.width);
        wxSizeEvent size(list->GetSize(), list->GetId());
        size.SetEventObject(list);
        list->ProcessWindowEvent(size);
        for (int col = 0; col < 7; ++col)
            EXPECT_EQ(list->GetColumnWidth(col), c.first) << c.width << " col " << col;
        EXPECT_EQ(list->GetColumnWidth(7), c.last) << c.width;
    }
    // A dragged column is back to its share after the next rebuild.
    list->SetColumnWidth(2, 300);
    Tick();
    EXPECT_EQ(list->GetColumnWidth(2), list->GetClientSize().GetWidth() / 8);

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
