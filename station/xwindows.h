// The platform's small parts, here for X11: reaching the X window of a
// toolkit window, making a window one that the window manager leaves alone,
// and a text property on a window. Another platform replaces this file
// (with grab.* and screens.*) and nothing else.
#pragma once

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

} // namespace station
