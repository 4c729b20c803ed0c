#include "mirol.h"

#include "clientlist.h"
#include "functions.h"
#include "translations.h"
#include "version.h"

#include <wx/textdlg.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <sys/socket.h>

wxBEGIN_EVENT_TABLE(MirolFrame, wxFrame)
    EVT_SOCKET(ID_SERVER, MirolFrame::OnServerEvent)
    EVT_SOCKET(ID_SOCKET, MirolFrame::OnSocketEvent)
    EVT_LIST_ITEM_SELECTED(ID_LIST, MirolFrame::OnSelect)
    EVT_TIMER(ID_TIMER, MirolFrame::OnTimer)
    EVT_BUTTON(ID_START, MirolFrame::OnStart)
    EVT_BUTTON(ID_STOP, MirolFrame::OnStop)
    EVT_BUTTON(ID_NEWUSER, MirolFrame::OnNewUser)
    EVT_BUTTON(ID_SENDMSG, MirolFrame::OnSendMsg)
    EVT_BUTTON(ID_QUIT, MirolFrame::OnClose)
    EVT_COMMAND(wxID_ANY, wxEVT_WXSQL_ERROR, MirolFrame::OnDbError)
wxEND_EVENT_TABLE()

namespace {
// One line that says both readings of the answer.
const char kMinutesPrompt[] = "Idő percben (új idő: 60, hozzáadás: +30):";
const char* const kHeadings[8] = {"ID",     "Státusz", "Kliens típus", "Csatlakozva",
                                  "Kezdet", "Vége",    "Használt",     "Hátralévő"};
// At most this much of one client's input is handled per input event, so a
// flood cannot hold the window; the rest raises the next event.
constexpr std::size_t kMaxInputPerEvent = 1u << 20;
constexpr std::size_t kWriteChunk = 64u << 10;
} // namespace

wxString MainWindowTitle() {
    return Txt("Tavlo - Szerver " TAVLO_VERSION);
}

MirolApp::MirolApp() {
    // The font map, made now, reads the system's font configuration on a
    // thread of its own while the toolkit starts GTK and reads its theme;
    // made by the window's first text, as it otherwise is, it keeps the
    // window waiting for that reading. It is the map GTK takes later (one
    // for the thread), so nothing else changes. Pango is there whenever the
    // toolkit is built on GTK.
    using FontMapGetDefault = void* (*)();
    if (const auto fontMap = reinterpret_cast<FontMapGetDefault>(
            ::dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default")))
        fontMap();
}

bool MirolApp::OnInit() {
    delete wxLog::SetActiveTarget(new MessageBoxLog);
    const wxString title = MainWindowTitle();
    MirolFrame* frame = new MirolFrame(title, wxDefaultPosition, wxSize(800, 600));
    frame->Show(true);
    SetTopWindow(frame);
    // The toolkit's catalog (some 8 % of a minimal window's start-up)
    // is read once the window is on its way to the screen: nothing in the
    // window needs it. The loop runs this before the attendant can open a
    // dialog; a message box of start-up's log loads it itself if it comes
    // first.
    CallAfter([] { EnsureToolkitTranslations(); });
    return true;
}

std::array<wxString, 8> SlotRowTexts(int slot, const UsageTimes& times, bool connected,
                                     bool unrestored) {
    const char* state = times.remaining >= 1 ? "Aktív" : unrestored ? "Nem állt vissza" : "Inaktív";
    return {wxString::Format("%d", slot), Txt(state),
            Txt("Velmora OS 4.2"),        Txt(connected ? "Csatlakozva" : "Leválasztva"),
            FormatClock(times.start),     FormatClock(times.end),
            FormatDuration(times.used),   FormatDuration(times.remaining)};
}

wxString LogProblemText(const LogResult& result) {
    switch (result.status) {
    case LogStatus::Ok:
        return wxString();
    case LogStatus::NotOpen:
        return Txt("az adatbázis nincs megnyitva");
    case LogStatus::NoTable:
        return Txt("az adatbázisban nincs napló (log tábla)");
    case LogStatus::NotFiveColumns:
        return Txt("a napló (log tábla) nem a szerver által írt öt oszlopból áll");
    case LogStatus::Locked:
        return Txt("az adatbázist egy másik program zárolja");
    case LogStatus::NotADatabase:
        return Txt("a tavlosettings.db nem adatbázis, vagy megsérült");
    case LogStatus::ReadOnly:
        return Txt("az adatbázis csak olvasható");
    case LogStatus::FileGone:
        return Txt("az adatbázisfájlt törölték vagy áthelyezték");
    case LogStatus::InterruptedWrite:
        return Txt("egy félbeszakadt írást kellene visszavonni, de az adatbázis csak olvasható");
    case LogStatus::Failed:
        break;
    }
    return wxString::Format(Txt("adatbázishiba (SQLite-kód: %d)"), result.code);
}

wxString RowLostText(const LogResult& result) {
    return Txt("A kiadás nem került a naplóba: ") + LogProblemText(result) + "!";
}

wxString RestoreFailedText(const LogResult& result) {
    return Txt("A futó idők nem állíthatók vissza: ") + LogProblemText(result) + "!";
}

wxString UnusableRowsText(const std::vector<LogRow>& rows) {
    wxString machines, ids;
    for (const LogRow& row : rows) {
        machines += wxString::Format("%s%d", machines.empty() ? "" : ", ", row.machine);
        ids += wxString::Format("%s%lld", ids.empty() ? "" : ", ", row.id);
    }
    if (rows.size() == 1)
        return Txt("A futó idő nem állítható vissza (ID ") + machines +
               Txt("): a gép legutóbbi naplósora nem a szerver által írt sor (sorazonosító: ") +
               ids + ")!";
    return Txt("A futó idők nem állíthatók vissza (ID ") + machines +
           Txt("): a gépek legutóbbi naplósora nem a szerver által írt sor (sorazonosítók: ") +
           ids + ")!";
}

wxString RestoreFailedBoxText(const LogResult& result) {
    return RestoreFailedText(result) +
           Txt("\n\nMinden gép idő nélkül indult: ha valamelyiken futott idő, adja ki újra.");
}

wxString UnusableRowsBoxText(const std::vector<LogRow>& rows) {
    if (rows.size() == 1)
        return UnusableRowsText(rows) +
               Txt("\n\nHa a gépen futott idő, adja ki újra: a sora addig „Nem állt vissza” "
                   "jelzést mutat.");
    return UnusableRowsText(rows) +
           Txt("\n\nHa a gépeken futott idő, adja ki újra: a soruk addig „Nem állt vissza” "
               "jelzést mutat.");
}

std::string LogErrorLine(const wxString& text, const LogResult& result) {
    std::string line = text.utf8_string();
    if (!result.sqliteMessage.empty())
        line += " [SQLite " + std::to_string(result.code) + ": " + result.sqliteMessage + "]";
    return line;
}

namespace {
void PrintLogError(const wxString& text, const LogResult& result) {
    std::fprintf(stderr, "%s\n", LogErrorLine(text, result).c_str());
}
} // namespace

MirolFrame::MirolFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, wxFrameNameStr) {
    InitGUI();
    Init();
}

MirolFrame::~MirolFrame() {
    // Nothing may deliver an event to this window once it is gone: stop the
    // ticks, release every client connection and the listening socket.
    if (m_timer)
        m_timer->Stop();
    m_timer.reset();
    for (int slot = 0; slot < MAX_CLIENTS; ++slot)
        ReleaseSlot(slot);
    if (m_db)
        m_db->Close();
    m_db.reset();
    m_server.reset();
}

void MirolFrame::InitGUI() {
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    m_listBox =
        new wxStaticBoxSizer(wxVERTICAL, this, Txt("Kliensek állapota && felhasználási idők"));
    m_buttonBox = new wxStaticBoxSizer(wxVERTICAL, this, Txt(""));
    m_startRow = new wxBoxSizer(wxHORIZONTAL);
    m_commandRow = new wxBoxSizer(wxHORIZONTAL);

    m_startButton = new wxButton(this, ID_START, Txt("Kiadás / &Indítás"));
    m_stopButton = new wxButton(this, ID_STOP, Txt("&Megállítás"));
    m_newUserButton = new wxButton(this, ID_NEWUSER, Txt("Új &felhasználó"));
    m_sendMsgButton = new wxButton(this, ID_SENDMSG, Txt("Ü&zenet küldése"));
    m_quitButton = new wxButton(this, ID_QUIT, Txt("&Kilépés"));

    m_list = new wxListControl(this, ID_LIST, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES |
                                   wxSIMPLE_BORDER | wxVSCROLL,
                               wxDefaultValidator, wxListCtrlNameStr);
    m_stopButton->Enable(false);
    // The list's columns fit whatever width it is given, so it keeps asking
    // for the room it asked for when it was made, before it had columns:
    // its own best size would be measured again, with a drawing context of
    // its own, on every layout.
    m_list->SetMinSize(m_list->GetBestSize());

    const int flags = wxALL | wxEXPAND;
    m_mainSizer->Add(m_listBox, 1, flags, 5);
    m_mainSizer->Add(m_buttonBox, 0, flags, 5);
    m_listBox->Add(m_list, 1, flags, 5);
    m_buttonBox->Add(m_startRow, 0, flags, 5);
    m_buttonBox->Add(m_commandRow, 0, flags, 5);
    m_startRow->Add(m_startButton, 0, flags, 5);
    m_commandRow->Add(m_stopButton, 0, flags, 5);
    m_commandRow->Add(m_newUserButton, 0, flags, 5);
    m_commandRow->Add(m_sendMsgButton, 0, flags, 5);
    m_commandRow->Add(m_quitButton, 0, flags, 5);

    SetSizer(m_mainSizer);
    m_mainSizer->SetSizeHints(this);
    // The window takes the buttons' background colour. Where the theme has
    // given it that colour already, setting it would only add a style of its
    // own to the window, which is then worked out once more for everything
    // in it before the first paint.
    const wxColour buttons = m_startButton->GetBackgroundColour();
    if (buttons != GetBackgroundColour())
        SetBackgroundColour(buttons);
    SetSize(640, 480);
    CreateStatusBar();
    SetStatusText(Txt("A program indul..!"), 0);
}

void MirolFrame::Init() {
    m_selected = 0;

    m_db = std::make_unique<wxSQLite>(this);
    m_db->Open(Txt("tavlosettings.db"));

    m_clients = LoadClientList(Txt("clients.lst"));

    m_timer = std::make_unique<wxTimer>(this, ID_TIMER);
    m_timer->Start(TICK_MS, wxTIMER_CONTINUOUS);

    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        m_sockets[slot] = nullptr;
        m_times[slot] = UsageTimes();
    }
    const wxString restoreProblem = RestoreGrants();

    // Any local IPv4 address. The address is reused so that a restart right
    // after closing with clients connected does not have to wait; another
    // listener on the port still makes it fail.
    wxIPV4address address;
    address.AnyAddress();
    address.Service(SERVER_PORT);
    m_server = std::make_unique<wxSocketServer>(address, wxSOCKET_REUSEADDR);
    if (m_server->IsOk()) {
        // The toolkit listens with a backlog of 5; a room switched on at
        // once has more machines than that, so widen it.
        ::listen(m_server->GetSocket(), SOMAXCONN);
        m_server->SetEventHandler(*this, ID_SERVER);
        m_server->SetNotify(wxSOCKET_CONNECTION_FLAG);
        m_server->Notify(true);
        SetStatusText(Txt("A szerver sikeresen elindult!"), 0);
        // What the restore could not do matters more to the attendant than
        // the news that the server listens. A server that cannot listen
        // says that above all; the restore's text is in its message box.
        if (!restoreProblem.empty())
            SetStatusText(restoreProblem, 0);
    } else {
        SetStatusText(Txt("A szerver nem tudta felépíteni a kapcsolatot!"), 0);
    }

    RefreshList();
}

wxString MirolFrame::RestoreGrants() {
    // Grants still running when the server last ended come back from the log,
    // so that a restart does not cut the room off. Nothing is sent: a restored
    // machine is one with time, told "199" when its time is up. What could
    // not be restored is said in a message box once the window shows (as
    // the address list's problems are), on standard error, and in the text
    // returned, for the status line; its machines stay marked on their rows.
    LatestRows latest;
    const LogResult result = ReadLatestRows(*m_db, &latest);
    // A database that did not open has said so already.
    if (result.status == LogStatus::NotOpen)
        return wxString();
    if (!result.ok()) {
        const wxString text = RestoreFailedText(result);
        PrintLogError(text, result);
        wxLogError("%s", RestoreFailedBoxText(result));
        return text;
    }
    const long long now = NowSeconds();
    std::vector<LogRow> unusable;
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        const std::optional<LogRow>& row = latest.rows[static_cast<size_t>(slot)];
        if (row && row->serverRow) {
            m_times[slot] = RestoredTimes(*row, now);
        } else if (row) {
            unusable.push_back(*row);
            m_unrestored[slot] = true;
        }
    }
    if (unusable.empty())
        return wxString();
    const wxString text = UnusableRowsText(unusable);
    PrintLogError(text, LogResult());
    wxLogError("%s", UnusableRowsBoxText(unusable));
    return text;
}

void MirolFrame::RefreshList() {
    const int selected = m_selected;
    // The whole table is rebuilt on every tick; frozen, it is drawn once.
    wxWindowUpdateLocker freeze(m_list);
    m_list->ClearAll();
    for (int col = 0; col < 8; ++col)
        m_list->InsertColumn(col, Txt(kHeadings[col]), wxLIST_FORMAT_CENTRE, -1);
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        const std::array<wxString, 8> texts =
            SlotRowTexts(slot, m_times[slot], m_sockets[slot] != nullptr, m_unrestored[slot]);
        const long row = m_list->InsertItem(m_list->GetItemCount(), texts[0]);
        for (int col = 1; col < 8; ++col)
            m_list->SetItem(row, col, texts[col], -1);
        // A machine that lost its grant at start-up stands out until the
        // attendant hands it time again.
        if (m_unrestored[slot])
            m_list->SetItemTextColour(row, *wxRED);
    }
    // The columns fit the texts they now hold.
    wxSizeEvent size;
    m_list->OnResize(size);
    if (selected >= 0 && selected < m_list->GetItemCount())
        m_list->SetItemState(selected, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

void MirolFrame::OnSelect(wxListEvent& event) {
    m_selected = static_cast<int>(event.GetIndex());
}

void MirolFrame::OnClose(wxCommandEvent&) {
    Close(true);
}

void MirolFrame::OnDbError(wxCommandEvent& event) {
    // The access object reports a database that cannot be opened: no row
    // will be written, which is lost billing data. Say so.
    const wxString message = event.GetString();
    SetStatusText(message.BeforeFirst('\n'), 0);
    std::fprintf(stderr, "%s\n", message.utf8_str().data());
}

// ---------------------------------------------------------------------------
// Client link

int MirolFrame::SlotOf(const wxSocketBase* socket) const {
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        if (m_sockets[slot] == socket)
            return slot;
    }
    return -1;
}

void MirolFrame::ReleaseSlot(int slot) {
    wxSocketBase* socket = m_sockets[slot];
    m_sockets[slot] = nullptr;
    // The queue of a client that stopped reading may have grown to megabytes:
    // give the memory back, not just the bytes.
    std::string().swap(m_outgoing[slot]);
    if (socket)
        socket->Destroy();
}

void MirolFrame::Send(int slot, wxString text) {
    const std::string frame = MakeFrame(text);
    if (!m_sockets[slot])
        return;
    // Frames are queued whole and written without waiting, so a client that
    // does not read holds up nobody; a queue past its bound means the client
    // is gone in all but name.
    m_outgoing[slot] += frame;
    FlushQueue(slot);
    if (m_outgoing[slot].size() > MAX_QUEUED_BYTES) {
        ReleaseSlot(slot);
        SetStatusText(Txt("Egy kliens nem fogadja az üzeneteket, kapcsolata bontva!"), 0);
        RefreshList();
    }
}

void MirolFrame::FlushQueue(int slot) {
    wxSocketBase* socket = m_sockets[slot];
    std::string& queue = m_outgoing[slot];
    std::size_t sent = 0;
    while (sent < queue.size()) {
        socket->Write(queue.data() + sent, std::min(queue.size() - sent, kWriteChunk));
        const std::size_t n = socket->LastWriteCount();
        if (n == 0)
            break;
        sent += n;
    }
    queue.erase(0, sent);
    // Ask to hear when the connection can take more only while bytes wait.
    socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG |
                      (queue.empty() ? 0 : wxSOCKET_OUTPUT_FLAG));
}

void MirolFrame::OnServerEvent(wxSocketEvent& event) {
    if (event.GetSocketEvent() == wxSOCKET_CONNECTION)
        SetStatusText(Txt("Új kapcsolat felépítése.."), 0);
    else
        SetStatusText(Txt("Meghatározatlan szerveroldali esemény!"), 0);

    // Take every connection that is waiting, so that machines switched on
    // together are all placed at once.
    bool accepted = false;
    bool placed = false;
    for (int i = 0; i < 64; ++i) {
        wxSocketBase* socket = m_server->Accept(false);
        if (!socket)
            break;
        accepted = true;
        SetStatusText(Txt("Új kliens kapcsolódott"), 0);
        PlaceConnection(socket);
        placed = placed || SlotOf(socket) >= 0;
    }
    if (!accepted)
        SetStatusText(Txt("Új kliens kapcsolódása sikertelen"), 0);
    if (placed)
        RefreshList();
}

void MirolFrame::PlaceConnection(wxSocketBase* socket) {
    wxIPV4address peer;
    const wxString address = socket->GetPeer(peer) ? peer.IPAddress() : wxString();
    const int slot = MatchSlot(m_clients, address);
    if (slot < 0) {
        socket->Destroy();
        return;
    }
    ReleaseSlot(slot);
    m_sockets[slot] = socket;
    m_greeted[slot] = false;
    socket->SetFlags(wxSOCKET_NOWAIT);
    socket->SetEventHandler(*this, ID_SOCKET);
    socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    socket->Notify(true);
}

void MirolFrame::OnSocketEvent(wxSocketEvent& event) {
    wxSocketBase* socket = event.GetSocket();
    const int slot = SlotOf(socket);
    // Events still queued for a connection that was released or replaced.
    if (slot < 0)
        return;

    switch (event.GetSocketEvent()) {
    case wxSOCKET_INPUT:
        HandleInput(slot);
        break;
    case wxSOCKET_LOST:
        SetStatusText(Txt("Egy kliens lecsatlakoztatása.."), 0);
        SetStatusText(Txt("Kapcsolat törlése.."), 0);
        ReleaseSlot(slot);
        SetStatusText(Txt("Kapcsolat törlése.. kész!"), 0);
        break;
    case wxSOCKET_OUTPUT:
        // Room on the connection again: nothing for the attendant to see.
        FlushQueue(slot);
        return;
    default:
        SetStatusText(Txt("Meghatározatlan kliensoldali esemény!"), 0);
        break;
    }
    RefreshList();
}

void MirolFrame::HandleInput(int slot) {
    // Everything that has arrived is read in one go. Bytes change nothing but
    // the status line, where only the last byte's text would remain, so the
    // last byte alone decides it; and the first greeting byte of a
    // connection is answered with the slot's running time.
    // A large buffer keeps the toolkit's per-read overhead (it re-arms the
    // input watch on every Read) small next to the bytes themselves.
    static unsigned char buffer[64 * 1024];
    wxSocketBase* socket = m_sockets[slot];
    unsigned char last = 0;
    std::size_t total = 0;
    bool greeted = false;
    while (total < kMaxInputPerEvent) {
        socket->Read(buffer, sizeof buffer);
        const std::size_t n = socket->LastReadCount();
        if (n == 0)
            break;
        if (!m_greeted[slot])
            greeted = m_greeted[slot] = std::any_of(buffer, buffer + n, IsKnownClientByte);
        last = buffer[n - 1];
        total += n;
    }
    SetStatusText(ClientBytesStatus(&last, total == 0 ? 0 : 1), 0);
    if (greeted)
        AnswerGreeting(slot);
}

void MirolFrame::AnswerGreeting(int slot) {
    // A machine that greets the server has just started its client program
    // (after a restart, say) and knows nothing of its running time: tell it,
    // as a hand-out would. One without time hears "199" on the next tick.
    if (m_times[slot].remaining > 0)
        Send(slot, StartMessage(static_cast<long>(m_times[slot].remaining) * 1000));
}

// ---------------------------------------------------------------------------
// Accounting tick

void MirolFrame::OnTimer(wxTimerEvent&) {
    // Nothing in here waits or dispatches events, so one tick always ends
    // before the next can begin.
    for (int slot = 0; slot < MAX_CLIENTS; ++slot) {
        UsageTimes& times = m_times[slot];
        if (times.remaining > 0) {
            times.used += TICK_SECONDS;
            times.remaining -= TICK_SECONDS;
        }
        if (times.remaining <= 0 && m_sockets[slot]) {
            Send(slot, TimeUpMessage());
            times = UsageTimes();
        }
    }
    RefreshList();
}

// ---------------------------------------------------------------------------
// Attendant's commands

bool MirolFrame::HasSelection() {
    if (m_list->GetSelectedItemCount() == 1)
        return true;
    ShowMessageBox(Txt("Nincs gép kiválasztva!"), ErrorCaption(), wxOK | wxICON_INFORMATION, this);
    return false;
}

wxString MirolFrame::AskText(const char* prompt, const char* caption, const char* defaultAnswer) {
    return wxGetTextFromUser(Txt(prompt), Txt(caption), Txt(defaultAnswer), nullptr, -1, -1, true);
}

void MirolFrame::OnStart(wxCommandEvent&) {
    if (!HasSelection())
        return;
    const MinutesAnswer answer = ReadMinutesAnswer(AskText(kMinutesPrompt, "Idő beállítása", "60"));
    // Ticks went on while the dialog was open: the time left is what it is
    // now. An addition and a replacement are both one new grant, from now.
    const int slot = m_selected;
    UsageTimes& times = m_times[slot];
    const long long now = NowSeconds();
    long long granted = 0;
    // The milliseconds of the start message are signed 32-bit: refuse what
    // does not fit, or a clock that is broken, before anything changes.
    if (!GrantedSeconds(answer, times.remaining, &granted) || !GrantFits(granted, now)) {
        ShowMessageBox(Txt("Érvénytelen időtartam!"), ErrorCaption(), wxOK | wxICON_ERROR, this);
        return;
    }
    times.start = now;
    times.end = now + granted;
    times.used = 0;
    times.remaining = granted;
    m_unrestored[slot] = false;

    // The row goes first: a restart finds running grants in the log, so a
    // machine must not start on a grant that is not there yet. A row that
    // cannot be written is reported and the hand-out goes on.
    const LogResult written = WriteLogRow(*m_db, slot, times.start, times.end, times.remaining);
    if (!written.ok()) {
        const wxString text = RowLostText(written);
        PrintLogError(text, written);
        SetStatusText(text, 0);
    }
    Send(slot, StartMessage(static_cast<long>(times.remaining) * 1000));
}

void MirolFrame::OnStop(wxCommandEvent&) {
    if (!HasSelection())
        return;
    const wxString reason = AskText("Leállítása oka:", "Leállítás", "");
    Send(m_selected, StopMessage(reason));
}

void MirolFrame::OnNewUser(wxCommandEvent&) {
    if (!HasSelection())
        return;
    const wxString name = AskText("Új felhasználónév:", "Új felhasználó", "");
    Send(m_selected, UserMessage(name));
}

void MirolFrame::OnSendMsg(wxCommandEvent&) {
    if (!HasSelection())
        return;
    if (!m_sockets[m_selected])
        return;
    SetStatusText(Txt("Üzenet küldése.."), 0);
    const wxString text = AskText("Küldendő üzenet:", "Üzenetküldés", "");
    const wxSocketBase* socket = m_sockets[m_selected];
    Send(m_selected, TextMessage(text));
    // A send that released the connection has said so on the status line;
    // that text is for the attendant to read, not to be covered at once.
    if (m_sockets[m_selected] == socket)
        SetStatusText(Txt("Üzenet küldése.. kész!"), 0);
}
