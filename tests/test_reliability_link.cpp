// Reliability of the client link under abuse: thousands of connections that
// come and go (some reset while frames wait for them), every byte value a
// client can send, and address lists that are odd, broken or huge. Each
// check prints what it tried and what survived.
#include "frame_fixture.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace std::string_literals;
using testing_support::LoopbackClient;
using testing_support::RunEvents;
using testing_support::Utf8;
using testing_support::WaitFor;

namespace {

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count - 1; // the directory's own descriptor
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Bytes of `client`'s connection that the kernel holds on either side: not
// yet taken by the client, and not yet sent or acknowledged on the server's
// end (the server runs in this process, so its descriptor is here too).
long KernelHeldBytes(const LoopbackClient& client) {
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &len);
    int unread = 0;
    ::ioctl(client.fd(), FIONREAD, &unread);
    long held = unread;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        len = sizeof peer;
        if (fd == client.fd() || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            continue;
        if (peer.sin_addr.s_addr == mine.sin_addr.s_addr && peer.sin_port == mine.sin_port) {
            int unsent = 0;
            ::ioctl(fd, SIOCOUTQ, &unsent);
            held += unsent;
        }
    }
    return held;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const char* const kKnownByte = "Új kapcsolódási kérés érkezett..";
const char* const kUnknownByte = "Ismeretlen üzenet érkezett a klienstől!";

} // namespace

class ReliabilityLinkTest : public FrameTest {
protected:
    bool Connected(int row) const { return Utf8(Cell(row, 3)) == "Csatlakozva"; }
    int ConnectedCount() const {
        int count = 0;
        for (int row = 0; row < MAX_CLIENTS; ++row)
            count += Connected(row);
        return count;
    }
};

// One round connects the eight listed machines and eight unlisted ones at once
// and then lets them all go again, in one of several ways, so that the
// server sees every path by which a connection ends.
TEST_F(ReliabilityLinkTest, ConnectionChurnLeavesNothingBehind) {
    // The sanitizer build is several times slower: fewer rounds there.
    const int rounds = kSanitized ? 200 : 625;
    const int warmUp = 20;
    MirolFrame* frame = Open();
    const std::string chunk(60000, 'c');

    int cycles = 0, listed = 0, unlisted = 0, resets = 0, queuedResets = 0, replaced = 0,
        abandoned = 0, ticks = 0;
    long leastQueued = -1;
    int fdBefore = 0;
    long rssBefore = 0;
    for (int round = 0; round < warmUp + rounds; ++round) {
        if (round == warmUp) {
            // The toolkit and the allocator have settled: measure from here.
            RunEvents(20);
            fdBefore = OpenDescriptors();
            rssBefore = ResidentKiB();
            cycles = listed = unlisted = resets = queuedResets = replaced = abandoned = ticks = 0;
            leastQueued = -1;
        }
        const bool queueAndReset = round % 25 == 3;
        const bool replace = round % 7 == 5;
        const bool abandonEarly = round % 11 == 9;

        std::vector<std::unique_ptr<LoopbackClient>> clients;
        const LoopbackClient::Receive receive =
            queueAndReset ? LoopbackClient::Receive::SmallBuffer : LoopbackClient::Receive::Normal;
        for (int i = 1; i <= 8; ++i)
            clients.push_back(std::make_unique<LoopbackClient>("127.0.0." + std::to_string(i), 7000,
                                                               false, receive));
        std::vector<std::unique_ptr<LoopbackClient>> strangers;
        for (int i = 0; i < 8; ++i)
            strangers.push_back(std::make_unique<LoopbackClient>(
                "127.0.0." + std::to_string(9 + (8 * round + i) % 240), 7000, false));
        cycles += 16;
        listed += 8;
        unlisted += 8;

        if (abandonEarly) {
            // Gone again before the server has even looked at them: some
            // are reset, some closed in order.
            for (size_t i = 0; i < clients.size(); ++i)
                i % 2 ? clients[i]->reset() : clients[i]->close();
            for (size_t i = 0; i < strangers.size(); ++i)
                i % 2 ? strangers[i]->reset() : strangers[i]->close();
            abandoned += 16;
            resets += 8;
            RunEvents(5);
        } else {
            ASSERT_TRUE(WaitFor([&] { return ConnectedCount() == MAX_CLIENTS; }))
                << "round " << round << ": " << ConnectedCount() << " placed";
            for (auto& stranger : strangers)
                ASSERT_TRUE(stranger->waitClosed()) << "round " << round;
            if (replace) {
                // Machine 3 comes back on a second connection: the first is
                // closed by the server.
                auto again = std::make_unique<LoopbackClient>("127.0.0.3");
                ASSERT_TRUE(clients[2]->waitClosed()) << "round " << round;
                clients[2] = std::move(again);
                ++cycles;
                ++listed;
                ++replaced;
            }
            if (round % 10 == 0) {
                Tick(); // every connected machine is sent "199"
                ++ticks;
            }
            if (queueAndReset) {
                // Machines 1 and 2 read nothing: frames go to them until the
                // kernel's buffers are full and half a megabyte more waits in
                // the server's own queue; then they reset their connections.
                const wxString text = Txt("104") + chunk;
                const long frameBytes = static_cast<long>(MakeFrame(text).size());
                for (int slot = 0; slot < 2; ++slot) {
                    long sent = 0;
                    while (sent - KernelHeldBytes(*clients[slot]) < (512 << 10) &&
                           sent < (6 << 20)) {
                        frame->Send(slot, text);
                        sent += frameBytes;
                    }
                    const long queued = sent - KernelHeldBytes(*clients[slot]);
                    leastQueued = leastQueued < 0 ? queued : std::min(leastQueued, queued);
                    ASSERT_TRUE(Connected(slot)) << "round " << round;
                }
                queuedResets += 2;
            }
            for (size_t i = 0; i < clients.size(); ++i) {
                if (queueAndReset ? i < 2 : i % 3 == 1) {
                    clients[i]->reset();
                    ++resets;
                } else {
                    clients[i]->close();
                }
            }
        }
        clients.clear();
        strangers.clear();
        ASSERT_TRUE(WaitFor([&] { return ConnectedCount() == 0; }))
            << "round " << round << ": " << ConnectedCount() << " slots still taken";
    }

    // Let the delayed destruction of the last sockets run.
    RunEvents(100);
    Tick();
    const int fdAfter = OpenDescriptors();
    const long rssAfter = ResidentKiB();
    std::printf("churn: %d connect/close cycles (%d listed, %d unlisted; %d reset, %d of them "
                "with at least %ld KiB queued in the server; %d replaced by a reconnection; %d "
                "closed right after connecting; %d ticks)%s\n",
                cycles, listed, unlisted, resets, queuedResets, leastQueued / 1024, replaced,
                abandoned, ticks, kSanitized ? " [sanitizer build: fewer rounds]" : "");
    std::printf("churn: descriptors %d -> %d, resident memory %ld -> %ld KiB, slots connected "
                "at the end: %d\n",
                fdBefore, fdAfter, rssBefore, rssAfter, ConnectedCount());
    RecordProperty("cycles", cycles);
    EXPECT_LE(fdAfter, fdBefore + 3);
    // The sanitizer keeps freed memory in quarantine, so only the plain build
    // can say whether memory returns.
    if (!kSanitized) {
        EXPECT_LE(rssAfter, rssBefore + 2048);
    }
    for (int row = 0; row < MAX_CLIENTS; ++row)
        EXPECT_EQ(Utf8(Cell(row, 3)), "Leválasztva") << row;

    // The server still works: a machine connects and hears the tick.
    LoopbackClient client("127.0.0.5");
    ASSERT_TRUE(WaitFor([&] { return Connected(4); }));
    Tick();
    EXPECT_EQ(client.frames(1), std::vector<std::string>{"199"});
}

// Every byte value, one at a time and all together, and a flood larger than
// the server reads in one go: the connection stays, only the status line
// changes, and frames still reach the client afterwards.
TEST_F(ReliabilityLinkTest, EveryByteValueFromAClient) {
    Open();
    LoopbackClient client("127.0.0.2");
    ASSERT_TRUE(WaitFor([&] { return Connected(1); }));

    int known = 0, unknown = 0;
    for (int b = 0; b < 256; ++b) {
        m_frame->SetStatusText("-", 0);
        client.send(std::string(1, static_cast<char>(b)));
        ASSERT_TRUE(WaitFor([&] { return Utf8(Status()) != "-"; }, 3000)) << "byte " << b;
        const bool isKnown = b == 0xBE || b == 0xCE || b == 0xDE;
        EXPECT_EQ(Utf8(Status()), isKnown ? kKnownByte : kUnknownByte) << "byte " << b;
        (isKnown ? known : unknown)++;
        ASSERT_TRUE(Connected(1)) << "byte " << b;
    }

    std::string all, reversed;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        reversed.insert(reversed.begin(), static_cast<char>(b));
    }
    // More than the server reads in one event (1 MiB): it takes several.
    std::string flood;
    while (flood.size() < (3u << 20))
        flood += all;
    const struct {
        const char* name;
        std::string bytes;
        const char* status;
    } bursts[] = {
        {"0..255", all, kUnknownByte},
        {"255..0", reversed, kUnknownByte},
        {"0..255 then DE", all + "\xDE", kKnownByte},
        {"3 MiB then BE", flood + "\xBE", kKnownByte},
    };
    for (const auto& burst : bursts) {
        m_frame->SetStatusText("-", 0);
        client.send(burst.bytes);
        EXPECT_TRUE(WaitFor([&] { return Utf8(Status()) == burst.status; }, 10000))
            << burst.name << ": " << Utf8(Status());
        // Nothing of it is still waiting to be read.
        RunEvents(20);
        EXPECT_EQ(Utf8(Status()), burst.status) << burst.name;
        EXPECT_TRUE(Connected(1)) << burst.name;
    }

    Tick();
    EXPECT_EQ(client.frames(1), std::vector<std::string>{"199"});
    EXPECT_TRUE(client.buffer().empty());
    std::printf("client bytes: 256 single bytes (%d known, %d unknown), 4 bursts up to %zu "
                "bytes; connection kept and still receiving frames\n",
                known, unknown, flood.size() + 1);
}

// Address lists as they may turn up on a real machine. For each, the window
// starts listening and each connection lands where the list says, or is
// turned away.
TEST_F(ReliabilityLinkTest, OddAddressLists) {
    std::string million;
    for (int i = 1; i <= 8; ++i)
        million += "127.0.0." + std::to_string(i) + "\n";
    // Listed addresses again after the eighth line: those lines never count.
    for (int i = 8; i < 1000000; ++i)
        million += "127.0.0." + std::to_string(1 + i % 10) + "\n";
    const struct {
        const char* name;
        std::string content;
        std::vector<std::pair<const char*, int>> expect; // address, slot or -1
    } cases[] = {
        {"NUL bytes",
         "127.0.0.1\0\n127.0.0.2\n127.0\0.0.3\n127.0.0.4"s,
         {{"127.0.0.1", -1}, {"127.0.0.2", 1}, {"127.0.0.3", -1}, {"127.0.0.4", 3}}},
        {"blank lines keep their slots",
         "\n127.0.0.2\n \n\t\n127.0.0.5\n\n\n127.0.0.8\n",
         {{"127.0.0.2", 1}, {"127.0.0.5", 4}, {"127.0.0.8", 7}, {"127.0.0.1", -1}}},
        {"mixed line ends",
         "127.0.0.1\r\n127.0.0.2\r127.0.0.3\n\r127.0.0.5",
         {{"127.0.0.1", 0}, {"127.0.0.2", 1}, {"127.0.0.3", 2}, {"127.0.0.5", 4}}},
        {"byte-order mark on an empty first line",
         "\xEF\xBB\xBF\r\n127.0.0.2\r\n",
         {{"127.0.0.2", 1}, {"127.0.0.1", -1}}},
        {"two byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "127.0.0.1\n127.0.0.2\n",
         {{"127.0.0.1", -1}, {"127.0.0.2", 1}}},
        {"leading zeros and a port",
         "127.0.0.01\n127.0.0.2:7000\n127.0.0.3\n",
         {{"127.0.0.1", -1}, {"127.0.0.2", -1}, {"127.0.0.3", 2}}},
        {"a line of 1 MiB",
         std::string(1 << 20, '1') + "\n127.0.0.2\n",
         {{"127.0.0.2", 1}, {"127.0.0.1", -1}}},
        {"a million lines",
         million,
         {{"127.0.0.1", 0}, {"127.0.0.8", 7}, {"127.0.0.9", -1}, {"127.0.0.10", -1}}},
        // One Latin-1 byte in a comment loses that line alone; the lines
        // around it keep their slots.
        {"one byte that is not UTF-8",
         "127.0.0.1\n# r\xE9szleg\n127.0.0.3\n",
         {{"127.0.0.1", 0}, {"127.0.0.3", 2}}},
        {"UTF-16 LE with its mark, a million lines",
         [&] {
             std::string bytes = "\xFF\xFE";
             for (const char ch : million)
                 bytes += std::string{ch, '\0'};
             return bytes;
         }(),
         {{"127.0.0.1", 0}, {"127.0.0.8", 7}, {"127.0.0.9", -1}}},
    };
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.write("clients.lst", c.content);
        Open();
        EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
        for (const auto& [address, slot] : c.expect) {
            LoopbackClient client(address);
            ASSERT_TRUE(client.connected()) << address;
            ++connections;
            if (slot < 0) {
                EXPECT_TRUE(client.waitClosed()) << address << " should be turned away";
            } else {
                EXPECT_TRUE(WaitFor([&] { return Connected(slot); })) << address;
                Tick();
                EXPECT_EQ(client.frames(1), std::vector<std::string>{"199"}) << address;
                client.close();
                EXPECT_TRUE(WaitFor([&] { return !Connected(slot); })) << address;
            }
            EXPECT_EQ(ConnectedCount(), 0) << address;
        }
        CloseFrame();
    }
    std::printf("address lists: %zu variants, %d connections placed or turned away as listed\n",
                std::size(cases), connections);
}

// The window closed while a megabyte waits in its own queue for a machine
// that reads nothing, while other machines' bytes, a lost connection and a
// new one are still to be handled: nothing reaches the window afterwards,
// every connection ends and every descriptor is given back.
TEST_F(ReliabilityLinkTest, ClosingWithAMegabyteInTheServersOwnQueue) {
    // A first window leaves the toolkit's own descriptors open for good.
    Open();
    CloseFrame();
    const int fdBefore = OpenDescriptors();
    MirolFrame* frame = Open();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    clients.push_back(
        std::make_unique<LoopbackClient>("127.0.0.1", LoopbackClient::Receive::SmallBuffer));
    for (int i = 2; i <= 8; ++i)
        clients.push_back(std::make_unique<LoopbackClient>("127.0.0." + std::to_string(i)));
    ASSERT_TRUE(WaitFor([&] { return ConnectedCount() == MAX_CLIENTS; }));

    const wxString text = Txt("104") + wxString('q', 60000);
    const long frameBytes = static_cast<long>(MakeFrame(text).size());
    long sent = 0;
    while (sent - KernelHeldBytes(*clients[0]) < (1 << 20) && sent < (7 << 20)) {
        frame->Send(0, text);
        sent += frameBytes;
    }
    const long queued = sent - KernelHeldBytes(*clients[0]);
    ASSERT_GE(queued, 1 << 20);
    ASSERT_TRUE(Connected(0));
    Tick();
    for (size_t i = 1; i < clients.size(); ++i)
        clients[i]->send("\xBE\x41\xCE");
    clients[2]->close();
    auto newcomer = std::make_unique<LoopbackClient>("127.0.0.4", 7000, false);

    CloseFrame();
    ASSERT_FALSE(m_frame);
    RunEvents(300);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i != 2) {
            EXPECT_TRUE(clients[i]->waitClosed()) << "machine " << i + 1;
        }
    }
    clients.clear();
    newcomer.reset();
    RunEvents(50);
    const int fdAfter = OpenDescriptors();
    EXPECT_EQ(fdAfter, fdBefore);
    std::printf("closing: %ld KiB in the server's own queue for one machine, input, a loss and a "
                "new connection pending; window gone, all connections ended, descriptors %d -> "
                "%d\n",
                queued / 1024, fdBefore, fdAfter);
}

// A directory named clients.lst must not be read as a file: the toolkit
// would ask for its "length" (2^63 - 1 on ext4) plus one byte, which the
// sanitizer build aborts on. It leaves the list empty like a missing file.
TEST_F(ReliabilityLinkTest, ADirectoryInPlaceOfTheAddressList) {
    std::remove("clients.lst");
    std::filesystem::create_directory("clients.lst");
    Open();
    EXPECT_EQ(Utf8(Status()), "A szerver sikeresen elindult!");
    LoopbackClient client("127.0.0.1");
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.waitClosed()) << "an empty list turns everyone away";
    EXPECT_EQ(ConnectedCount(), 0);
    CloseFrame();
    std::filesystem::remove("clients.lst");
}
