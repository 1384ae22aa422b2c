#pragma once
// The signature of each application of the maker's family: a colour triple and a small
// procedural picture, both chosen by the application's slug. The account sheets' header paints
// its band in the background colour and runs the picture behind the application's name.
//
// Drawing keeps no state: a frame is a pure function of the slug, the canvas size, the time and
// the two colours, so a frozen frame (time 0) and a running animation share one path. Main
// thread (the table is built once, on first use, under the static initialiser's guard).
#include <QColor>
#include <QRect>
#include <QSizeF>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "KelvaneCanvas.h"

namespace ostrel::account {

// The slug this application declares for itself (and hands to the launch gate).
inline constexpr const char* kOwnAppSlug = "ostrel-recorder";

struct KelvaneSignature {
    std::string slug;  // the slug asked for, kept even when unknown
    QColor accent;     // the picture's main colour; tint of the header's icon copies
    QColor second;     // the picture's highlights
    QColor background; // the header band and its fade

    // 24-bit sRGB values, 0xRRGGBB.
    struct Triple {
        uint32_t accent, second, background;
    };
    static constexpr Triple kFallback = {0x8F86E8, 0x4B3FC4, 0x15171D};
    // The family's twenty rows, keyed by slug.
    static const std::map<std::string, Triple>& palettes();

    // The slug's row, or the fallback row for a slug not in the table.
    static KelvaneSignature style(const std::string& slug);

    // One frame of the slug's picture on a canvas of `size` (W × H points) at time `t` (seconds,
    // already reduced modulo 10000 by the caller). Draws no background. An unknown slug draws
    // the fallback wave; an empty canvas nothing visible.
    static void draw(const std::string& slug, Canvas& canvas, QSizeF size, double t, const QColor& accent,
                     const QColor& second);

    // A picture whose frames share a still part may be drawn in two layers: the still part once
    // into a kept image (drawStill), then per frame that image clipped to the part the frame shows
    // (stillShown, device pixel edges at `pixelRatio`) and what moves over it (drawMoving); this
    // gives draw()'s frame. None (draw the whole frame) for slugs without a still part and for
    // sizes where the shown part has no edge between whole pixels.
    static std::optional<QRect> stillShown(const std::string& slug, QSizeF size, double t,
                                           double pixelRatio);
    static void drawStill(const std::string& slug, Canvas& canvas, QSizeF size,
                          const QColor& accent, const QColor& second);
    static void drawMoving(const std::string& slug, Canvas& canvas, QSizeF size, double t,
                           const QColor& accent, const QColor& second);

    // The sum of three sines that stands in for noise; within -1 ... 1.
    static double wobble(double x, double p);
};

}  // namespace ostrel::account
