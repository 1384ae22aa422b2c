/*
 * Picks a small animated picture and a set of three colours by slug from one table, and falls back
 * to a wave and a fallback triple for a slug the table lacks. Each drawing function works out its
 * whole frame from the canvas size and the time, mostly through sines and the shared wobble. The
 * slug's colours and its picture are looked up separately: the caller passes accent and second
 * into the drawing, which does not read them from the table. The recorder's picture can also be
 * drawn in two layers, and both ways use the same helpers so that their frames agree.
 */
#include "KelvaneSignature.h"

#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace ostrel::account {

namespace {

using Drawing = void (*)(Canvas&, double W, double H, double t, const QColor& accent, const QColor& second);

// Keeps the sign of its argument, so the sweeps built on it expect a time of zero or more.
double frac(double v) { return std::fmod(v, 1.0); }

// The open polyline through point(u) for u = 0, 1/segments, ..., 1.
template <typename Point>
QPainterPath polyline(int segments, Point point) {
    // Makes segments + 1 points. The cast to double keeps i / segments from being an integer
    // division, and the last u is exactly 1, so the curve reaches its end point.
    QPainterPath path;
    path.moveTo(point(0.0));
    for (int i = 1; i <= segments; ++i) path.lineTo(point(double(i) / segments));
    return path;
}

// The fallback: a carrier wave under a slow envelope, roughened by the wobble.
void drawWave(Canvas& c, double W, double H, double t, const QColor& accent, const QColor&) {
    // The envelope runs from 0.05 to 0.65 and the roughness from 0.4 to 1, so the wave strays at
    // most 0.65 * 0.42 H, about 0.27 H, from the middle. The carrier makes about 11 cycles across
    // the width, which leaves some 21 of the 240 segments for each.
    const double midY = 0.5 * H, amp = 0.42 * H;
    const QPainterPath path = polyline(240, [&](double u) {
        const double carrier = std::sin(70 * u + 2 * t);
        const double envelope = 0.35 + 0.3 * std::sin(6 * u + 0.3 * t);
        const double rough = 0.7 + 0.3 * KelvaneSignature::wobble(5 * u, t / 2);
        return QPointF(u * W, midY - rough * envelope * carrier * amp);
    });
    c.stroke(CanvasShape::fromPath(path), withOpacity(accent, 0.5), 1.5);
}

// The recorder: a take growing behind its head, with a breathing record dot. The bars stand
// still; the head only uncovers them, so they form the picture's still layer.
constexpr int kTakeBars = 120;
constexpr double kTakeBarWidth = 2;

// The head runs from 0.35 W towards 0.95 W in about 16.7 s, then jumps back. At t = 5 the fraction
// is 0.3 and the head stands at 0.53 W.
double takeHead(double W, double t) { return (0.35 + 0.6 * frac(0.06 * t)) * W; }

// A bar shows whole as soon as its left edge is at or before the head; it is not cut at the head.
// takeShown repeats this test with the same expression for x, and the two must stay in step or the
// layered frame would show a different number of bars.
void drawTakeBars(Canvas& c, double W, double H, double head, const QColor& accent) {
    const double midY = 0.5 * H, amp = 0.4 * H;
    for (int k = 0; k < kTakeBars; ++k) {
        const double x = W * k / double(kTakeBars);
        if (x > head) break;
        // The wobble's second argument is fixed, so a bar's height depends on k alone and not on
        // the time. That is what lets the bars be kept as a still image. Half heights lie between
        // 0.2 and 0.9 of amp.
        const double h = (0.7 * std::abs(KelvaneSignature::wobble(0.21 * k, 1)) + 0.2) * amp;
        c.fill(CanvasShape::rectangle({x, midY - h, kTakeBarWidth, 2 * h}),
               withOpacity(accent, 0.4));
    }
}

// The dot starts 6 points right of the head and is 12 wide; its opacity swings between 0.4 and
// 0.8.
void drawTakeDot(Canvas& c, double H, double head, double t, const QColor& second) {
    const double midY = 0.5 * H;
    const double pulse = 0.5 + 0.5 * std::sin(3 * t);
    c.fill(CanvasShape::ellipse({head + 6, midY - 6, 12, 12}), withOpacity(second, 0.4 + 0.4 * pulse));
}

void drawTake(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    const double head = takeHead(W, t);
    drawTakeBars(c, W, H, head, accent);
    drawTakeDot(c, H, head, t, second);
}

// Up to the first whole device pixel right of the last bar the head has passed, when that lies
// left of the next bar's first pixel.
std::optional<QRect> takeShown(double W, double H, double t, double ratio) {
    // Written as a negated test so that a NaN size or ratio also gives no rectangle.
    if (!(W > 0 && H > 0 && ratio > 0)) return std::nullopt;
    const double head = takeHead(W, t), step = W / kTakeBars;
    int last = -1;
    for (int k = 0; k < kTakeBars && W * k / double(kTakeBars) <= head; ++k) last = k;
    const double x = W * last / double(kTakeBars);
    // With W = 600, ratio 1 and t = 0 the head is at 210, the last bar passed starts at 210 and
    // the edge is 212. The next bar starts at 215, so the cut falls in the gap. With W = 120 the
    // bars are 1 point apart but 2 wide, so the edge would take in part of the next bar and the
    // result is none.
    const double edge = std::ceil((x + kTakeBarWidth) * ratio);
    if (last + 1 < kTakeBars && edge > std::floor((x + step) * ratio)) return std::nullopt;
    return QRect(0, 0, int(edge), int(std::ceil(H * ratio)));
}

// Dynamics: a transfer curve whose knee breathes, with the signal riding on it.
void drawTransfer(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    // Above the knee the curve rises at a quarter of the slope. With the knee at 0.55 an input of
    // 1 gives 0.55 + 0.45 * 0.25 = 0.6625. The dot below goes through the same curve and the same
    // mapping to y, which keeps it on the line.
    const double knee = 0.55 + 0.05 * std::sin(0.7 * t), ratio = 0.25;
    auto curve = [&](double u) { return u < knee ? u : knee + (u - knee) * ratio; };
    const QPainterPath path = polyline(60, [&](double u) { return QPointF(u * W, H - curve(u) * 0.8 * H - 0.1 * H); });
    c.stroke(CanvasShape::fromPath(path), withOpacity(accent, 0.55), 2);
    const double u = 0.5 + 0.45 * std::sin(1.3 * t);
    const QPointF dot(u * W, H - curve(u) * 0.8 * H - 0.1 * H);
    c.fill(CanvasShape::ellipse({dot.x() - 4, dot.y() - 4, 8, 8}), withOpacity(second, 0.7));
}

// Spectrum and equalizer: moving bars under a smooth band curve.
void drawSpectrum(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    const int bars = 32;
    const double step = W / bars;
    for (int k = 0; k < bars; ++k) {
        // The falling factor scales only the moving part: the first bar can reach 0.8 of the
        // height, the last about 0.44, and none drops below 0.25.
        const double level = 0.25 + 0.55 * std::abs(KelvaneSignature::wobble(0.37 * k, 1.5 * t)) * (1 - k / 48.0);
        // The width is held at 1 or more, since step - 3 would reach zero or less on a canvas
        // narrower than 96 points.
        c.fill(CanvasShape::rectangle({k * step + 1, H * (1 - level), std::max(step - 3, 1.0), H * level}),
               withOpacity(accent, 0.35));
    }
    const QPainterPath band = polyline(80, [&](double u) {
        // The bell's centre wanders between 0.3 and 0.7 of the width; its peak lifts the line from
        // 0.55 H to 0.25 H.
        const double bell = std::exp(-std::pow((u - 0.5 - 0.2 * std::sin(0.4 * t)) / 0.12, 2));
        return QPointF(u * W, H * (0.55 - 0.3 * bell));
    });
    c.stroke(CanvasShape::fromPath(band), withOpacity(second, 0.6), 1.5);
}

// Meters: two level columns with their peak holds.
void drawMeters(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    for (int ch = 0; ch < 2; ++ch) {
        const double level = 0.45 + 0.35 * std::abs(KelvaneSignature::wobble(0.8 * ch, 2.2 * t));
        const double x = W * (0.7 + 0.1 * ch);
        c.fill(CanvasShape::rectangle({x, H * (1 - level), W * 0.06, H * level}), withOpacity(accent, 0.4));
        // The line rides a fixed 0.05 H above its column, computed from the same level.
        c.fill(CanvasShape::rectangle({x, H * (0.95 - level), W * 0.06, 2}), withOpacity(second, 0.7));
    }
}

// Stereo and correlation: a turning Lissajous figure.
void drawStereo(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    const QPainterPath path = polyline(200, [&](double u) {
        // At u = 1 the angle has made a full turn, so the open polyline ends where it began and
        // the figure looks closed.
        const double a = u * 2 * std::numbers::pi;
        return QPointF(W * (0.7 + 0.2 * std::sin(3 * a + 0.5 * t)), H * (0.5 + 0.4 * std::sin(2 * a)));
    });
    c.stroke(CanvasShape::fromPath(path), withOpacity(accent, 0.45), 1.25);
    c.fill(CanvasShape::ellipse({W * 0.7 - 3, H * 0.5 - 3, 6, 6}), withOpacity(second, 0.6));
}

// Scope and shaper: a waveform traced by a sweeping line.
void drawSweep(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    // The line crosses the width in 10 s. The waveform takes a fixed phase and stands still.
    const double sweep = frac(0.1 * t) * W;
    const QPainterPath path =
        polyline(160, [&](double u) { return QPointF(u * W, H * (0.5 - 0.35 * KelvaneSignature::wobble(9 * u, 1))); });
    c.stroke(CanvasShape::fromPath(path), withOpacity(accent, 0.45), 1.5);
    c.fill(CanvasShape::rectangle({sweep, 0, 1.5, H}), withOpacity(second, 0.5));
}

// Metronome and tuner: a needle swinging about its foot.
void drawNeedle(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    const QPointF foot(W * 0.75, H * 0.95);
    // Measured from the vertical, up to 0.5 radians to either side, so the sine gives the x offset
    // and the cosine the height. The cosine is subtracted because y grows downwards.
    const double angle = 0.5 * std::sin(2 * t);
    const QPointF tip(foot.x() + std::sin(angle) * H * 0.8, foot.y() - std::cos(angle) * H * 0.8);
    QPainterPath needle;
    needle.moveTo(foot);
    needle.lineTo(tip);
    c.stroke(CanvasShape::fromPath(needle), withOpacity(accent, 0.55), 2);
    c.fill(CanvasShape::ellipse({tip.x() - 4, tip.y() - 4, 8, 8}), withOpacity(second, 0.7));
}

// Delay and reverb: pulses fading into the distance.
void drawEchoes(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    // As shift nears 1, each pulse reaches the place and height where the next one began, so the
    // restart every 4 s shows no jump in position. The last pulse ends at 1.02 W, already past the
    // right edge.
    const double shift = frac(0.25 * t);
    for (int k = 0; k < 8; ++k) {
        const double x = W * (0.3 + 0.09 * (k + shift));
        const double h = H * 0.7 * std::pow(0.72, k + shift);
        c.fill(CanvasShape::rectangle({x, H * 0.5 - h / 2, 3, h}), withOpacity(k == 0 ? second : accent, 0.5));
    }
}

// Chorus and saturator: two sines drifting against each other.
void drawTwinSines(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    for (int n = 0; n < 2; ++n) {
        const QPainterPath path = polyline(120, [&](double u) {
            // The tanh flattens the crests of the sine. The two phases advance at 1.5 and 1.8
            // radians a second, so the curves drift through a full cycle against each other in
            // about 21 s.
            return QPointF(u * W, H * (0.5 - 0.3 * std::tanh(2.5 * std::sin(14 * u + (1.5 + 0.3 * n) * t + n))));
        });
        c.stroke(CanvasShape::fromPath(path), withOpacity(n == 0 ? accent : second, 0.45), 1.5);
    }
}

// Tape and de-esser: two turning reels.
void drawReels(Canvas& c, double W, double H, double t, const QColor& accent, const QColor& second) {
    const double r = 0.32 * H;
    for (int n = 0; n < 2; ++n) {
        const QPointF centre(W * (0.6 + 0.25 * n), H * 0.5);
        c.stroke(CanvasShape::ellipse({centre.x() - r, centre.y() - r, 2 * r, 2 * r}), withOpacity(accent, 0.5), 2);
        for (int s = 0; s < 3; ++s) {
            // Three dots a third of a turn apart, turning one radian a second; both reels share
            // the angle and turn together.
            const double a = t + s * 2 * std::numbers::pi / 3;
            const QPointF p(centre.x() + std::cos(a) * r * 0.6, centre.y() + std::sin(a) * r * 0.6);
            c.fill(CanvasShape::ellipse({p.x() - 3, p.y() - 3, 6, 6}), withOpacity(second, 0.6));
        }
    }
}

// The slug is a borrowed pointer, so it must outlive the table; string literals do.
struct Row {
    const char* slug;
    KelvaneSignature::Triple colours;
    Drawing drawing;
};

// The family: this application's row first. Only it and the fallback are ever shown here; the
// other rows keep the family's signatures alike in every application that draws them.
const Row kRows[] = {
    {kOwnAppSlug, {0x3FB6A8, 0xE0483E, 0x10201F}, drawTake},
    {"ostrel-compressor", {0xE2A04A, 0xF4E2B8, 0x1E1710}, drawTransfer},
    {"ostrel-limiter", {0xD8545E, 0xF0C8CC, 0x1F1214}, drawTransfer},
    {"ostrel-gate", {0x9AC46A, 0xE4F0D2, 0x141A10}, drawTransfer},
    {"ostrel-spectrum", {0x5A9BE6, 0xC8E0FA, 0x0F1722}, drawSpectrum},
    {"ostrel-q", {0xC2B094, 0xF2E6D2, 0x1A1713}, drawSpectrum},
    {"ostrel-meter", {0x6CC08E, 0xF2D06A, 0x111B15}, drawMeters},
    {"ostrel-master", {0xCCAC70, 0xEAD9B0, 0x18171A}, drawMeters},
    {"ostrel-correlation", {0x7F8CF0, 0xF08CC8, 0x13142A}, drawStereo},
    {"ostrel-stereo", {0x8CD0E8, 0xE8E08C, 0x101A1F}, drawStereo},
    {"ostrel-scope", {0x58D0A0, 0xD0F8E8, 0x0E1A15}, drawSweep},
    {"ostrel-shaper", {0xC0A8E8, 0xCE78B8, 0x181224}, drawSweep},
    {"ostrel-metronome", {0xE8C058, 0xE86A4A, 0x1D1910}, drawNeedle},
    {"ostrel-tuner", {0x70C8D8, 0xF0A050, 0x10191C}, drawNeedle},
    {"ostrel-delay", {0x6AA8E0, 0xE0E8F8, 0x0F1520}, drawEchoes},
    {"ostrel-reverb", {0x9A88D8, 0xDCD4F8, 0x15121F}, drawEchoes},
    {"ostrel-chorus", {0x58C8C0, 0xC88CE8, 0x0F1A1A}, drawTwinSines},
    {"ostrel-saturator", {0xE87848, 0xF8D088, 0x1F130E}, drawTwinSines},
    {"ostrel-tape", {0xC89870, 0xF0DCC0, 0x1A1410}, drawReels},
    {"ostrel-deesser", {0xA0B8C8, 0xF0F0F0, 0x13171A}, drawReels},
};

// Each byte is divided by 255: 0x3FB6A8 gives 63, 182 and 168, or about 0.25, 0.71 and 0.66, fully
// opaque.
QColor colour(uint32_t v) {
    return QColor::fromRgbF(float(((v >> 16) & 0xFF) / 255.0), float(((v >> 8) & 0xFF) / 255.0),
                            float((v & 0xFF) / 255.0), 1.0f);
}

}  // namespace

std::optional<QRect> KelvaneSignature::stillShown(const std::string& slug, QSizeF size, double t,
                                                  double pixelRatio) {
    if (slug != kOwnAppSlug) return std::nullopt;
    return takeShown(size.width(), size.height(), t, pixelRatio);
}

// Passing the full width as the head draws all 120 bars, since the last starts at 119/120 of the
// width. The caller's clip to stillShown then uncovers the right number.
void KelvaneSignature::drawStill(const std::string& slug, Canvas& canvas, QSizeF size,
                                 const QColor& accent, const QColor&) {
    if (slug == kOwnAppSlug)
        drawTakeBars(canvas, size.width(), size.height(), size.width(), accent);
}

// Goes over the still layer, the order drawTake uses. For other slugs it draws nothing, matching
// the empty result of stillShown.
void KelvaneSignature::drawMoving(const std::string& slug, Canvas& canvas, QSizeF size, double t,
                                  const QColor&, const QColor& second) {
    if (slug == kOwnAppSlug)
        drawTakeDot(canvas, size.height(), takeHead(size.width(), t), t, second);
}

double KelvaneSignature::wobble(double x, double p) {
    // The weights add up to 1, which bounds the sum; callers rely on that for their height limits.
    return 0.5 * std::sin(1.7 * x + 0.9 * p) + 0.3 * std::sin(3.1 * x - 0.6 * p) + 0.2 * std::sin(7.3 * x + 1.3 * p);
}

const std::map<std::string, KelvaneSignature::Triple>& KelvaneSignature::palettes() {
    static const std::map<std::string, Triple> table = [] {
        std::map<std::string, Triple> m;
        // emplace keeps the first row of a repeated slug, and draw also stops at the first match,
        // so colours and picture would still come from the same row.
        for (const Row& r : kRows) m.emplace(r.slug, r.colours);
        return m;
    }();
    return table;
}

KelvaneSignature KelvaneSignature::style(const std::string& slug) {
    Triple t = kFallback;
    if (auto it = palettes().find(slug); it != palettes().end()) t = it->second;
    return {slug, colour(t.accent), colour(t.second), colour(t.background)};
}

void KelvaneSignature::draw(const std::string& slug, Canvas& canvas, QSizeF size, double t, const QColor& accent,
                            const QColor& second) {
    // Stays in place when no row matches.
    Drawing drawing = drawWave;
    for (const Row& r : kRows)
        if (slug == r.slug) {
            drawing = r.drawing;
            break;
        }
    drawing(canvas, size.width(), size.height(), t, accent, second);
}

}  // namespace ostrel::account
