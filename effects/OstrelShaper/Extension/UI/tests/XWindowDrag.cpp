/*
 * Finds a window by title once, keeps its offset from the root window, and turns later window
 * points into XTest events. Without a display or a match, moves and presses do nothing.
 */
#include "XWindowDrag.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "XWindowFind.h"

XWindowPointer::XWindowPointer(const std::string& title) {
    Display* d = XOpenDisplay(nullptr);
    display_ = d;
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    const Window found = ostrel::testing::findViewableWindow(d, title);
    Window child = 0;
    // The origin is read only here, so a window that moves afterwards leaves it stale.
    ok_ = found && XTranslateCoordinates(d, found, root, 0, 0, &originX_, &originY_, &child);
}

XWindowPointer::~XWindowPointer() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XWindowPointer::move(int x, int y) {
    if (!ok_) return;
    auto* d = static_cast<Display*>(display_);
    XTestFakeMotionEvent(d, -1, originX_ + x, originY_ + y, 0);
    XFlush(d);
}

void XWindowPointer::button(bool down) {
    if (!ok_) return;
    auto* d = static_cast<Display*>(display_);
    XTestFakeButtonEvent(d, 1, down ? True : False, 0);
    XFlush(d);
}
