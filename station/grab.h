// The platform's part of the lock, here for X11: taking the keyboard and
// the pointer, and keeping the station's windows above every other window.
// Another platform replaces this file (with xwindows.* and screens.*) and
// nothing else.
//
// How nothing stays above the lock. A window that any program maps or
// raises goes to the top of the stack, override-redirect or not, so a lock
// that only raises itself again loses for the moment in between (a window
// that raises itself every few milliseconds was above such a lock in most
// samples). The lock's window is therefore put into the X Composite
// extension's overlay window, which the X server keeps above every other
// window on the screen: nothing that another program does to the stack can
// reach above it, and a compositing window manager that draws into the same
// overlay draws below the lock's window. Where the extension is missing, the
// lock falls back to raising itself again at once whenever another window
// is mapped or restacked.
//
// The running windows (the corner window and the notices) are kept above
// other windows by that raising, which is enough for them, and at most every
// kRaiseGapMs, so that two programs that both keep a window on top cannot
// make each other spin.
#pragma once

#include <memory>
#include <string>
#include <vector>

class wxTopLevelWindow;

namespace station {

class Grab {
public:
    // The shortest time between two raisings of the running windows.
    static constexpr int kRaiseGapMs = 50;

    Grab();
    ~Grab();
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;

    // Tries to take the keyboard and the pointer, on a display connection of
    // its own, so that no key or click reaches any window (the lock's own
    // included: it has nothing to type into); what is already held is kept.
    // Whether both are held now.
    bool Take();
    // Lets both go.
    void Release();
    bool Held() const;
    // What keeps the grab from being taken, in Hungarian ("" while held).
    std::string Problem() const;

    // Puts the lock's window above everything (see above). Called before
    // the window is shown; it may be moved and resized while covered.
    void Cover(wxTopLevelWindow* lock);
    // Gives the lock's window back to the desktop's stack, once hidden.
    void Uncover();
    // Whether the lock is above everything by construction (the overlay),
    // rather than by raising itself.
    bool CoveredByOverlay() const;

    // The running windows to keep above others (none: stop); raises them now.
    void KeepAbove(const std::vector<wxTopLevelWindow*>& windows);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace station
