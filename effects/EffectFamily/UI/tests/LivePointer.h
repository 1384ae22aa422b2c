#pragma once
// A synthetic pointer on the test's X display (XTest): what a person's mouse does in a window.
#include <string>
#include <utility>
#include <vector>

// Presses the left button at the first point of `path` in the mapped top-level window titled
// `title` (window points), moves through the others and releases at the last. False when there is
// no such window or the display has no XTest.
bool dragInWindow(const std::string& title, const std::vector<std::pair<int, int>>& path);
