#pragma once
// A panel's look through the frame comparer, for render tests: frames drawn onto a headless GL
// surface as the view draws a scene that compares frames (recorded, the changed rectangles
// repainted over what the surface kept, the unchanging calls played from the underlay's image),
// and the last one also played straight, whole, for the pixels to be compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "GlOffscreen.h"
#include "QelNanoDamage.h"
#include "QelNanoGLLayers.h"
#include "ostrel_nanovg_gl.h"

namespace ostrel::testing {

class ComparedProbe {
public:
    ComparedProbe(GlOffscreen& gl, NVGcolor background)
        : gl_(gl), background_(background), damage_(gl.context(), &layers_) {
        damage_.setBackground(background);
    }

    // One frame of `draw` (between nanovg's begin and end of frame, points = pixels); the first
    // is whole, later ones repaint their damage. With `reference`, the same frame is then also
    // played straight into `reference` (and the surface holds that afterwards).
    void frame(const std::function<void(NVGcontext*)>& draw, RgbaImage* kept = nullptr,
               RgbaImage* reference = nullptr) {
        NVGcontext* vg = gl_.context();
        const int w = gl_.width(), h = gl_.height();
        damage_.beginRecording();
        nvgBeginFrame(vg, float(w), float(h), 1);
        draw(vg);
        nvgEndFrame(vg);
        damage_.endRecording();
        QelRect rects[8];
        const int count = damage_.damage(w, h, rects, 8);
        damage_.prepare(w, h);
        if (first_) {
            clear(0, 0, w, h);
            damage_.playWhole();
            first_ = false;
            wasWhole_ = true;
        }
        for (int k = 0; !wasWhole_ && k < count; ++k) {
            const QelRect& r = rects[k];
            clear(int(r.x), h - int(r.y) - int(r.height), int(r.width), int(r.height));
            damage_.playRegion(r);
            area_ += r.width * r.height;
        }
        wasWhole_ = false;
        glViewport(0, 0, w, h);
        glFinish();
        if (kept) *kept = gl_.read();
        if (reference) {
            clear(0, 0, w, h);
            glViewport(0, 0, w, h);
            damage_.playWhole(false);
            glFinish();
            *reference = gl_.read();
            first_ = true;  // the surface holds the straight frame now
        }
        damage_.commit();
        ++frames_;
    }

    const QelNanoDamage& damage() const { return damage_; }
    // The share of the surface repainted per frame after the first, on average.
    double repaintedShare() const {
        return frames_ > 1 ? area_ / (double(frames_ - 1) * gl_.width() * gl_.height()) : 1;
    }

    // Pixels that differ by more than `tolerance` in any colour.
    static int differingPixels(const RgbaImage& a, const RgbaImage& b, int tolerance = 0) {
        if (a.width != b.width || a.height != b.height) return -1;
        int n = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const auto p = a.at(x, y), q = b.at(x, y);
                if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                    std::abs(p.b - q.b) > tolerance)
                    ++n;
            }
        return n;
    }
    // The largest difference of a colour, and where (x, y) it is.
    static int largestDifference(const RgbaImage& a, const RgbaImage& b, int* at = nullptr) {
        int most = 0;
        for (int y = 0; y < std::min(a.height, b.height); ++y)
            for (int x = 0; x < std::min(a.width, b.width); ++x) {
                const auto p = a.at(x, y), q = b.at(x, y);
                const int d =
                    std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
                if (d > most) {
                    most = d;
                    if (at) at[0] = x, at[1] = y;
                }
            }
        return most;
    }

    // Whether a compared frame looks as the same frame drawn straight: the overlay's image groups
    // its translucent calls' blending, so a few levels of a colour at most, in under 1 % of the
    // pixels.
    static ::testing::AssertionResult looksTheSame(const RgbaImage& kept, const RgbaImage& straight) {
        int at[2] = {0, 0};
        const int most = largestDifference(kept, straight, at);
        const int differing = differingPixels(kept, straight);
        if (differing < 0) return ::testing::AssertionFailure() << "the sizes differ";
        if (most > 3 || differing >= kept.width * kept.height / 100)
            return ::testing::AssertionFailure() << differing << " pixels differ, by up to " << most
                                                 << " at " << at[0] << "," << at[1];
        return ::testing::AssertionSuccess() << differing << " pixels differ";
    }

private:
    void clear(int x, int y, int w, int h) {
        glViewport(x, y, w, h);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
        glClearColor(background_.r, background_.g, background_.b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }

    GlOffscreen& gl_;
    NVGcolor background_;
    QelNanoGLLayers layers_;
    QelNanoDamage damage_;
    bool first_ = true, wasWhole_ = false;
    double area_ = 0;
    int frames_ = 0;
};

}  // namespace ostrel::testing
