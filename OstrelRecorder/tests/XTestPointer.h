#pragma once
// A person's mouse on the test's X display (XTest): the events go through the X server into the
// program's own connection, as a real pointer's do. Positions are the screen's.
class XTestPointer {
public:
    XTestPointer();
    ~XTestPointer();
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    bool ok() const { return display_ != nullptr; }  // the display opened and has XTest
    void move(int x, int y);
    // Presses and releases `button` (1 left, 3 right) where the pointer is.
    void click(int button);
    // Presses and releases a key, given as an X keysym name ("Return", "Down", "q").
    void key(const char* keysym, bool control = false);
    // Asks the top-level `window` to close, as a window manager does (WM_DELETE_WINDOW).
    void closeWindow(unsigned long window);

private:
    void* display_ = nullptr;
};
