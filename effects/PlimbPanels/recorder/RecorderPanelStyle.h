#pragma once
// Colours and text helpers shared by the recorder panel's drawing files.
#include <string_view>

#include "PanelTheme.h"
#include "nanovg.h"

namespace ostrel::app::panels::recorder::style {

inline NVGcolor white(float alpha) { return nvgRGBAf(1, 1, 1, alpha); }
inline NVGcolor red(unsigned char alpha = 255) { return nvgRGBA(222, 76, 72, alpha); }
// The recorder palette's colour 5.
inline NVGcolor accent(unsigned char alpha = 255) { return nvgRGBA(136, 204, 186, alpha); }
// The recorder palette's colour 2.
inline NVGcolor ink(unsigned char alpha = 255) { return nvgRGBA(3, 11, 12, alpha); }
// White at the recorder palette's scale alpha.
inline NVGcolor dim() { return white(recordertheme::palette.scaleAlpha); }

inline constexpr int kLeft = NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE;
inline constexpr int kCentre = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
inline constexpr int kRight = NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE;

// A text that may be null: null and empty draw nothing.
inline std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

inline void label(NVGcontext* vg, std::string_view s, float x, float y, float size, bool bold,
                  NVGcolor colour, int align = kLeft, float spacing = 0) {
    theme::text(vg, s, x, y, size, bold, colour, align, spacing);
}

}  // namespace ostrel::app::panels::recorder::style
