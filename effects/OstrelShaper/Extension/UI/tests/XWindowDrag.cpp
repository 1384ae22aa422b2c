#include "XWindowDrag.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

XWindowPointer::XWindowPointer(const std::string& title) {
    Display* d = XOpenDisplay(nullptr);
    display_ = d;
    if (!d) return;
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
    Window child = 0;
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
