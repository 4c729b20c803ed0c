// What the station's shell tests do on the X display that no stock tool
// does, each as a program that another program could be on a room's PC:
//
//   xprobe hold MS
//       holds the keyboard and the pointer for MS milliseconds, as another
//       program would (a screen locker, an open menu); prints "held" once it
//       holds both.
//   xprobe raise MS
//       maps a magenta override-redirect window at 200,200 (300×300) and
//       raises it every 5 ms for MS milliseconds, as a program that wants to
//       stay on top would; meanwhile, on a connection of its own, looks at
//       the screen in its middle every 100 ms and prints "above N of M": in
//       how many of the samples it could be seen.
//   xprobe covered MS RRGGBB X,Y...
//       waits up to MS milliseconds until every point X,Y of the screen shows
//       the colour RRGGBB; prints "covered after N ms" and ends with 0, or
//       "not covered: X,Y is RRGGBB" and ends with 1.
//
// Pixels are read from the root window, which gives what the screen shows,
// a compositing window manager's drawing and the overlay included.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

unsigned long Pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFF;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

int Hold(Display* display, long ms) {
    const Window root = DefaultRootWindow(display);
    if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
            GrabSuccess ||
        XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime) != GrabSuccess)
        return 1;
    XSync(display, False);
    std::puts("held");
    std::fflush(stdout);
    SleepMs(ms);
    return 0;
}

int Raise(Display* display, long ms) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF00FF;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 200, 200, 300, 300, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    Display* looker = XOpenDisplay(nullptr);
    if (!looker)
        return 1;
    int above = 0, samples = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextSample = start + std::chrono::milliseconds(100);
    while (Clock::now() - start < std::chrono::milliseconds(ms)) {
        XRaiseWindow(display, window);
        XFlush(display);
        SleepMs(5);
        if (Clock::now() >= nextSample) {
            ++samples;
            above += Pixel(looker, 350, 350) == 0xFF00FF;
            nextSample += std::chrono::milliseconds(100);
        }
    }
    std::printf("above %d of %d\n", above, samples);
    XCloseDisplay(looker);
    return 0;
}

int Covered(Display* display, long ms, unsigned long colour, const std::vector<std::string>& at) {
    std::vector<std::pair<int, int>> points;
    for (const std::string& point : at) {
        int x = 0, y = 0;
        if (std::sscanf(point.c_str(), "%d,%d", &x, &y) != 2)
            return 2;
        points.emplace_back(x, y);
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        std::size_t wrong = points.size();
        unsigned long seen = 0;
        for (std::size_t i = 0; i < points.size() && wrong == points.size(); ++i) {
            seen = Pixel(display, points[i].first, points[i].second);
            if (seen != colour)
                wrong = i;
        }
        const long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (wrong == points.size()) {
            std::printf("covered after %ld ms\n", took);
            return 0;
        }
        if (took >= ms) {
            std::printf("not covered: %s is %06lx\n", at[wrong].c_str(), seen);
            return 1;
        }
        SleepMs(5);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const std::string mode = argv[1];
    const long ms = std::atol(argv[2]);
    int status = 2;
    if (mode == "hold")
        status = Hold(display, ms);
    else if (mode == "raise")
        status = Raise(display, ms);
    else if (mode == "covered" && argc >= 5)
        status = Covered(display, ms, std::strtoul(argv[3], nullptr, 16),
                         std::vector<std::string>(argv + 4, argv + argc));
    XCloseDisplay(display);
    return status;
}
