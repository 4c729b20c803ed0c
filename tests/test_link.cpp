// The client link on real loopback connections: placing machines in their
// slots, their bytes, the frames they receive and what a slow or vanished
// client may not do to the others.
#include "frame_fixture.h"

#include <wx/app.h>

#include <chrono>

using testing_support::LoopbackClient;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

class LinkTest : public FrameTest {
protected:
    using Receive = LoopbackClient::Receive;
    bool Connected(int row) const { return Utf8(Cell(row, 3)) == "Csatlakozva"; }
    // Connects from `from` and waits until the server has placed the machine
    // in `slot` (or, with slot -1, has closed the connection).
    std::unique_ptr<LoopbackClient> Connect(const std::string& from, int slot,
                                            Receive receive = Receive::Normal) {
        auto client = std::make_unique<LoopbackClient>(from, receive);
        EXPECT_TRUE(client->connected()) << from;
        if (slot >= 0)
            EXPECT_TRUE(WaitFor([&] { return Connected(slot); })) << from << " in slot " << slot;
        else
            EXPECT_TRUE(client->waitClosed()) << from << " should be turned away";
        return client;
    }
};

TEST_F(LinkTest, AddressListDecidesTheSlot) {
    // Line 1 and line 5 hold the same address: the later line wins. Line 2
    // has a trailing blank, line 3 a tab; line 8 is past the eighth line.
    m_dir.write("clients.lst", "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3 \r\n127.0.0.4\t\r\n"
                               "\r\n127.0.0.2\r\n127.0.0.7\r\n127.0.0.8\r\n127.0.0.9\r\n");
    Open();
    auto a = Connect("127.0.0.1", 0);
    auto b = Connect("127.0.0.2", 5);
    EXPECT_FALSE(Connected(1));
    auto c = Connect("127.0.0.3", -1);
    auto d = Connect("127.0.0.4", -1);
    auto e = Connect("127.0.0.9", -1);
    EXPECT_EQ(Utf8(Status()), "Új kliens kapcsolódott");
    for (int row : {1, 2, 3, 4, 6, 7})
        EXPECT_FALSE(Connected(row)) << row;
}

TEST_F(LinkTest, ByteOrderMarkAndCarriageReturnsInTheList) {
    m_dir.write("clients.lst", "\xEF\xBB\xBF"
                               "127.0.0.1\r127.0.0.2\r");
    Open();
    auto a = Connect("127.0.0.1", 0);
    auto b = Connect("127.0.0.2", 1);
}

TEST_F(LinkTest, MissingOrEmptyListTurnsEveryoneAway) {
    for (bool missing : {true, false}) {
        if (missing)
            std::remove("clients.lst");
        else
            m_dir.write("clients.lst", "");
        Open();
        EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
        auto a = Connect("127.0.0.1", -1);
        for (int row = 0; row < 8; ++row)
            EXPECT_FALSE(Connected(row));
        CloseFrame();
    }
}

TEST_F(LinkTest, PlaceReplaceAndLose) {
    MirolFrame* frame = Open();
    auto first = Connect("127.0.0.3", 2);
    EXPECT_EQ(Utf8(Status()), "Új kliens kapcsolódott");
    EXPECT_EQ(Row(2), "2|Inaktív|Velmora OS 4.2|Csatlakozva|--:--:--|--:--:--|--:--:--|--:--:--");

    // The same machine again: the old connection is closed, the new one
    // takes the slot and receives the slot's frames.
    auto second = std::make_unique<LoopbackClient>("127.0.0.3");
    EXPECT_TRUE(first->waitClosed());
    EXPECT_TRUE(Connected(2));
    frame->Send(2, Txt("104hello"));
    EXPECT_EQ(second->frames(1), std::vector<std::string>{"104hello"});

    // The connection drops: the slot empties.
    second->close();
    EXPECT_TRUE(WaitFor([&] { return !Connected(2); }));
    EXPECT_EQ(Utf8(Status()), "Kapcsolat törlése.. kész!");
    // A frame for the empty slot goes nowhere and changes nothing.
    frame->Send(2, Txt("199"));
    EXPECT_EQ(Utf8(Status()), "Kapcsolat törlése.. kész!");
}

TEST_F(LinkTest, EightMachinesSwitchedOnTogether) {
    Open();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 1; i <= 8; ++i)
        clients.push_back(
            std::make_unique<LoopbackClient>("127.0.0." + std::to_string(i), 7000, false));
    // All placed at once: well before a refused connection's first retry.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (int row = 0; row < 8; ++row)
                if (!Connected(row))
                    return false;
            return true;
        },
        700));
}

TEST_F(LinkTest, ClientBytesOnlyChangeTheStatusLine) {
    Open();
    auto client = Connect("127.0.0.2", 1);
    const struct {
        std::string bytes;
        const char* status;
    } cases[] = {
        {"\xCE", "Új kapcsolódási kérés érkezett.."},
        {"\x41", "Ismeretlen üzenet érkezett a klienstől!"},
        {"\xBE", "Új kapcsolódási kérés érkezett.."},
        {std::string("\0", 1), "Ismeretlen üzenet érkezett a klienstől!"},
        {"\xDE", "Új kapcsolódási kérés érkezett.."},
        // Several at once: handled in order, the last one's outcome stays.
        {"\x41\x42\xBE", "Új kapcsolódási kérés érkezett.."},
        {"\xBE\xCE\x41", "Ismeretlen üzenet érkezett a klienstől!"},
    };
    for (const auto& c : cases) {
        m_frame->SetStatusText("-", 0);
        client->send(c.bytes);
        EXPECT_TRUE(WaitFor([&] { return Utf8(Status()) == c.status; }, 3000))
            << "after " << c.bytes.size() << " byte(s), status " << Utf8(Status());
        EXPECT_TRUE(Connected(1));
    }
    EXPECT_EQ(Row(1), "1|Inaktív|Velmora OS 4.2|Csatlakozva|--:--:--|--:--:--|--:--:--|--:--:--");
}

TEST_F(LinkTest, FramesOnTheWire) {
    MirolFrame* frame = Open();
    auto client = Connect("127.0.0.1", 0);
    Tick();
    ASSERT_TRUE(client->waitBytes(20));
    EXPECT_EQ(client->buffer(), std::string("\xAD\xDE\xED\xFE\x04\0\0\0"
                                            "199\0"
                                            "\xED\xFE\xAD\xDE\0\0\0\0",
                                            20));
    client->clearBuffer();

    frame->Send(0, Txt("102"));
    frame->Send(0, Txt("1011800000"));
    frame->Send(0, Txt("104Árvíztűrő tükörfúrógép"));
    ASSERT_TRUE(client->waitBytes(20 + 27 + 16 + 35));
    const std::string bytes(client->buffer());
    EXPECT_EQ(bytes.substr(0, 20), std::string("\xAD\xDE\xED\xFE\x04\0\0\0"
                                               "102\0"
                                               "\xED\xFE\xAD\xDE\0\0\0\0",
                                               20));
    EXPECT_EQ(bytes.substr(20, 8), std::string("\xAD\xDE\xED\xFE\x0B\0\0\0", 8));
    // N counts UTF-8 bytes (34 of them for 25 characters) and the zero.
    const std::string accented = "104Árvíztűrő tükörfúrógép";
    EXPECT_EQ(Txt(accented.c_str()).length(), 25u);
    EXPECT_EQ(bytes.substr(47, 8), std::string("\xAD\xDE\xED\xFE\x23\0\0\0", 8));
    std::vector<std::string> texts = client->frames(3);
    EXPECT_EQ(texts, (std::vector<std::string>{"102", "1011800000", "104Árvíztűrő tükörfúrógép"}));
}

TEST_F(LinkTest, AStalledClientHoldsUpNobody) {
    MirolFrame* frame = Open();
    auto stalled = Connect("127.0.0.1", 0, Receive::SmallBuffer);
    auto other = Connect("127.0.0.2", 1);

    // About 6 MB for a client that reads nothing: more than the kernel's
    // buffers hold (4 MiB at most), so the rest waits in the server's queue.
    const std::string text(1000, 'x');
    const int count = 6000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        frame->Send(0, Txt("104") + wxString::Format("%05d", i) + text);
    const auto spent = std::chrono::steady_clock::now() - begin;
    // A send that waited for the client would wait as long as the socket's
    // time-out, again and again; these take well under a second, and stay
    // far below 20 s in the sanitizer build on a busy machine too.
    EXPECT_LT(spent, std::chrono::seconds(20)) << "sending must not wait for the client";
    EXPECT_TRUE(Connected(0));

    // The other client hears every frame at once, and events still flow.
    for (int i = 0; i < 5; ++i)
        frame->Send(1, Txt("104") + wxString::Format("%d", i));
    EXPECT_EQ(other->frames(5, 2000),
              (std::vector<std::string>{"1040", "1041", "1042", "1043", "1044"}));
    bool posted = false;
    wxTheApp->CallAfter([&] { posted = true; });
    EXPECT_TRUE(WaitFor([&] { return posted; }, 500));

    // Once the stalled client reads again it gets every frame, whole and in order.
    const std::vector<std::string> texts = stalled->frames(count, 20000);
    ASSERT_EQ(texts.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(texts[i], "104" + Utf8(wxString::Format("%05d", i)) + text) << i;
    EXPECT_TRUE(stalled->buffer().empty());
}

TEST_F(LinkTest, AClientPastTheQueueBoundIsReleased) {
    MirolFrame* frame = Open();
    auto stalled = Connect("127.0.0.4", 3, Receive::SmallBuffer);
    const wxString text = Txt("104") + wxString('y', 64 * 1024);
    for (int i = 0; i < 500 && Connected(3); ++i)
        frame->Send(3, text);
    EXPECT_FALSE(Connected(3));
    EXPECT_EQ(Utf8(Status()), "Egy kliens nem fogadja az üzeneteket, kapcsolata bontva!");
    EXPECT_TRUE(stalled->waitClosed());
}

TEST_F(LinkTest, APeerThatResetsWhileAFrameIsQueued) {
    MirolFrame* frame = Open();
    auto client = Connect("127.0.0.5", 4, Receive::SmallBuffer);
    for (int i = 0; i < 50; ++i)
        frame->Send(4, Txt("104") + wxString('z', 10000));
    client->reset();
    // Writing into the dead connection must neither end the process nor
    // keep the slot.
    for (int i = 0; i < 5; ++i)
        frame->Send(4, Txt("104more"));
    EXPECT_TRUE(WaitFor([&] { return !Connected(4); }));
    Tick(2);
    EXPECT_FALSE(Connected(4));
}

TEST_F(LinkTest, RestartRightAfterClosingWithClientsConnected) {
    Open();
    auto client = Connect("127.0.0.6", 5);
    Tick();
    CloseFrame();
    EXPECT_TRUE(client->waitClosed());
    Open();
    EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
    auto again = Connect("127.0.0.6", 5);
}

TEST_F(LinkTest, ShutdownWithQueuedFramesDeliversNoEventAfterwards) {
    MirolFrame* frame = Open();
    auto client = Connect("127.0.0.7", 6, Receive::SmallBuffer);
    for (int i = 0; i < 50; ++i)
        frame->Send(6, Txt("104") + wxString('q', 10000));
    client->send("\x41\x41");
    CloseFrame();
    EXPECT_FALSE(m_frame);
    RunEvents(200);
    EXPECT_TRUE(client->waitClosed());
}
