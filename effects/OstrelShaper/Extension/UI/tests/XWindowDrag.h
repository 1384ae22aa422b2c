#pragma once
// Synthetic pointer input into a window on the test's X display (DISPLAY), through XTest.
#include <string>

// The pointer over the mapped top-level window titled `title`; positions are window points.
class XWindowPointer {
public:
    explicit XWindowPointer(const std::string& title);
    ~XWindowPointer();
    XWindowPointer(const XWindowPointer&) = delete;
    XWindowPointer& operator=(const XWindowPointer&) = delete;

    bool ok() const { return ok_; }  // the display opened and the window was found
    void move(int x, int y);
    void button(bool down);  // the left button

private:
    void* display_ = nullptr;
    int originX_ = 0, originY_ = 0;
    bool ok_ = false;
};
