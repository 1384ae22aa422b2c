/*
 * Injects pointer and key input over an X connection of its own and posts close requests to
 * windows. The constructor opens that connection or leaves it null, and the other methods then do
 * nothing. Each request ends in a flush, which sends the queued events without waiting for their
 * effect.
 */
#include "XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

XTestPointer::XTestPointer() {
    Display* d = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (d && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        d = nullptr;
    }
    display_ = d;
}

XTestPointer::~XTestPointer() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestPointer::move(int x, int y) {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    // Screen -1 means the one the pointer is already on.
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XFlush(d);
}

void XTestPointer::click(int button) {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    XTestFakeButtonEvent(d, unsigned(button), True, 0);
    // The server holds the release back 20 ms after the press.
    XTestFakeButtonEvent(d, unsigned(button), False, 20);
    XFlush(d);
}

void XTestPointer::key(const char* keysym, bool control) {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    // Control goes down before the key and up after it, so the key's events carry the modifier.
    if (control) XTestFakeKeyEvent(d, ctrl, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 10);
    if (control) XTestFakeKeyEvent(d, ctrl, False, 0);
    XFlush(d);
}

void XTestPointer::closeWindow(unsigned long window) {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the message goes to the client that created the window.
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    XFlush(d);
}
