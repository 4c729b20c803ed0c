// Holds the keyboard and the pointer of the display for a while, the way
// another program would (a screen locker, an open menu), so that a test can
// see what the station does when it cannot take them.
//   grab_holder MILLISECONDS
// Prints "held" once it holds both, and lets go after MILLISECONDS.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = DefaultRootWindow(display);
    if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
            GrabSuccess ||
        XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime) != GrabSuccess)
        return 1;
    XSync(display, False);
    std::puts("held");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[1])));
    XCloseDisplay(display);
    return 0;
}
