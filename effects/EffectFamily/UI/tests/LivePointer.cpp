// Kept apart from the tests: Xlib's macros (None, Bool, Status) clash with ordinary C++ names.
#include "LivePointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include "XWindowFind.h"

bool dragInWindow(const std::string& title, const std::vector<std::pair<int, int>>& path) {
    // An empty path has no point to press at, and path.front() below needs at least one.
    if (path.empty()) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int event, error, major, minor;
    bool done = false;
    const Window root = DefaultRootWindow(d);
    // With no XTest extension the target stays 0, so the function goes straight to closing the
    // display and returns false.
    const Window target = XTestQueryExtension(d, &event, &error, &major, &minor)
                              ? ostrel::testing::findViewableWindow(d, title)
                              : 0;
    if (target) {
        int ox = 0, oy = 0;
        Window child;
        // XTest motion takes screen coordinates, so each point is shifted by the window's origin:
        // with the window at (100, 50), the point (10, 20) is sent as (110, 70).
        XTranslateCoordinates(d, target, root, 0, 0, &ox, &oy, &child);
        const int screen = DefaultScreen(d);
        auto move = [&](const std::pair<int, int>& p) {
            XTestFakeMotionEvent(d, screen, ox + p.first, oy + p.second, CurrentTime);
            XSync(d, False);
            usleep(30000);  // a few frames per step, as a hand moves
        };
        // The pointer has to arrive before the press, or the button would go down wherever it was
        // last left.
        move(path.front());
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        usleep(100000);
        // Begins with the first point again, so a path of one point still becomes a press, a pause
        // and a release in place.
        for (const auto& p : path) move(p);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        usleep(50000);
        done = true;
    }
    XCloseDisplay(d);
    return done;
}
