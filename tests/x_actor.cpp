// The other programs on a room PC's display, for the tests of the lock:
// a window that the user types into and that says which keys reached it,
// a keyboard that types, and the room user's attacks on the lock through the
// X server (which anyone on the display may make). Each prints one line per
// event with the moment on CLOCK_BOOTTIME, in milliseconds, so a test can
// set it beside the service's log.
//   x_actor witness                a window with the keyboard focus; "ready ID",
//                                  then "key MS" for every key that reaches it
//   x_actor type INTERVAL COUNT    types COUNT keys (XTest, as a keyboard
//                                  does), one every INTERVAL ms; "typed N"
//   x_actor kill-loop INTERVAL     every INTERVAL ms, XKillClient of every
//                                  window titled "Tavlo…"; "killed MS" each
//   x_actor kill-when FILE         connected ("ready"), XKillClient of the
//                                  Tavlo windows once FILE is there (the
//                                  display may refuse new clients by then)
//   x_actor grab-after-kill        XKillClient of the Tavlo windows, then the
//                                  keyboard taken for a window of its own
//                                  ("grabbed MS"), then "key MS" for every key
//                                  that reaches it
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long BootMs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Say(const char* what) {
    std::printf("%s %lld\n", what, BootMs());
    std::fflush(stdout);
}

// Windows come and go under it: their errors are expected.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::string Title(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// The Tavlo windows among the root's children and their children (a
// window manager's frames hold the managed ones).
void FindTavlo(Display* display, Window parent, int depth, std::vector<Window>* found) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        if (Title(display, children[i]).compare(0, 5, "Tavlo") == 0)
            found->push_back(children[i]);
        else if (depth > 0)
            FindTavlo(display, children[i], depth - 1, found);
    }
    if (children)
        XFree(children);
}

int KillTavlo(Display* display) {
    std::vector<Window> found;
    FindTavlo(display, DefaultRootWindow(display), 1, &found);
    for (Window w : found)
        XKillClient(display, w);
    XSync(display, False);
    return static_cast<int>(found.size());
}

Window OwnWindow(Display* display, const char* title) {
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, 300, 200, 0,
                                         0, WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, w, title);
    XSelectInput(display, w, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, w);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    return w;
}

// Reports every key that reaches `w` until the process is ended.
void CountKeys(Display* display, Window w, bool keepFocus) {
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                Say("key");
        }
        if (keepFocus) {
            // The focus is the witness's, as a user's window that they
            // clicked into keeps it.
            Window focus;
            int revert;
            XGetInputFocus(display, &focus, &revert);
            if (focus != w)
                XSetInputFocus(display, w, RevertToParent, CurrentTime);
            XFlush(display);
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 100);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_actor: no display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    if (mode == "witness") {
        const Window w = OwnWindow(display, "key witness");
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        XSync(display, False);
        std::printf("ready %lu\n", w);
        std::fflush(stdout);
        CountKeys(display, w, true);
    }
    if (mode == "type" && argc == 4) {
        const long interval = std::atol(argv[2]), count = std::atol(argv[3]);
        const KeyCode key = XKeysymToKeycode(display, XK_a);
        for (long i = 0; i < count; ++i) {
            XTestFakeKeyEvent(display, key, True, 0);
            XTestFakeKeyEvent(display, key, False, 0);
            XFlush(display);
            timespec pause{interval / 1000, (interval % 1000) * 1000000};
            nanosleep(&pause, nullptr);
        }
        XSync(display, False);
        std::printf("typed %ld\n", count);
        return 0;
    }
    if (mode == "kill-loop" && argc == 3) {
        const long interval = std::atol(argv[2]);
        for (;;) {
            if (KillTavlo(display) > 0)
                Say("killed");
            timespec pause{interval / 1000, (interval % 1000) * 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    if (mode == "kill-when" && argc == 3) {
        std::printf("ready\n");
        std::fflush(stdout);
        while (access(argv[2], F_OK) != 0) {
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        KillTavlo(display);
        Say("killed");
        return 0;
    }
    if (mode == "grab-after-kill") {
        const Window w = OwnWindow(display, "grabber");
        while (KillTavlo(display) == 0) {
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        Say("killed");
        while (XGrabKeyboard(display, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
               GrabSuccess) {
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        Say("grabbed");
        CountKeys(display, w, false);
    }
    std::fprintf(stderr, "x_actor: unknown mode %s\n", mode.c_str());
    return 2;
}
