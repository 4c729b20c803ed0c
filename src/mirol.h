// The application object and the main window, which owns every piece of
// server state: the client slots, the listening socket, the accounting timer
// and the usage-log database.
#pragma once

#include "libwxsqlite.h"
#include "protocol.h"
#include "usagelog.h"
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
#include <vector>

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

constexpr int TICK_MS = 3000;
constexpr int TICK_SECONDS = 3;
// Bytes waiting for one client beyond this mean it has stopped reading.
constexpr std::size_t MAX_QUEUED_BYTES = 8u << 20;

// "Tavlo - Szerver" and the program's version.
wxString MainWindowTitle();

// The eight texts of slot `slot`'s row in the client status list. A slot
// whose grant could not be restored at start-up (`unrestored`) says so in
// its state column until its next hand-out.
std::array<wxString, 8> SlotRowTexts(int slot, const UsageTimes& times, bool connected,
                                     bool unrestored = false);

// What the window says when the usage log fails it, on the status line and
// on standard error. Why, in the attendant's words:
wxString LogProblemText(const LogResult& result);
// A hand-out whose row was not written.
wxString RowLostText(const LogResult& result);
// A start-up that could not read the running grants.
wxString RestoreFailedText(const LogResult& result);
// Machines whose newest rows (`rows`, by machine) are not rows the server
// writes, so their grants cannot be restored.
wxString UnusableRowsText(const std::vector<LogRow>& rows);
// The message box at start-up for either of the last two: the text, then
// what to do.
wxString RestoreFailedBoxText(const LogResult& result);
wxString UnusableRowsBoxText(const std::vector<LogRow>& rows);
// The line on standard error for such a text: the text itself, then
// SQLite's own words for developers when it said anything.
std::string LogErrorLine(const wxString& text, const LogResult& result);

class MirolApp : public wxApp {
public:
    MirolApp();
    bool OnInit() override;
    // Left to right, as the toolkit answers for the C locale the program
    // keeps: the window speaks Hungarian whatever the PC's language. Asked
    // itself, the toolkit builds its table of every language first, for the
    // window's first control (some 4 % of start-up).
    wxLayoutDirection GetLayoutDirection() const override { return wxLayout_LeftToRight; }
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
    wxString RestoreGrants();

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
    // The slots whose newest log row could not be restored at start-up, until
    // their next hand-out.
    std::array<bool, MAX_CLIENTS> m_unrestored{};

    wxDECLARE_EVENT_TABLE();
};
