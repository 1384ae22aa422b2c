#pragma once
// Finds a top-level window of the test's X display by its title. Include it only from sources
// that take Xlib already: its macros (None, Bool, Status) clash with ordinary C++ names.
#include <X11/Xlib.h>

#include <string>

namespace ostrel::testing {

// The first mapped top-level window titled `title`, or 0.
inline Window findViewableWindow(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (!XFetchName(d, children[i], &name) || !name) continue;
        const bool match = title == name;
        XFree(name);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

}  // namespace ostrel::testing
