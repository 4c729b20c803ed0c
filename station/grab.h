// The platform's part of the lock, here for X11: taking the keyboard and
// the pointer, keeping the lock's windows above every other window, and
// making a window one that the window manager leaves alone. Another
// platform replaces this file and nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

class wxTopLevelWindow;

namespace station {

// Makes `window` one that the window manager does not frame, move, close or
// stack (an override-redirect window on X11). Called before it is first
// shown.
void MakeUnmanaged(wxTopLevelWindow* window);

// Holds the keyboard and the pointer for the lock, on a display connection
// of its own, so that no key or click reaches any window (the lock's own
// included: it has nothing to type into). While it guards windows, it puts
// them back on top whenever another window is mapped or raised above them.
class Grab {
public:
    Grab();
    ~Grab();
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;

    // Tries to take the keyboard and the pointer (what is already held is
    // kept); whether both are held now.
    bool Take();
    // Lets both go.
    void Release();
    bool Held() const;
    // What keeps the grab from being taken, in Hungarian ("" while held).
    std::string Problem() const;
    // The windows to keep above all others; none stops guarding.
    void KeepAbove(const std::vector<wxTopLevelWindow*>& windows);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace station
