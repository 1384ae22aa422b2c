#pragma once
// Screenshots of a window on the test's X display (DISPLAY), for tests of programs that show one.
#include <optional>
#include <string>

#include "GlOffscreen.h"

// The contents of the mapped top-level window titled `title`, top row first; none when there is
// no such window or the display cannot be opened.
std::optional<ostrel::testing::RgbaImage> grabWindow(const std::string& title);
