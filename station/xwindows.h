// The platform's small parts, here for X11: reaching the X window of a
// toolkit window, making a window one that the window manager leaves alone,
// a text property on a window, and the claim that one station runs on a
// display. Another platform replaces this file (with grab.* and screens.*)
// and nothing else.
#pragma once

#include <memory>
#include <string>

class wxTopLevelWindow;

namespace station {

// The X window of `window`, realized if it was not yet (0 without one).
unsigned long XWindowOf(wxTopLevelWindow* window);

// Makes `window` one that the window manager does not frame, move, close,
// minimise, focus, list in a task bar or stack (an override-redirect window
// on X11). Called before it is first shown. The station's windows are all
// such windows: under any window manager they look and stay as they are
// made, and none of them can take the keyboard.
void MakeUnmanaged(wxTopLevelWindow* window);

// Waits until the toolkit's display connection has sent everything and the
// X server has done it, so that another connection sees its windows as they
// now are.
void SyncToolkit();

// Sets the UTF-8 text property `name` of `window` (through the toolkit's
// own connection, in order with its other requests).
void SetTextProperty(wxTopLevelWindow* window, const char* name, const std::string& text);

// The claim that a station runs on this display: an X selection owned while
// the program lives. A second station started on the same display (an
// autostart entry and a ~/.xsession line, say) finds it taken and leaves,
// rather than putting a window of its own over the first one's lock.
class DisplayClaim {
public:
    DisplayClaim();
    ~DisplayClaim();
    DisplayClaim(const DisplayClaim&) = delete;
    DisplayClaim& operator=(const DisplayClaim&) = delete;

    // Takes the claim, trying for up to `patienceMs` while another station
    // holds it (one that was just killed still holds it until the X server
    // has seen its connection close). False when another station holds it
    // all that time, or the display cannot be reached.
    bool Take(int patienceMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace station
