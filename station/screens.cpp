#include "screens.h"

#include <wx/evtloop.h>
#include <wx/event.h>
#include <wx/evtloopsrc.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace station {

struct ScreenWatch::Impl : public wxEventLoopSourceHandler {
    std::function<void()> changed;
    Display* display = nullptr;
    wxEventLoopSource* source = nullptr;
    bool randr = false;
    int randrEvent = 0;
    bool monitors = false; // RandR 1.5: monitors, also those set by hand
    Atom workArea = None, currentDesktop = None;
    bool inHandler = false;
    wxEvtHandler later; // its queued calls go with it

    void Open() {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const Window root = DefaultRootWindow(display);
        int error = 0, major = 0, minor = 0;
        randr = XRRQueryExtension(display, &randrEvent, &error) &&
                XRRQueryVersion(display, &major, &minor);
        monitors = randr && (major > 1 || minor >= 5);
        if (randr)
            XRRSelectInput(display, root,
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                               RROutputChangeNotifyMask);
        workArea = XInternAtom(display, "_NET_WORKAREA", False);
        currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
        // The root's own size changes come as its ConfigureNotify (also
        // where RandR is missing; `xrandr --setmonitor` brings one too), the
        // work area as a change of its property.
        XSelectInput(display, root, StructureNotifyMask | PropertyChangeMask);
        source =
            wxEventLoopBase::AddSourceForFD(ConnectionNumber(display), this, wxEVENT_SOURCE_INPUT);
    }

    // Reads every event that has come and calls `changed` once for them.
    // Its reading of the screen (Shape()) makes round trips on this
    // connection, and the events that arrive meanwhile (the next step of an
    // `xrandr` call) go into Xlib's queue, after which the socket no longer
    // announces them: they are read here until the queue stays empty.
    void OnReadWaiting() override {
        inHandler = true;
        bool change = false;
        do {
            change = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                change |= Changes(&event);
            }
            if (change && changed)
                changed();
        } while (change && XEventsQueued(display, QueuedAlready) > 0);
        inHandler = false;
    }

    bool Changes(XEvent* event) {
        if ((randr && (event->type == randrEvent + RRScreenChangeNotify ||
                       event->type == randrEvent + RRNotify)) ||
            event->type == ConfigureNotify) {
            XRRUpdateConfiguration(event);
            return true;
        }
        if (event->type == PropertyNotify)
            return event->xproperty.atom == workArea || event->xproperty.atom == currentDesktop;
        return false;
    }

    // Events that a reading of the screen outside the handler left in the
    // queue are read on the next turn of the loop.
    void ReadQueuedLater() {
        if (!inHandler && XEventsQueued(display, QueuedAlready) > 0)
            later.CallAfter([this] { OnReadWaiting(); });
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

    // A CARDINAL property of the root, as many values as it holds (at most
    // `max`).
    std::vector<long> Cardinals(Atom property, long max) {
        std::vector<long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, max, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && data) {
            const long* longs = reinterpret_cast<const long*>(data);
            values.assign(longs, longs + count);
        }
        if (data)
            XFree(data);
        return values;
    }

    void ReadMonitors(ScreenShape* shape) {
        const Window root = DefaultRootWindow(display);
        if (monitors) {
            int count = 0;
            XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
            for (int i = 0; list && i < count; ++i) {
                shape->monitors.push_back(
                    Area{list[i].x, list[i].y, list[i].width, list[i].height});
                if (list[i].primary)
                    shape->primary = i;
            }
            if (list)
                XRRFreeMonitors(list);
            return;
        }
        if (!randr)
            return;
        // Before RandR 1.5: the screen's active CRTCs.
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        if (!resources)
            return;
        const RROutput primary = XRRGetOutputPrimary(display, root);
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
            if (!crtc)
                continue;
            if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
                for (int o = 0; o < crtc->noutput; ++o)
                    if (crtc->outputs[o] == primary)
                        shape->primary = static_cast<int>(shape->monitors.size());
                shape->monitors.push_back(Area{crtc->x, crtc->y, static_cast<int>(crtc->width),
                                               static_cast<int>(crtc->height)});
            }
            XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
    }
};

ScreenWatch::ScreenWatch(std::function<void()> changed) : m_impl(std::make_unique<Impl>()) {
    m_impl->changed = std::move(changed);
    m_impl->Open();
}

ScreenWatch::~ScreenWatch() {
    delete m_impl->source;
    if (m_impl->display)
        XCloseDisplay(m_impl->display);
}

ScreenShape ScreenWatch::Shape() {
    Impl& s = *m_impl;
    ScreenShape shape;
    if (!s.display)
        return shape;
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(s.display, DefaultRootWindow(s.display), &root, &x, &y, &width, &height,
                     &border, &depth))
        shape.root = Area{0, 0, static_cast<int>(width), static_cast<int>(height)};
    s.ReadMonitors(&shape);
    // _NET_WORKAREA holds one area per desktop; the current one counts.
    const std::vector<long> desktop = s.Cardinals(s.currentDesktop, 1);
    const long index = desktop.empty() ? 0 : desktop[0];
    const std::vector<long> areas = s.Cardinals(s.workArea, 4 * 64);
    if (index >= 0 && static_cast<std::size_t>(index * 4 + 4) <= areas.size()) {
        const long* a = &areas[static_cast<std::size_t>(index * 4)];
        shape.workArea = Area{static_cast<int>(a[0]), static_cast<int>(a[1]),
                              static_cast<int>(a[2]), static_cast<int>(a[3])};
    }
    s.ReadQueuedLater();
    return shape;
}

} // namespace station
