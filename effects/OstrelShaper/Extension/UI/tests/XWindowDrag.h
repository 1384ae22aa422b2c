#pragma once
// Synthetic pointer input into a window on the test's X display (DISPLAY), through XTest.
#include <string>

// A left-button press at (x0, y0) of the mapped top-level window titled `title`, a move to
// (x1, y1) in ten steps and a release there; false when there is no such window.
bool dragInWindow(const std::string& title, int x0, int y0, int x1, int y1);
