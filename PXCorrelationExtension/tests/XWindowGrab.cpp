// Reads a window's pixels back from the X server (Xlib), kept apart from the tests: Xlib's macros
// (None, Bool, Status) clash with ordinary C++ names.
#include "XWindowGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

#include "XWindowFind.h"

// Looks the window up by title, reads it as one XImage and converts that to RGBA bytes; out stays
// empty if a step yields nothing, and the display is still closed.
std::optional<ostrel::testing::RgbaImage> grabWindow(const std::string& title) {
    using ostrel::testing::RgbaImage;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    std::optional<RgbaImage> out;
    XWindowAttributes a{};
    const Window w = ostrel::testing::findViewableWindow(d, title);
    if (w && XGetWindowAttributes(d, w, &a)) {
        if (XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes,
                                    ZPixmap)) {
            RgbaImage rgba;
            rgba.width = a.width;
            rgba.height = a.height;
            rgba.pixels.resize(size_t(a.width) * size_t(a.height) * 4);
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const unsigned long p = XGetPixel(img, x, y);
                    // Rows are packed without padding: with width 100, pixel (3, 2) starts at byte
                    // (2 * 100 + 3) * 4 = 812.
                    uint8_t* q = &rgba.pixels[(size_t(y) * size_t(a.width) + size_t(x)) * 4];
                    // These shifts go with masks 0xff0000, 0xff00 and 0xff: a pixel 0x336699 gives
                    // 0x33, 0x66, 0x99.
                    q[0] = uint8_t((p & img->red_mask) >> 16);
                    q[1] = uint8_t((p & img->green_mask) >> 8);
                    q[2] = uint8_t(p & img->blue_mask);
                    q[3] = 255;
                }
            // XGetImage hands ownership to the caller.
            XDestroyImage(img);
            out = std::move(rgba);
        }
    }
    XCloseDisplay(d);
    return out;
}

