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

// An outline's points in the graph, cut into pieces about kPieceWidth device pixels wide that
// share their end points: a piece that did not move since the last frame draws the same pixels,
// so a frame repaints only where the analyser moved. Each cut is a point put into the outline's
// straight segment (the pieces together are the one outline), on a whole device pixel (where the
// antialiased edges of two abutting fills leave no seam), at the flattest place near its nominal
// place, where the two pieces' corners and line ends meet without a mark; where the outline is
// not flat within two pixels either side (a peak's flank) there is no cut, and the piece is wider.
constexpr float kPieceWidth = 32, kCutReach = 16, kFlat = 0.5f;

void outlinePieces(NVGcontext* vg, const Layout& layout, const ui::Rect& g,
                   const std::vector<float>& curve, Outline& out) {
    out.x.clear();
    out.y.clear();
    out.starts.clear();
    const size_t n = curve.size();
    if (n < 2) return;
    float t[6];
    nvgCurrentTransform(vg, t);
    const float sx = std::fabs(t[0]) > 1e-6f ? t[0] : 1, ox = t[4], sy = std::fabs(t[3]);
    const auto device = [&](float x) { return x * sx + ox; };
    const auto local = [&](float d) { return (d - ox) / sx; };
    const float step = g.w / float(n - 1);
    const auto xAt = [&](size_t i) { return g.x + float(i) * step; };
    // Room for every point and cut once, so that a frame allocates only when the size changes.
    for (auto* v : {&out.x, &out.y, &out.cuts}) v->reserve(2 * n);
    out.starts.reserve(2 * n);
    std::vector<float>& ys = out.points;
    ys.resize(n);
    for (size_t i = 0; i < n; ++i) ys[i] = layout.yForSpectrumDb(curve[i]);
    const auto yAt = [&](float x) {
        const float u = std::clamp((x - g.x) / step, 0.f, float(n - 1));
        const size_t i = std::min(size_t(u), n - 2);
        return ys[i] + (ys[i + 1] - ys[i]) * (u - float(i));
    };

    // The cuts, in device pixels: whole, increasing, inside the outline.
    const float first = device(xAt(0)), last = device(xAt(n - 1));
    std::vector<float>& cuts = out.cuts;
    cuts.clear();
    for (float nominal = (std::floor(first / kPieceWidth) + 1) * kPieceWidth;
         nominal < last - kCutReach; nominal += kPieceWidth) {
        float best = nominal, flattest = 1e30f;
        for (float d = 0; d <= kCutReach; d += 1)
            for (float c : {nominal - d, nominal + d}) {
                if (c <= first + 1 || c >= last - 1 || (!cuts.empty() && c <= cuts.back() + 1))
                    continue;
                const float y = yAt(local(c));
                const float slope =
                    (std::fabs(yAt(local(c - 2)) - y) + std::fabs(yAt(local(c + 2)) - y)) * sy;
                if (slope < flattest) {
                    flattest = slope;
                    best = c;
                }
            }
        if (flattest <= kFlat) cuts.push_back(best);
    }

    constexpr float kEps = 1e-3f;
    size_t next = 0;
    out.starts.push_back(0);
    out.x.push_back(xAt(0));
    out.y.push_back(ys[0]);
    for (size_t i = 1; i < n; ++i) {
        const float x1 = xAt(i);
        while (next < cuts.size() && device(x1) > cuts[next] + kEps) {
            const float xc = local(cuts[next++]);
            out.x.push_back(xc);
            out.y.push_back(yAt(xc));
            out.starts.push_back(out.x.size() - 1);
        }
        out.x.push_back(x1);
        out.y.push_back(ys[i]);
        if (next < cuts.size() && std::fabs(device(x1) - cuts[next]) <= kEps) {
            out.starts.push_back(out.x.size() - 1);
            ++next;
        }
    }
    out.starts.push_back(out.x.size() - 1);

    // Runs of pieces that lie on the floor are one piece: their abutting ends would mark it.
    const float floorY = g.y + g.h - 1e-3f;
    const auto onFloor = [&](size_t k) {
        return std::all_of(out.y.begin() + long(out.starts[k]),
                           out.y.begin() + long(out.starts[k + 1]) + 1,
                           [&](float y) { return y >= floorY; });
    };
    size_t kept = 1;
    bool lastOnFloor = onFloor(0);
    for (size_t k = 1; k + 1 < out.starts.size(); ++k) {
        const bool floor = onFloor(k);
        if (!(floor && lastOnFloor)) out.starts[kept++] = out.starts[k];
        lastOnFloor = floor;
    }
    out.starts[kept++] = out.starts.back();
    out.starts.resize(kept);
}

void strokePieces(NVGcontext* vg, const Outline& o, float width, NVGcolor colour) {
    for (size_t k = 0; k + 1 < o.starts.size(); ++k) {
        nvgBeginPath(vg);
        nvgMoveTo(vg, o.x[o.starts[k]], o.y[o.starts[k]]);
        for (size_t j = o.starts[k] + 1; j <= o.starts[k + 1]; ++j) nvgLineTo(vg, o.x[j], o.y[j]);
        nvgStrokeWidth(vg, width);
        nvgStrokeColor(vg, colour);
        nvgStroke(vg);
    }
}

void strokeCurve(NVGcontext* vg, const Layout& layout, const ui::Rect& g,
                 const std::vector<float>& curve, Outline& scratch, float width, NVGcolor colour) {
    outlinePieces(vg, layout, g, curve, scratch);
    strokePieces(vg, scratch, width, colour);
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

    // Fill under the outline, piece by piece, each down to the graph's floor.
    Outline& o = s.outline;
    outlinePieces(vg, layout, g, s.outlineCurve, o);
    const NVGpaint paint =
        faint
            ? nvgLinearGradient(vg, 0, g.y, 0, g.y + g.h, nvgRGBA(255, 255, 255, 46),
                                nvgRGBA(255, 255, 255, 10))
            : nvgLinearGradient(vg, 0, g.y, 0, g.y + g.h, pal::colour(7, 130), pal::colour(7, 30));
    // nanovg fills a shape by a fan from its first point: from the floor under the piece's highest
    // point, a piece of one peak is the fan itself (each triangle once), where a fan from a
    // corner would cover the peak's far side again. The outline runs counter-clockwise on screen,
    // so that nanovg keeps the order it is given.
    const float bottom = g.y + g.h;
    for (size_t k = 0; k + 1 < o.starts.size(); ++k) {
        const size_t a = o.starts[k], b = o.starts[k + 1];
        const size_t top = size_t(
            std::min_element(o.y.begin() + long(a), o.y.begin() + long(b) + 1) - o.y.begin());
        nvgBeginPath(vg);
        nvgMoveTo(vg, o.x[top], bottom);
        nvgLineTo(vg, o.x[b], bottom);
        for (size_t j = b + 1; j-- > a;) nvgLineTo(vg, o.x[j], o.y[j]);
        nvgLineTo(vg, o.x[a], bottom);
        nvgClosePath(vg);
        nvgFillPaint(vg, paint);
        nvgFill(vg);
    }

    if (splitDrawing) {
        const float alpha = faint ? 80 : 220, width = faint ? 1.0f : 1.3f;
        strokeCurve(vg, layout, g, s.leftCurve, o, width, pal::colour(6, alpha));
        strokeCurve(vg, layout, g, s.rightCurve, o, width, nvgRGBA(118, 186, 222, uint8_t(alpha)));
        if (!faint) {
            const int align = NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE;
            theme::text(vg, "L", g.x + 12, g.y + 56, 11, true, pal::colour(6, 255), align, 0);
            theme::text(vg, "R", g.x + 24, g.y + 56, 11, true, nvgRGBA(118, 186, 222, 255), align,
                        0);
        }
    } else {
        strokePieces(vg, o, 1.0f, faint ? nvgRGBA(255, 255, 255, 90) : pal::colour(8, 190));
    }

    if (!faint && s.hold && !s.peak.empty()) {
        spectrumCurveInto(s, s.peak, points, kLowHz, kHighHz, s.peakCurve);
        if (s.peakCurve.size() >= 2)
            strokeCurve(vg, layout, g, s.peakCurve, o, 1.0f, nvgRGBAf(1, 1, 1, 0.55f));
    }
}

}  // namespace ostrel::app::panels::q
