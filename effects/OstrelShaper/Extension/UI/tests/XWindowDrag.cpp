#include "XWindowDrag.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

// A press at one point of the window, a move in steps and a release, through XTest.
bool dragInWindow(const std::string& title, int x0, int y0, int x1, int y1) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
    if (children) XFree(children);
    int ox = 0, oy = 0;
    Window child = 0;
    bool ok = found && XTranslateCoordinates(d, found, root, 0, 0, &ox, &oy, &child);
    if (ok) {
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
        XTestFakeMotionEvent(d, -1, ox + x0, oy + y0, 0);
        XFlush(d);
        pause();
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        pause();
        for (int i = 1; i <= 10; ++i) {
            XTestFakeMotionEvent(d, -1, ox + x0 + (x1 - x0) * i / 10, oy + y0 + (y1 - y0) * i / 10, 0);
            XFlush(d);
            pause();
        }
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        pause();
    }
    XCloseDisplay(d);
    return ok;
}

