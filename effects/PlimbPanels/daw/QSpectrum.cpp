#include "QSpectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "PanelTheme.h"

namespace ostrel::app::panels::q {

namespace {

constexpr uint64_t kHashSeed = 0x14650fb0739d0383ull;
constexpr uint64_t kHashPrime = 0x100000001b3ull;

// Throws std::invalid_argument for a size the transform refuses, before anything is touched.
void rebuild(Spectrum& s, int n) {
    auto fft = std::make_shared<pelmar::dsp::Fft>(n);
    const size_t N = size_t(n), half = N / 2;
    s.valid = false;
    s.peak.assign(half, kSpectrumStartDb);
    s.level.assign(half, kSpectrumStartDb);
    s.levelLeft.assign(half, kSpectrumStartDb);
    s.levelRight.assign(half, kSpectrumStartDb);
    s.window.resize(N);
    for (size_t i = 0; i < N; ++i)
        s.window[i] = float((1 - std::cos(2 * std::numbers::pi * double(i) / double(N))) / 2);
    s.left.assign(N, 0);
    s.right.assign(N, 0);
    s.frame.assign(N, 0);
    s.magnitude.assign(half, 0);
    s.magnitudeLeft.assign(half, 0);
    s.magnitudeRight.assign(half, 0);
    s.re.assign(half + 1, 0);
    s.im.assign(half + 1, 0);
    s.fft = std::move(fft);
}

float levelDb(const Spectrum& s, float magnitude) {
    return magnitude <= 0 ? s.floor
                          : std::clamp(20 * std::log10(magnitude), std::min(s.floor, 0.f), 0.f);
}

// Transforms frame (already windowed) and smooths into magnitude and level; true when every level
// already stands where this frame alone puts it (nothing is still falling).
bool analyse(Spectrum& s, std::vector<float>& magnitude, std::vector<float>& level, float fall,
             float scale) {
    s.fft->forward(s.frame.data(), s.re.data(), s.im.data());
    const size_t half = magnitude.size();
    bool steady = true;
    for (size_t k = 0; k < half; ++k) {
        const float m = std::hypot(s.re[k], s.im[k]) * scale;
        const float old = magnitude[k];
        magnitude[k] = m >= old ? m : (old - m) * fall + m;
        level[k] = levelDb(s, magnitude[k]);
        steady = steady && (magnitude[k] == m || level[k] == levelDb(s, m));
    }
    return steady;
}

void curvePath(NVGcontext* vg, const Layout& layout, const ui::Rect& g,
               const std::vector<float>& curve) {
    const size_t n = curve.size();
    nvgBeginPath(vg);
    for (size_t i = 0; i < n; ++i) {
        const float x = g.x + float(i) * g.w / float(n - 1);
        const float y = layout.yForSpectrumDb(curve[i]);
        if (i == 0)
            nvgMoveTo(vg, x, y);
        else
            nvgLineTo(vg, x, y);
    }
}

void strokeCurve(NVGcontext* vg, const Layout& layout, const ui::Rect& g,
                 const std::vector<float>& curve, float width, NVGcolor colour) {
    curvePath(vg, layout, g, curve);
    nvgStrokeWidth(vg, width);
    nvgStrokeColor(vg, colour);
    nvgStroke(vg);
}

}  // namespace

size_t updateSpectrum(PanelContext& ctx, Spectrum& s, bool output, bool split) {
    const int n = s.size;
    if (s.window.size() != size_t(n) || !s.fft) rebuild(s, n);
    const size_t N = size_t(n);

    std::fill(s.left.begin(), s.left.end(), 0.f);
    std::fill(s.right.begin(), s.right.end(), 0.f);
    const intptr_t got = output ? ctx.outputTap(s.left.data(), s.right.data(), intptr_t(N))
                                : ctx.waveTap(s.left.data(), s.right.data(), intptr_t(N));
    const size_t frames = got > 0 ? std::min(size_t(got), N) : 0;
    if (frames == 0) return 0;

    // Left and right are hashed apart: content in anti-phase sums to silence, yet it moves the
    // split view's curves.
    uint64_t h = kHashSeed;
    for (size_t i = 0; i < frames; ++i) {
        h = (h ^ std::bit_cast<uint32_t>(s.left[i])) * kHashPrime;
        h = (h ^ std::bit_cast<uint32_t>(s.right[i])) * kHashPrime;
    }
    // Unmoved frames need no new transform once the display stands still; while levels or held
    // peaks still fall (a burst followed by digital silence) the fall runs on the time passed.
    if (s.valid && h == s.hash && split == s.split && s.steady) return frames;
    s.hash = h;
    s.split = split;
    s.sampleRate = ctx.sampleRate > 0 ? ctx.sampleRate : 44100.0;

    const double dt = s.lastTime > 0 ? std::clamp(ctx.time - s.lastTime, 0.0, 0.1) : 1.0 / 120;
    s.lastTime = ctx.time;
    const float fall = float(std::pow(double(s.release), 120 * dt));
    const float scale = 4.f / float(N);

    // The newest frames end the transform: a short delivery leaves zeros at its start.
    const size_t lead = N - frames;
    auto fill = [&](auto sample) {
        for (size_t i = 0; i < lead; ++i) s.frame[i] = 0;
        for (size_t i = lead; i < N; ++i) s.frame[i] = sample(i - lead) * s.window[i];
    };
    if (!split) {
        fill([&](size_t j) { return (s.left[j] + s.right[j]) / 2; });
        s.steady = analyse(s, s.magnitude, s.level, fall, scale);
        if (s.hold)
            for (size_t k = 0; k < s.peak.size() && k < s.level.size(); ++k) {
                s.peak[k] = std::max(s.peak[k] - float(12 * dt), s.level[k]);
                s.steady = s.steady && s.peak[k] == s.level[k];
            }
    } else {
        fill([&](size_t j) { return s.left[j]; });
        const bool left = analyse(s, s.magnitudeLeft, s.levelLeft, fall, scale);
        fill([&](size_t j) { return s.right[j]; });
        s.steady = analyse(s, s.magnitudeRight, s.levelRight, fall, scale) && left;
    }
    s.valid = true;
    return frames;
}

void spectrumCurveInto(const Spectrum& s, const std::vector<float>& levels, int points,
                       double lowHz, double highHz, std::vector<float>& out) {
    out.assign(size_t(std::max(points, 0)), kSpectrumStartDb);
    const size_t half = size_t(std::max(s.size, 0)) / 2;
    const double w = s.size > 0 ? s.sampleRate / s.size : 0;
    if (points <= 0 || !s.valid || half == 0 || levels.size() < half || !(w > 0)) return;
    if (!(lowHz > 0) || !(highHz > 0)) return;
    const double steps = points > 1 ? points - 1 : 1;
    const double ratio = highHz / lowHz, halfBand = std::pow(ratio, 0.5 / steps);
    const long last = long(half) - 1;
    for (int i = 0; i < points; ++i) {
        const double f = lowHz * std::pow(ratio, i / steps);
        const double lo = (f / halfBand) / w, hi = (f * halfBand) / w;
        double v;
        if (hi - lo >= 1) {
            const long a = std::clamp(long(std::floor(lo)), 0L, last);
            const long b = std::clamp(long(std::ceil(hi)), 0L, last);
            v = kSpectrumStartDb;
            for (long k = a; k <= b; ++k) v = std::max(v, double(levels[size_t(k)]));
        } else {
            const double c = (lo + hi) / 2;
            const long k0 = long(std::floor(c));
            if (k0 < 0)
                v = levels[0];
            else if (k0 >= last)
                v = levels[size_t(last)];
            else {
                const double t = c - double(k0);
                v = levels[size_t(k0)] + (levels[size_t(k0) + 1] - levels[size_t(k0)]) * t;
            }
        }
        if (s.tilt != 0 && v > s.floor)
            v = std::max(v + s.tilt * std::log2(f / 1000), double(s.floor));
        out[size_t(i)] = float(v);
    }
}

std::vector<float> spectrumCurve(const Spectrum& s, int points, double lowHz, double highHz) {
    std::vector<float> out;
    spectrumCurveInto(s, s.level, points, lowHz, highHz, out);
    return out;
}

void drawSpectrum(NVGcontext* vg, const Layout& layout, Spectrum& s, bool faint, bool split) {
    if (!s.valid) return;
    const ui::Rect g = layout.graph();
    const int points = std::max(2, int(g.w / 2));
    const bool splitDrawing = split && s.split;
    if (splitDrawing) {
        spectrumCurveInto(s, s.levelLeft, points, kLowHz, kHighHz, s.leftCurve);
        spectrumCurveInto(s, s.levelRight, points, kLowHz, kHighHz, s.rightCurve);
        s.outlineCurve.resize(size_t(points));
        for (size_t i = 0; i < size_t(points); ++i)
            s.outlineCurve[i] = std::max(s.leftCurve[i], s.rightCurve[i]);
    } else {
        spectrumCurveInto(s, s.level, points, kLowHz, kHighHz, s.outlineCurve);
    }
    if (s.outlineCurve.size() < 2) return;

    // Fill under the outline.
    const size_t n = s.outlineCurve.size();
    nvgBeginPath(vg);
    nvgMoveTo(vg, g.x, g.y + g.h);
    for (size_t i = 0; i < n; ++i)
        nvgLineTo(vg, g.x + float(i) * g.w / float(n - 1), layout.yForSpectrumDb(s.outlineCurve[i]));
    nvgLineTo(vg, g.x + g.w, g.y + g.h);
    nvgClosePath(vg);
    nvgFillPaint(vg, faint ? nvgLinearGradient(vg, 0, g.y, 0, g.y + g.h, nvgRGBA(255, 255, 255, 46),
                                               nvgRGBA(255, 255, 255, 10))
                           : nvgLinearGradient(vg, 0, g.y, 0, g.y + g.h, pal::colour(7, 130),
                                               pal::colour(7, 30)));
    nvgFill(vg);

    if (splitDrawing) {
        const float alpha = faint ? 80 : 220, width = faint ? 1.0f : 1.3f;
        strokeCurve(vg, layout, g, s.leftCurve, width, pal::colour(6, alpha));
        strokeCurve(vg, layout, g, s.rightCurve, width, nvgRGBA(118, 186, 222, uint8_t(alpha)));
        if (!faint) {
            const int align = NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE;
            theme::text(vg, "L", g.x + 12, g.y + 56, 11, true, pal::colour(6, 255), align, 0);
            theme::text(vg, "R", g.x + 24, g.y + 56, 11, true, nvgRGBA(118, 186, 222, 255), align,
                        0);
        }
    } else {
        strokeCurve(vg, layout, g, s.outlineCurve, 1.0f,
                    faint ? nvgRGBA(255, 255, 255, 90) : pal::colour(8, 190));
    }

    if (!faint && s.hold && !s.peak.empty()) {
        spectrumCurveInto(s, s.peak, points, kLowHz, kHighHz, s.peakCurve);
        if (s.peakCurve.size() >= 2)
            strokeCurve(vg, layout, g, s.peakCurve, 1.0f, nvgRGBAf(1, 1, 1, 0.55f));
    }
}

}  // namespace ostrel::app::panels::q
