// The application object and the main window, which owns every piece of
// server state: the client slots, the listening socket, the accounting timer
// and the usage-log database.
#pragma once

#include "libwxsqlite.h"
#include "protocol.h"
#include "widgets.h"

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/socket.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

enum {
    ID_START = 201,
    ID_STOP,
    ID_NEWUSER,
    ID_SENDMSG,
    ID_QUIT,
    ID_LIST,
    ID_SERVER,
    ID_SOCKET,
    ID_TIMER,
};

constexpr int MAX_CLIENTS = 8;
constexpr int TICK_MS = 3000;
constexpr int TICK_SECONDS = 3;
// Bytes waiting for one client beyond this mean it has stopped reading.
constexpr std::size_t MAX_QUEUED_BYTES = 8u << 20;

// Usage times of one slot; 0 means unset, time runs while remaining > 0.
struct UsageTimes {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t used = 0;
    std::int32_t remaining = 0;
};

// "Tavlo - Szerver" and the program's version.
wxString MainWindowTitle();

// The eight texts of slot `slot`'s row in the client status list.
std::array<wxString, 8> SlotRowTexts(int slot, const UsageTimes& times, bool connected);

// The times of a slot whose newest log row is `row`, at `now`: the grant
// still runs when the row is valid and its end lies after now; otherwise the
// slot stays cleared.
UsageTimes RestoredTimes(const LogRow& row, long long now);

class MirolApp : public wxApp {
public:
    bool OnInit() override;
};

class MirolFrame : public wxFrame {
public:
    MirolFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MirolFrame() override;

    void Init();
    void InitGUI();
    void RefreshList();
    void Send(int slot, wxString text);

    void OnServerEvent(wxSocketEvent& event);
    void OnSocketEvent(wxSocketEvent& event);
    void OnSelect(wxListEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnNewUser(wxCommandEvent& event);
    void OnSendMsg(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnDbError(wxCommandEvent& event);

private:
    bool HasSelection();
    wxString AskText(const char* prompt, const char* caption, const char* defaultAnswer);
    int SlotOf(const wxSocketBase* socket) const;
    void PlaceConnection(wxSocketBase* socket);
    void HandleInput(int slot);
    void AnswerGreeting(int slot);
    void FlushQueue(int slot);
    void ReleaseSlot(int slot);
    void RestoreGrants();

    wxStaticBoxSizer* m_listBox = nullptr;
    wxStaticBoxSizer* m_buttonBox = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_startRow = nullptr;
    wxBoxSizer* m_commandRow = nullptr;
    wxButton* m_startButton = nullptr;
    wxButton* m_stopButton = nullptr;
    wxButton* m_newUserButton = nullptr;
    wxButton* m_sendMsgButton = nullptr;
    wxButton* m_quitButton = nullptr;
    wxListControl* m_list = nullptr;
    std::unique_ptr<wxTimer> m_timer;
    std::unique_ptr<wxSocketServer> m_server;
    std::array<wxSocketBase*, MAX_CLIENTS> m_sockets{};
    wxArrayString m_clients;
    std::unique_ptr<wxSQLite> m_db;
    std::array<UsageTimes, MAX_CLIENTS> m_times{};
    std::int32_t m_selected = 0;
    // Bytes of whole frames not yet taken by each slot's connection.
    std::array<std::string, MAX_CLIENTS> m_outgoing;
    // Whether each slot's connection has greeted the server (and was told
    // its running time) already.
    std::array<bool, MAX_CLIENTS> m_greeted{};

    wxDECLARE_EVENT_TABLE();
};
