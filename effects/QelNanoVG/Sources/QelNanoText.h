#pragma once
// Cached text images: each string is laid out and rasterised once per pixel ratio from the
// font's own file (FreeType, with the font's kerning, glyphs on whole pixels) into a premultiplied
// nanovg RGBA image, so titles and labels look like the system's text and measure like it.
// Main thread only, inside a scene's draw or its context callbacks.
#include <string>
#include <unordered_map>

#include "QelNanoScene.h"
#include "QelNanoVGFonts.h"
#include "nanovg.h"

class QelNanoText {
public:
    struct Entry {
        int image = 0;         // nanovg image id; 0: the string cannot be rendered (cached too)
        int wpx = 0, hpx = 0;  // image size, pixels
        double originX = 0;    // pixels from the image's left edge to the text origin
        double baseline = 0;   // pixels from the image's top edge to the baseline
        double width = 0;      // typographic advance of the string, points
    };

    QelNanoText(std::string name, QelFont font, NVGcolor color);

    // The string's entry at `scale` pixels per point, made on first use; nullptr when it cannot
    // be rendered (empty, no glyphs, wider or taller than 8191 pixels), which is not retried at
    // that scale. A new scale first deletes every cached image. The pointer stays valid until
    // the next call with another scale or release().
    const Entry* entry(NVGcontext* vg, const std::string& text, double scale);

    // Deletes every cached image from `vg` and empties the cache. Call it from the scene's
    // contextWillBeDestroyed(), and clear() after contextCreated(): image ids of an old context
    // mean nothing in a new one.
    void release(NVGcontext* vg);
    void clear();

    // The typographic advance of `text` in `font` at its size, points, kerning included: what
    // the platform's string measuring gives. 0 for an empty text or a font that cannot be read.
    static double measure(const QelFont& font, const std::string& text);

    // Offset in points from a line's vertical centre to its baseline at the frame's pixel ratio.
    double baselineFromCentre(const QelNanoFrame& frame) const;

    // Height in points of one line of this font (the face's line spacing; 1.2 times the size when
    // the face cannot be opened), rounded up to whole pixels of the frame.
    double lineHeight(const QelNanoFrame& frame) const;

    // Draws an entry with its text origin at (x, y) (y on the baseline), snapped to whole pixels
    // of the frame; moved off the frame's hinge band when it would overlap it.
    static void draw(NVGcontext* vg, const Entry& entry, double x, double y,
                     const QelNanoFrame& frame);
    // The quad draw() fills, points.
    static QelRect quad(const Entry& entry, double x, double y, const QelNanoFrame& frame);

    const QelFont& uiFont() const { return uiFont_; }
    NVGcolor color() const { return color_; }
    const std::string& name() const { return name_; }
    double cacheScale() const { return cacheScale_; }
    size_t cacheSize() const { return cache_.size(); }

private:
    QelFont uiFont_;
    NVGcolor color_;
    std::string name_;
    std::unordered_map<std::string, Entry> cache_;
    double cacheScale_ = 0;
};
