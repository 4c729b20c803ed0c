// tavlo-alert: the launcher's way of telling the attendant why Tavlo did not
// start. The menu entry runs the launcher without a terminal, so a line on
// standard error alone is never seen: this program prints the text there and
// shows it in a message box with the caption "Tavlo – hiba" on the user's display.
//
//   tavlo-alert TEXT
//
// The line on standard error comes first, so it is there even when no box can
// be shown (no display, or the display refuses the connection); then the box
// waits for the user to close it. Exit status 0 once the text is printed,
// 2 on a bad command line.

#include "translations.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

const char kUsage[] = "Usage: tavlo-alert TEXT\n"
                      "Prints TEXT on standard error and shows it in a message box captioned\n"
                      "\"Tavlo – hiba\" on the display named by DISPLAY (or WAYLAND_DISPLAY).\n";

bool HasDisplayVariable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The launcher passes UTF-8; a path in another encoding still shows, byte for
// byte, rather than as an empty box.
wxString FromArgument(const char* text) {
    wxString converted = wxString::FromUTF8(text);
    if (converted.empty() && *text != '\0') {
        converted = wxString::From8BitData(text);
    }
    return converted;
}

// The toolkit's start-up and clean-up as one owned resource. The toolkit's
// own complaint about an unusable display is silenced: the text has already
// been printed, and that is all that can be done without a display.
class GuiSession {
public:
    GuiSession() {
        wxApp::SetInstance(new wxApp); // owned by the toolkit from here on
        wxLogNull quiet;
        m_ok = wxEntryStart(m_argc, m_argv);
    }
    ~GuiSession() {
        if (m_ok) {
            wxEntryCleanup();
        }
    }
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    bool IsOk() const { return m_ok; }

private:
    // The toolkit sees no arguments of ours: the text must never be taken
    // for one of its options (--display, --name, ...).
    char m_name[12] = "tavlo-alert";
    char* m_argv[2] = {m_name, nullptr};
    int m_argc = 1;
    bool m_ok = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::fprintf(stderr, "tavlo: %s\n", argv[1]);
    std::fflush(stderr);
    if (!HasDisplayVariable()) {
        return kExitOk;
    }
    GuiSession gui;
    if (gui.IsOk()) {
        // The box's caption and button in Hungarian, as in the server.
        LoadToolkitTranslations();
        ShowMessageBox(FromArgument(argv[1]), ErrorCaption(), wxOK | wxICON_ERROR);
    }
    return kExitOk;
}
