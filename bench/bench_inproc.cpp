// In-process benchmarks: a real MirolFrame on the display, run by the
// toolkit's own main loop as in the server, with real loopback clients and
// the real database file of the working directory. They measure what cannot
// be seen from outside the server: how long posted events wait in the
// window's loop, how often the list is rebuilt, the cost of one tick and the
// memory after 10 000 ticks.
//
// A driver thread plays the client machines (blocking sockets, time stamps)
// and asks the GUI thread to act through wxTheApp->CallAfter; modal dialogs
// are answered through wxTEST_DIALOG.
#include "common.h"

#include "functions.h"
#include "protocol.h"
#include "mirol.h"

#include <wx/eventfilter.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/wupdlock.h>
#include <wx/wx.h>

class BenchModalHook;
#define wxTEST_DIALOG_HOOK_CLASS BenchModalHook
#include <wx/testing.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bench;

namespace {
std::atomic<int> g_failures{0};

void Fail(const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
}
} // namespace

// Dialog expectations that are not met are reported, never asserted.
class BenchModalHook : public wxTestingModalHook {
public:
    BenchModalHook(const char* file, int line, const char* func)
        : wxTestingModalHook(file, line, func) {}

protected:
    void ReportFailure(const wxString& msg) override { Fail(msg.utf8_string()); }
};

namespace {

// Answers the minutes dialog and notes when the answer was confirmed.
class ExpectMinutes : public wxExpectModalBase<wxTextEntryDialog, ExpectMinutes> {
public:
    ExpectMinutes(const wxString& answer, Clock::time_point* confirmed)
        : m_answer(answer), m_confirmed(confirmed) {}

protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override {
        dlg->SetValue(m_answer);
        *m_confirmed = Clock::now();
        return wxID_OK;
    }

private:
    wxString m_answer;
    Clock::time_point* m_confirmed;
};

// Any other modal dialog would wait for a person: cancel it and fail.
class Watchdog : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dlg) override {
        Fail("unexpected dialog \"" + dlg->GetTitle().utf8_string() + "\"");
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Sees every event the window handles: notes when the real timer ticks,
// counts list rebuilds and client socket events.
class Observer : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_TIMER && event.GetId() == ID_TIMER) {
            if (!postingTicks) {
                std::lock_guard<std::mutex> lock(mutex);
                realTicks.push_back(Clock::now());
            }
        } else if (type == wxEVT_LIST_DELETE_ALL_ITEMS) {
            ++rebuilds;
        } else if (type == wxEVT_SOCKET && event.GetId() == ID_SOCKET) {
            ++socketEvents;
        }
        return Event_Skip;
    }
    std::vector<Clock::time_point> Ticks() {
        std::lock_guard<std::mutex> lock(mutex);
        return realTicks;
    }

    bool postingTicks = false; // GUI thread only
    std::atomic<long> rebuilds{0};
    std::atomic<long> socketEvents{0};

private:
    std::mutex mutex;
    std::vector<Clock::time_point> realTicks;
};

MirolFrame* g_frame = nullptr;
Observer g_observer;

// Runs `f` on the GUI thread, as an event posted to its loop, and waits for it.
template <class F> auto OnGui(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> done;
    std::future<R> result = done.get_future();
    wxTheApp->CallAfter([&] {
        if constexpr (std::is_void_v<R>) {
            f();
            done.set_value();
        } else {
            done.set_value(f());
        }
    });
    return result.get();
}

wxListCtrl* List() {
    return wxStaticCast(g_frame->FindWindow(ID_LIST), wxListCtrl);
}

bool SlotConnected(int slot) {
    return OnGui([slot] { return List()->GetItemText(slot, 3) == Txt("Csatlakozva"); });
}

bool WaitUntil(const std::function<bool()>& done, double ms) {
    const Clock::time_point until =
        Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        SleepMs(2);
    }
    return true;
}

// The server's end of the connection whose client end is `clientFd`.
int ServerSideFd(int clientFd) {
    const int port = LocalPort(clientFd);
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    while (dir && found < 0) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (entry->d_name[0] == '.' || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_in self{}, peer{};
        socklen_t a = sizeof self, b = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &a) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) == 0 &&
            ntohs(self.sin_port) == SERVER_PORT && ntohs(peer.sin_port) == port)
            found = fd;
    }
    if (dir)
        ::closedir(dir);
    return found;
}

// Posts an event to the window's loop every few milliseconds and records how
// long each waited before it ran, per phase. One event is in flight at a time.
class LoopLatency {
public:
    LoopLatency() : m_thread([this] { Run(); }) {}
    ~LoopLatency() {
        m_stop = true;
        m_thread.join();
    }
    void Phase(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = name;
    }
    Summary Of(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Summarize(m_samples[name]);
    }

private:
    void Run() {
        while (!m_stop) {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> handled = done->get_future();
            const Clock::time_point posted = Clock::now();
            std::string phase;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                phase = m_phase;
            }
            wxTheApp->CallAfter([this, done, posted, phase] {
                const double waited = MsSince(posted);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (!phase.empty())
                        m_samples[phase].push_back(waited);
                }
                done->set_value();
            });
            handled.wait();
            SleepMs(5);
        }
    }

    std::mutex m_mutex;
    std::string m_phase;
    std::map<std::string, std::vector<double>> m_samples;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Posts `count` ticks straight to the window, as its timer would deliver
// them, in batches so that the loop runs in between; returns the handler's
// milliseconds per tick of each batch.
std::vector<double> PostTicks(int count, int batch) {
    std::vector<double> perTick;
    for (int done = 0; done < count; done += batch) {
        const int n = std::min(batch, count - done);
        perTick.push_back(OnGui([n] {
            wxTimer timer(g_frame, ID_TIMER);
            g_observer.postingTicks = true;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < n; ++i) {
                wxTimerEvent tick(timer);
                g_frame->ProcessWindowEvent(tick);
            }
            const double ms = MsSince(start) / n;
            g_observer.postingTicks = false;
            return ms;
        }));
    }
    return perTick;
}

// The same rebuild as the server's list on a plain report-view list of its
// own: clear, eight columns, eight rows of eight texts; ms per rebuild.
std::vector<double> PlainListRebuilds(int count, int batch) {
    wxFrame* frame = OnGui([] {
        wxFrame* f =
            new wxFrame(nullptr, wxID_ANY, "plain list", wxDefaultPosition, wxSize(640, 480));
        new wxListCtrl(f, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
        f->Show();
        return f;
    });
    SleepMs(200);
    std::vector<double> perRebuild;
    for (int done = 0; done < count; done += batch) {
        const int n = std::min(batch, count - done);
        perRebuild.push_back(OnGui([frame, n] {
            wxListCtrl* list = static_cast<wxListCtrl*>(frame->GetChildren().front());
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < n; ++i) {
                wxWindowUpdateLocker freeze(list);
                list->ClearAll();
                for (int col = 0; col < 8; ++col)
                    list->InsertColumn(col, "Column", wxLIST_FORMAT_CENTRE, 70);
                for (int row = 0; row < 8; ++row) {
                    const long item = list->InsertItem(row, wxString::Format("%d", row));
                    for (int col = 1; col < 8; ++col)
                        list->SetItem(item, col, "--:--:--");
                }
            }
            return MsSince(start) / n;
        }));
    }
    OnGui([frame] { frame->Destroy(); });
    return perRebuild;
}

std::string BigText(int index) {
    char head[16];
    std::snprintf(head, sizeof head, "104%05d", index);
    return std::string(head) + std::string(64 * 1024 - 8, 'x');
}

struct Results {
    // 4
    long longLogRows = 0;
    // On an empty log, a long one, and a long one of a room whose machine 7
    // was never used (each machine's newest row is looked for).
    Summary constructEmpty, constructLong, constructUnused;
    long rssStart = 0, rssBeforeTicks = 0, rssAfterTicks = 0;
    int postedTicks = 0;
    Summary tickCost, plainRebuild;
    long ticksRebuilds = 0;
    // 2
    double queuedUser = 0, queuedKernel = 0, fillMs = 0;
    FanOut stalled;
    Summary waitIdle, waitStalled, waitDraining;
    double drainMs = 0, drainBytes = 0, drainReference = 0;
    bool stalledKept = false;
    // 3
    double floodHandledMs = 0, floodGuiMs = 0, floodReference = 0;
    long floodRebuilds = 0, floodInputEvents = 0, floodTicksDue = 0;
    std::size_t firstQuietTick = 0; // real ticks from here on meet no posted ones
    long floodTickRebuilds = 0;
    double floodTickDelay = 0;
    Summary tickLateness;
    Summary waitFlood;
    // 5
    Summary handToClient, handToRow, handReturned, referenceInsert, echo;
};

// Eight client machines connected and placed; slot 0's reads little at a
// time.
std::vector<int> ConnectClients() {
    std::vector<int> fds;
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        fds.push_back(ConnectFrom("127.0.0." + std::to_string(slot + 1), SERVER_PORT,
                                  slot == 0 ? support::kSmallReceiveBuffer : 0));
        if (fds.back() < 0)
            Fail("client " + std::to_string(slot) + " cannot connect");
    }
    if (!WaitUntil(
            [] {
                for (int slot = 0; slot < MAX_CLIENTS; ++slot)
                    if (!SlotConnected(slot))
                        return false;
                return true;
            },
            5000))
        Fail("the eight clients were not all placed");
    return fds;
}

void PostedTicksPhase(Results& r, Receiver& rx, bool quick) {
    // --- 4. 10 000 ticks with eight clients -----------------------------------
    r.postedTicks = quick ? 2000 : 10000;
    Note("in-process: %d posted ticks, 8 clients", r.postedTicks);
    r.rssBeforeTicks = RssKiB(::getpid());
    const long rebuilds0 = g_observer.rebuilds;
    r.tickCost = Summarize(PostTicks(r.postedTicks, 50));
    r.ticksRebuilds = g_observer.rebuilds - rebuilds0;
    if (!WaitUntil(
            [&] {
                for (int slot = 0; slot < MAX_CLIENTS; ++slot)
                    if (rx.FrameCount(slot) < static_cast<std::size_t>(r.postedTicks))
                        return false;
                return true;
            },
            10000))
        Fail("not every client received every posted tick's 199");
    SleepMs(500);
    r.rssAfterTicks = RssKiB(::getpid());
    r.plainRebuild = Summarize(PlainListRebuilds(quick ? 500 : 2000, 50));
    rx.Keep(true);
    // Real ticks from here on meet no posted ones: the reference lateness.
    r.firstQuietTick = g_observer.Ticks().size() + 1;
}

void StalledPhase(Results& r, Receiver& rx, const std::vector<int>& fds, LoopLatency& latency,
                  bool quick) {
    // --- 2. A stalled client ----------------------------------------------------
    Note("in-process: stalled client");
    latency.Phase("idle");
    SleepMs(quick ? 1000 : 2000);
    latency.Phase("");
    r.waitIdle = latency.Of("idle");

    rx.Pause(0, true);
    SleepMs(50);
    const int serverFd0 = ServerSideFd(fds[0]);
    if (serverFd0 < 0)
        Fail("server end of slot 0 not found");
    int bigFrames = 0;
    const Clock::time_point fillStart = Clock::now();
    OnGui([&] {
        // Until about 6 MiB wait in the server's own queue (its bound is 8).
        double total = 0;
        for (; bigFrames < 300; ++bigFrames) {
            const std::string text = BigText(bigFrames);
            g_frame->Send(0, wxString::FromUTF8(text.data(), text.size()));
            total += static_cast<double>(text.size() + 17);
            const double kernel = SendQueued(serverFd0) + ReceiveQueued(fds[0]);
            r.queuedKernel = kernel;
            r.queuedUser = total - kernel;
            if (r.queuedUser >= 6.0 * 1024 * 1024) {
                ++bigFrames;
                break;
            }
        }
    });
    r.fillMs = MsSince(fillStart);

    const int stallTicks = quick ? 3 : 8;
    rx.Clear();
    latency.Phase("stalled");
    SleepMs(stallTicks * 3000.0 + 1500);
    latency.Phase("");
    r.waitStalled = latency.Of("stalled");
    {
        std::vector<std::vector<Clock::time_point>> times(MAX_CLIENTS - 1);
        for (int slot = 1; slot < MAX_CLIENTS; ++slot)
            for (const Received& f : rx.Frames(slot))
                if (f.text == "199")
                    times[slot - 1].push_back(f.kernelAt);
        r.stalled = AnalyseTicks(times);
    }
    r.stalledKept = SlotConnected(0);

    latency.Phase("draining");
    const Clock::time_point drainStart = Clock::now();
    const std::uint64_t bytesBefore = rx.Bytes(0);
    rx.Pause(0, false);
    auto bigReceived = [&] {
        int n = 0;
        for (const Received& f : rx.Frames(0))
            n += f.length > 1000;
        return n;
    };
    if (!WaitUntil([&] { return bigReceived() >= bigFrames; }, 60000))
        Fail("the stalled client did not get all its frames");
    latency.Phase("");
    r.waitDraining = latency.Of("draining");
    {
        const std::vector<Received> frames = rx.Frames(0);
        int index = 0;
        Clock::time_point last = drainStart;
        for (const Received& f : frames) {
            if (f.length <= 1000)
                continue;
            char head[16];
            std::snprintf(head, sizeof head, "104%05d", index++);
            if (f.text.compare(0, 8, head) != 0 || f.length != 64 * 1024)
                Fail("the stalled client's frames arrived out of order or cut");
            last = f.at;
        }
        r.drainMs = Ms(last - drainStart);
        r.drainBytes = static_cast<double>(rx.Bytes(0) - bytesBefore);
        if (rx.Broken(0))
            Fail("slot 0's connection broke");
    }
    r.drainReference = PlainRead(static_cast<std::size_t>(r.drainBytes), 4096);
}

// 1 MiB of client bytes; only the last is a known one, so only the batch
// that ends the flood leaves its status text.
std::string FloodBytes() {
    std::string flood(1u << 20, '\0');
    std::mt19937 random(7);
    for (char& c : flood) {
        unsigned char b;
        do
            b = static_cast<unsigned char>(random());
        while (IsKnownClientByte(b));
        c = static_cast<char>(b);
    }
    flood.back() = static_cast<char>(0xCE);
    return flood;
}

// The tick that fell due during the flood (between `start` and `end`)
// against the other ticks of the run: how late each came after its
// predecessor's 3000 ms; and the list rebuilds that were the ticks'.
void FloodTicks(Results& r, Clock::time_point start, Clock::time_point end) {
    const std::vector<Clock::time_point> ticks = g_observer.Ticks();
    std::vector<double> lateness;
    r.floodTicksDue = 0;
    r.floodTickDelay = -1;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double late = Ms(ticks[i] - ticks[i - 1]) - TICK_MS;
        const Clock::time_point due = ticks[i - 1] + std::chrono::milliseconds(TICK_MS);
        if (due >= start - std::chrono::milliseconds(1) && due <= end) {
            r.floodTickDelay = std::max(r.floodTickDelay, late);
            ++r.floodTicksDue;
        } else if (i >= r.firstQuietTick) {
            lateness.push_back(late);
        }
    }
    r.tickLateness = Summarize(lateness);
    r.floodTickRebuilds = 0;
    for (const Clock::time_point& t : ticks)
        if (t >= start && t <= end)
            ++r.floodTickRebuilds;
}

void FloodPhase(Results& r, const std::vector<int>& fds, LoopLatency& latency) {
    // --- 3. A byte flood --------------------------------------------------------
    Note("in-process: 1 MiB byte flood");
    const int flooder = 2;
    const int serverFd2 = ServerSideFd(fds[flooder]);
    const std::string flood = FloodBytes();
    // Start 3 ms before a tick is due, so that the tick falls due while the
    // server handles the flood.
    const std::size_t ticksSeen = g_observer.Ticks().size();
    WaitUntil([&] { return g_observer.Ticks().size() > ticksSeen; }, 4000);
    const Clock::time_point lastTick = g_observer.Ticks().back();
    SleepMs(Ms(lastTick + std::chrono::milliseconds(TICK_MS - 3) - Clock::now()));
    latency.Phase("flood");
    const long floodRebuilds0 = g_observer.rebuilds;
    const long floodEvents0 = g_observer.socketEvents;
    const Clock::time_point floodStart = Clock::now();
    SendAll(fds[flooder], flood.data(), flood.size());
    WaitUntil([&] { return SendQueued(fds[flooder]) == 0 && ReceiveQueued(serverFd2) == 0; },
              10000);
    const Clock::time_point floodRead = Clock::now();
    long guiRebuilds = 0, guiEvents = 0;
    Clock::time_point guiAt;
    const bool finalText = OnGui([&] {
        guiAt = Clock::now();
        guiRebuilds = g_observer.rebuilds;
        guiEvents = g_observer.socketEvents;
        return g_frame->GetStatusBar()->GetStatusText(0) == Txt("Új kapcsolódási kérés érkezett..");
    });
    if (!finalText)
        Fail("the flood's last byte did not leave its status text");
    // The tick that fell due during the flood may only run after it.
    WaitUntil([&] { return g_observer.Ticks().back() > floodStart; }, 4000);
    latency.Phase("");
    r.waitFlood = latency.Of("flood");
    r.floodHandledMs = Ms(floodRead - floodStart);
    r.floodGuiMs = Ms(guiAt - floodStart);
    FloodTicks(r, floodStart, guiAt);
    r.floodRebuilds = guiRebuilds - floodRebuilds0 - r.floodTickRebuilds;
    r.floodInputEvents = guiEvents - floodEvents0;
    std::vector<double> plain;
    for (int i = 0; i < 5; ++i)
        plain.push_back(PlainRead(flood.size()));
    r.floodReference = Summarize(plain).median;
}

// Milliseconds to construct a main window in `dir` (address list, database,
// the restore of running grants from the log, the list), as the server's
// start-up does before the window is shown. The window listening already
// keeps the port: the new one reports it taken, whatever its log.
double ConstructIn(const std::string& dir) {
    return OnGui([&] {
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        const Clock::time_point start = Clock::now();
        MirolFrame* frame = new MirolFrame(MainWindowTitle(), wxDefaultPosition, wxSize(800, 600));
        const double ms = MsSince(start);
        frame->Destroy();
        std::filesystem::current_path(previous);
        return ms;
    });
}

// The window constructed in turn on an empty log, on a long one and on a
// long one where machine 7 was never used; the first round only warms the
// caches up (and gives the long logs their machine index).
void LongLogPhase(Results& r, bool quick) {
    Note("in-process: start-up on a long log");
    r.longLogRows = quick ? 200000 : 1000000;
    const std::string cwd = std::filesystem::current_path().string();
    const std::string dirs[3] = {CopyWorkdir(cwd, "log-empty"), CopyWorkdir(cwd, "log-long"),
                                 CopyWorkdir(cwd, "log-unused")};
    for (int which : {1, 2}) {
        const std::string error =
            FillLog(dirs[which] + "/tavlosettings.db", r.longLogRows, which == 1 ? 8 : 7);
        if (!error.empty())
            Fail("cannot fill the long log: " + error);
    }
    std::vector<double> ms[3];
    for (int round = 0; round < (quick ? 6 : 21); ++round) {
        for (int which = 0; which < 3; ++which) {
            const double taken = ConstructIn(dirs[which]);
            if (round > 0)
                ms[which].push_back(taken);
            SleepMs(50);
        }
    }
    r.constructEmpty = Summarize(ms[0]);
    r.constructLong = Summarize(ms[1]);
    r.constructUnused = Summarize(ms[2]);
}

void HandOutPhase(Results& r, Receiver& rx, bool quick) {
    // --- 5. Hand-out ------------------------------------------------------------
    Note("in-process: hand-outs");
    const std::string dbFile = "tavlosettings.db";
    const int handSlot = 3;
    std::vector<double> toClient, toRow, returned;
    for (int i = 0; i < (quick ? 3 : 7); ++i) {
        const long long lastId = MaxLogId(dbFile);
        const std::size_t framesBefore = rx.Frames(handSlot).size();
        const long minutes = 30 + i;
        Clock::time_point confirmed{};
        std::future<Clock::time_point> visible =
            std::async(std::launch::async, [&] { return WaitRowVisible(dbFile, lastId, 5000); });
        SleepMs(20);
        const Clock::time_point back = OnGui([&] {
            List()->SetItemState(handSlot, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            wxCommandEvent click(wxEVT_BUTTON, ID_START);
            click.SetEventObject(g_frame->FindWindow(ID_START));
            wxTEST_DIALOG(g_frame->ProcessWindowEvent(click),
                          ExpectMinutes(wxString::Format("%ld", minutes), &confirmed));
            return Clock::now();
        });
        const Clock::time_point rowAt = visible.get();
        const std::string expected = "101" + std::to_string(minutes * 60 * 1000);
        Clock::time_point clientAt{};
        WaitUntil(
            [&] {
                const std::vector<Received> frames = rx.Frames(handSlot);
                for (std::size_t k = framesBefore; k < frames.size(); ++k)
                    if (frames[k].text == expected) {
                        clientAt = frames[k].at;
                        return true;
                    }
                return false;
            },
            5000);
        if (clientAt == Clock::time_point{} || rowAt == Clock::time_point{}) {
            Fail("hand-out " + std::to_string(i) + ": no frame or no row");
            continue;
        }
        toClient.push_back(Ms(clientAt - confirmed));
        toRow.push_back(Ms(rowAt - confirmed));
        returned.push_back(Ms(back - confirmed));
    }
    r.handToClient = Summarize(toClient);
    r.handToRow = Summarize(toRow);
    r.handReturned = Summarize(returned);
    // The same insert by a plain program into a table of its own.
    r.referenceInsert = PlainInserts("bench-reference.db", 7);
    r.echo = EchoRoundTrip(1000);
}

void Drive(Results& r) {
    const bool quick = Quick();
    SleepMs(1000);
    r.rssStart = RssKiB(::getpid());

    // One tick rebuilds the list once: the observer's count is the rebuild count.
    const long before = g_observer.rebuilds;
    PostTicks(1, 1);
    if (g_observer.rebuilds - before != 1)
        Fail("one tick should rebuild the list once, saw " +
             std::to_string(g_observer.rebuilds - before));

    const std::vector<int> fds = ConnectClients();
    Receiver rx(fds);
    rx.Keep(false);
    PostedTicksPhase(r, rx, quick);
    {
        LoopLatency latency;
        StalledPhase(r, rx, fds, latency, quick);
        FloodPhase(r, fds, latency);
    }
    HandOutPhase(r, rx, quick);
    LongLogPhase(r, quick);
    for (int fd : fds)
        ::close(fd);
}

// Figures of the real-server run that serve as references here, written by
// tavlo-bench-ext to the file named by TAVLO_BENCH_SHARED ("key=value" lines).
std::string Shared(const char* key) {
    const char* file = std::getenv("TAVLO_BENCH_SHARED");
    std::FILE* in = file ? std::fopen(file, "r") : nullptr;
    std::string value = "see benchmark 1";
    char line[256];
    while (in && std::fgets(line, sizeof line, in)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.compare(0, std::strlen(key) + 1, std::string(key) + "=") == 0)
            value = text.substr(std::strlen(key) + 1);
    }
    if (in)
        std::fclose(in);
    return value;
}

void PrintRows(const Results& r) {
    const std::string b2 = "2 Stalled client, slots 1–7 (in-process)";
    Row(b2, "bytes waiting for slot 0: server queue + kernel buffers (time to send them)",
        FmtMiB(r.queuedUser) + " + " + FmtMiB(r.queuedKernel) + " (" + Fmt(r.fillMs) + " ms)",
        "server's queue bound", "8 MiB");
    Row(b2,
        "tick spread, slots 1–7, median / worst (" + std::to_string(r.stalled.ticks) + " ticks, " +
            std::to_string(r.stalled.incomplete) + " missed)",
        FmtPair(r.stalled.spread), "benchmark 1: 8 clients, nobody stalled", Shared("spread"));
    Row(b2, "tick period, slots 1–7, median / worst", FmtPeriod(r.stalled.period),
        "benchmark 1: 8 clients, nobody stalled", Shared("period"));
    Row(b2, "posted event's wait in the loop while stalled, median / worst", FmtPair(r.waitStalled),
        "same, before the stall (8 clients idle)", FmtPair(r.waitIdle));
    Row(b2, "posted event's wait while the queue drains, median / worst", FmtPair(r.waitDraining),
        "same, before the stall", FmtPair(r.waitIdle));
    Row(b2, "drain of " + FmtMiB(r.drainBytes) + " once slot 0 reads again (4 KiB receive buffer)",
        Fmt(r.drainMs) + " ms", "plain loopback transfer, same bytes and buffer",
        Fmt(r.drainReference) + " ms");
    Row(b2, "slot 0 still connected after the stall", r.stalledKept ? "yes" : "NO",
        "released only past its queue bound", "8 MiB");

    const std::string b3 = "3 Byte flood, 1 MiB (in-process)";
    Row(b3, "first byte sent → last byte read by the server", Fmt(r.floodHandledMs) + " ms",
        "plain loopback read of 1 MiB (4 KiB reads)", Fmt(r.floodReference) + " ms");
    Row(b3, "first byte sent → final status text seen on the GUI thread", Fmt(r.floodGuiMs) + " ms",
        "plain loopback read of 1 MiB", Fmt(r.floodReference) + " ms");
    Row(b3, "list rebuilds caused (input events)",
        std::to_string(r.floodRebuilds) + " (" + std::to_string(r.floodInputEvents) + ")",
        "one tick", "1 rebuild");
    Row(b3,
        "lateness of the tick due 3 ms after the first byte (" + std::to_string(r.floodTicksDue) +
            " tick due during the flood)",
        r.floodTicksDue ? Fmt(r.floodTickDelay) + " ms" : "n/a",
        "lateness of the other real ticks of benchmarks 2–3, median / worst",
        FmtPair(r.tickLateness));
    Row(b3, "posted event's wait during the flood, median / worst", FmtPair(r.waitFlood),
        "same, idle (benchmark 2)", FmtPair(r.waitIdle));

    const std::string b4 = "4 Footprint (in-process, posted ticks)";
    Row(b4, "RSS of the host after start-up", Fmt(r.rssStart / 1024.0) + " MiB",
        "the real server, first program on a fresh display (benchmark 4)", Shared("rss"));
    Row(b4,
        "RSS before → after " + std::to_string(r.postedTicks) + " ticks with 8 clients (" +
            std::to_string(r.ticksRebuilds) + " rebuilds)",
        Fmt(r.rssBeforeTicks / 1024.0) + " → " + Fmt(r.rssAfterTicks / 1024.0) + " MiB", "growth",
        Fmt((r.rssAfterTicks - r.rssBeforeTicks) / 1024.0) + " MiB");
    Row(b4, "one tick's handler (8 sends + list rebuild), median / worst batch",
        FmtPair(r.tickCost), "same rebuild of a plain report-view list", FmtPair(r.plainRebuild));

    const std::string b4log = "4 Start-up with a long log (in-process)";
    Row(b4log,
        "window constructed (address list, database, restore, list), usage log of " +
            std::to_string(r.longLogRows) + " rows, median / worst (" +
            std::to_string(r.constructLong.count) + " times)",
        FmtPair(r.constructLong), "same, empty usage log", FmtPair(r.constructEmpty));
    Row(b4log,
        "window constructed, the same log in a room whose machine 7 was never used, median / "
        "worst",
        FmtPair(r.constructUnused), "same, empty usage log", FmtPair(r.constructEmpty));
    Row(b4log, "difference of the medians, long log − empty log / machine never used − empty log",
        Fmt(r.constructLong.median - r.constructEmpty.median) + " / " +
            Fmt(r.constructUnused.median - r.constructEmpty.median) + " ms",
        "allowed", "50 ms");

    const std::string b5 = "5 Hand-out (in-process, wxTEST_DIALOG)";
    Row(b5,
        "minutes confirmed → client receives \"101…\", median / worst (" +
            std::to_string(r.handToClient.count) + " hand-outs)",
        FmtPair(r.handToClient), "loopback echo of a 20-byte frame", FmtPair(r.echo));
    Row(b5, "minutes confirmed → row visible to another connection", FmtPair(r.handToRow),
        "plain sqlite3 insert, committed", FmtPair(r.referenceInsert));
    Row(b5, "minutes confirmed → handler returned (the window waits that long)",
        FmtPair(r.handReturned), "plain sqlite3 insert, committed", FmtPair(r.referenceInsert));
}

std::thread g_driver;
Results g_results;

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        // Whatever happens, the run ends.
        ::alarm(Quick() ? 150 : 300);
        delete wxLog::SetActiveTarget(new wxLogStderr);
        m_watchdog.Register();
        wxEvtHandler::AddFilter(&g_observer);
        g_frame = new MirolFrame(MainWindowTitle(), wxDefaultPosition, wxSize(800, 600));
        g_frame->Show(true);
        SetTopWindow(g_frame);
        g_driver = std::thread([] {
            try {
                Drive(g_results);
            } catch (const std::exception& e) {
                Fail(std::string("exception: ") + e.what());
            }
            PrintRows(g_results);
            wxTheApp->CallAfter([] { g_frame->Destroy(); });
        });
        return true;
    }
    int OnRun() override {
        wxApp::OnRun();
        return g_failures ? 1 : 0;
    }
    int OnExit() override {
        if (g_driver.joinable())
            g_driver.join();
        wxEvtHandler::RemoveFilter(&g_observer);
        m_watchdog.Unregister();
        return wxApp::OnExit();
    }

private:
    Watchdog m_watchdog;
};

} // namespace

wxIMPLEMENT_APP(BenchApp);
