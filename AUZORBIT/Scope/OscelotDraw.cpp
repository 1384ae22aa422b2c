// The scope's frame: panes with the current and previous sweep, write head, grid, centre and guide
// lines; meters; titles; and the control row of span buttons and the split toggle.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "OscelotScene.h"

namespace {

NVGcolor rgba(float r, float g, float b, float a) { return nvgRGBAf(r, g, b, a); }

const NVGcolor kBackdrop = rgba(0.18f, 0.2f, 0.2f, 1);
const NVGcolor kPaneCentre = rgba(0.4f, 0.4f, 0.4f, 1);
const NVGcolor kPreviousEnvelope = rgba(0.2f, 0.2f, 0.2f, 0.2f);
const NVGcolor kPreviousRms = rgba(0.2f, 0.2f, 0.2f, 0.3f);
const NVGcolor kCurrentEnvelope = rgba(1, 0.9f, 0, 0.35f);
const NVGcolor kCurrentRms = rgba(1, 0.9f, 0, 0.8f);
const NVGcolor kHeadBright = rgba(0.5f, 1, 1, 1);
const NVGcolor kHeadClear = rgba(0, 1, 1, 0);
const NVGcolor kCentreLine = rgba(1, 1, 1, 0.3f);
const NVGcolor kGuide = rgba(1, 1, 1, 0.1f);
const NVGcolor kControlFill = rgba(0.667f, 0.667f, 0.667f, 0.5f);
const NVGcolor kControlOutline = rgba(1, 1, 1, 0.5f);

NVGcolor accentAlpha(float a) { return nvgRGBAf(250 / 255.0f, 215 / 255.0f, 60 / 255.0f, a); }

void fillRect(NVGcontext* vg, double x, double y, double w, double h, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRect(vg, float(x), float(y), float(w), float(h));
    nvgFillColor(vg, c);
    nvgFill(vg);
}

void gradientRect(NVGcontext* vg, double x, double y, double w, double h, double gy0, NVGcolor c0,
                  double gy1, NVGcolor c1) {
    nvgBeginPath(vg);
    nvgRect(vg, float(x), float(y), float(w), float(h));
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, float(gy0), 0, float(gy1), c0, c1));
    nvgFill(vg);
}

// One layer of a sweep: each run of lit columns is the area from the centre line out to a(k)
// above and b(k) below, its outline through the columns' centres. Under a software rasteriser a
// fill costs what it shades: one concave fill of a whole run stencils a fan of long slivers and
// then covers its whole bounding box. So each run is cut, at whole device pixels, into segments:
// a segment's core (the rectangle every one of its columns spans) is one convex fill, and what
// lies above and below it (caps) goes into a few fills whose bounding boxes waste little. The
// pieces tile the run's area without overlap and keep its outline, so the layer looks the same.
// A run whose outline comes back to the centre line is cut into its teeth instead (see below).
struct SweepPiece {
    int first, count;  // points
    float x0, y0, x1, y1;
    int group = 0;  // teeth of one run share a fill
};

class SweepLayer {
public:
    SweepLayer(NVGcontext* vg, double p, double x0, double x1) : vg_(vg), p_(p), x0_(x0), x1_(x1) {}

    void begin(std::vector<SweepPiece>& to) {
        to.push_back({int(points_.size()), 0, 1e9f, 1e9f, -1e9f, -1e9f});
    }
    void point(std::vector<SweepPiece>& to, double x, double y) {
        SweepPiece& piece = to.back();
        points_.push_back({float(x), float(y)});
        ++piece.count;
        piece.x0 = std::min(piece.x0, float(x));
        piece.y0 = std::min(piece.y0, float(y));
        piece.x1 = std::max(piece.x1, float(x));
        piece.y1 = std::max(piece.y1, float(y));
    }

    std::vector<SweepPiece> cores, tops, bottoms, teeth;
    std::vector<std::pair<double, double>> scratch;  // a tooth being traced

    // Cores one fill each; caps in fills while a fill's bounding box stays near the area of its
    // pieces' own boxes (a fill's fixed cost counted as that many shaded pixels).
    void fill() {
        for (size_t k = 0; k < cores.size(); ++k) group(cores, k, k + 1);
        for (size_t from = 0; from < teeth.size();) {
            size_t to = from;
            while (to < teeth.size() && teeth[to].group == teeth[from].group) ++to;
            group(teeth, from, to);
            from = to;
        }
        const double slack = 1500 / (p_ * p_);
        for (const std::vector<SweepPiece>* list : {&tops, &bottoms}) {
            size_t from = 0;
            while (from < list->size()) {
                float ux0 = (*list)[from].x0, uy0 = (*list)[from].y0, ux1 = (*list)[from].x1,
                      uy1 = (*list)[from].y1;
                double sum = area((*list)[from]);
                size_t to = from + 1;
                for (; to < list->size(); ++to) {
                    const SweepPiece& q = (*list)[to];
                    const float nx0 = std::min(ux0, q.x0), ny0 = std::min(uy0, q.y0),
                                nx1 = std::max(ux1, q.x1), ny1 = std::max(uy1, q.y1);
                    const double s = sum + area(q);
                    if (double(nx1 - nx0) * double(ny1 - ny0) > 1.5 * s + slack) break;
                    ux0 = nx0, uy0 = ny0, ux1 = nx1, uy1 = ny1, sum = s;
                }
                group(*list, from, to);
                from = to;
            }
        }
    }

private:
    // Pieces [from, to) of a list as one fill. In a pass of damage only the pieces that reach
    // its rectangle are handed over, cut a little outside it: the stencil fan of a ragged outline
    // shades the slivers from its first point to every other, so a piece costs with the square
    // of its width, and the view clips the pass to its rectangle anyway. Inside the rectangle
    // the pixels are those of the whole fill, as the cuts and their smoothing lie outside it.
    static constexpr double kCut = 6;  // device pixels
    void group(const std::vector<SweepPiece>& list, size_t from, size_t to) {
        const double margin = kCut / p_;
        const float a = std::isfinite(x0_) ? float(x0_ - margin) : -INFINITY;
        const float b = std::isfinite(x1_) ? float(x1_ + margin) : INFINITY;
        bool begun = false;
        for (size_t k = from; k < to; ++k) {
            if (!(list[k].x1 > a && list[k].x0 < b)) continue;
            if (!begun) nvgBeginPath(vg_);
            begun = true;
            polygon(list[k], a, b);
        }
        if (begun) nvgFill(vg_);
    }
    static double area(const SweepPiece& q) { return double(q.x1 - q.x0) * double(q.y1 - q.y0); }
    struct NVGpoint {
        float x, y;
    };
    // A piece's outline between x = a and x = b (Sutherland and Hodgman, one side at a time).
    void polygon(const SweepPiece& q, float a, float b) {
        const NVGpoint* in = &points_[size_t(q.first)];
        if (q.x0 >= a && q.x1 <= b) return outline(in, q.count);
        clipped_.clear();
        halfPlane(in, q.count, a, true, clipped_);
        half_.swap(clipped_);
        clipped_.clear();
        halfPlane(half_.data(), int(half_.size()), b, false, clipped_);
        if (clipped_.size() >= 3) outline(clipped_.data(), int(clipped_.size()));
    }
    static void halfPlane(const NVGpoint* in, int n, float edge, bool above,
                          std::vector<NVGpoint>& out) {
        auto inside = [&](const NVGpoint& q) { return above ? q.x >= edge : q.x <= edge; };
        for (int k = 0; k < n; ++k) {
            const NVGpoint& s = in[(k + n - 1) % n];
            const NVGpoint& e = in[k];
            const bool si = inside(s), ei = inside(e);
            if (si != ei) {
                const float t = (edge - s.x) / (e.x - s.x);
                out.push_back({edge, s.y + t * (e.y - s.y)});
            }
            if (ei) out.push_back(e);
        }
    }
    void outline(const NVGpoint* q, int count) {
        nvgMoveTo(vg_, q[0].x, q[0].y);
        for (int k = 1; k < count; ++k) nvgLineTo(vg_, q[k].x, q[k].y);
        nvgClosePath(vg_);
    }
    NVGcontext* vg_;
    double p_, x0_, x1_;
    std::vector<NVGpoint> points_, clipped_, half_;
};

void drawPass(NVGcontext* vg, const OscelotScene::Pass& pass, int limit, double left, double cy,
              double hh, double p, NVGcolor envelope, NVGcolor rms, const QelRect& clip) {
    const double x0 = clip.isNull() ? -INFINITY : clip.minX();
    const double x1 = clip.isNull() ? INFINITY : clip.maxX();
    const int ne = std::max(0, std::min({limit, int(pass.top.size()), int(pass.bottom.size())}));
    OscelotScene::drawSweepLayer(vg, pass.top.data(), pass.bottom.data(), pass.top.data(),
                                 pass.bottom.data(), ne, left, cy, hh, p, envelope, x0, x1);
    const int nr = std::max(0, std::min(limit, int(pass.rms.size())));
    OscelotScene::drawSweepLayer(vg, pass.rms.data(), pass.rms.data(), pass.rms.data(), nullptr, nr,
                                 left, cy, hh, p, rms, x0, x1);
}

void roundedControl(NVGcontext* vg, const QelRect& r, double c, double p, const NVGcolor* fill,
                    NVGcolor outline) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, float(r.x + 0.5 / p), float(r.y + 0.5 / p), float(r.width - 1 / p),
                   float(r.height - 1 / p), float(0.25 * c));
    if (fill) {
        nvgFillColor(vg, *fill);
        nvgFill(vg);
    }
    nvgStrokeColor(vg, outline);
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
}

}  // namespace

void OscelotScene::drawSweepLayer(NVGcontext* vg, const float* a, const float* b, const float* litA,
                                  const float* litB, int n, double left, double cy, double hh,
                                  double p, NVGcolor c, double x0, double x1) {
    auto x = [&](int k) { return left + k / p; };
    const double half = 0.5 / p;
    auto top = [&](int m) { return cy - a[m] * hh; };
    auto bottom = [&](int m) { return cy + b[m] * hh; };
    auto lit = [&](int m) { return litA[m] > 0 || (litB && litB[m] > 0); };
    SweepLayer layer(vg, p, x0, x1);
    // Segments of 24 to 240 columns, ended where their core would lose a tenth of its height;
    // cuts at least 3 columns from a run's ends, where the outline's slope is at most a device
    // pixel per column; cores two device pixels inside the outline.
    constexpr int kMinSegment = 24, kMaxSegment = 240, kEnd = 3;
    constexpr double kLevel = 1, kMargin = 2;
    int k = 0;
    while (k < n) {
        if (!lit(k)) {
            ++k;
            continue;
        }
        const int i = k;
        while (k < n && lit(k)) ++k;
        const int j = k;
        // The outline where it crosses column boundary m: on the centre line at the run's ends.
        auto T = [&](int m) { return m == i || m == j ? cy : 0.5 * (top(m - 1) + top(m)); };
        auto B = [&](int m) { return m == i || m == j ? cy : 0.5 * (bottom(m - 1) + bottom(m)); };
        // The whole area of columns [s, e) as one piece.
        auto whole = [&](int s, int e) {
            layer.begin(layer.tops);
            layer.point(layer.tops, x(s), T(s));
            for (int m = s; m < e; ++m) layer.point(layer.tops, x(m) + half, top(m));
            layer.point(layer.tops, x(e), T(e));
            if (e != j) layer.point(layer.tops, x(e), B(e));
            for (int m = e - 1; m >= s; --m) layer.point(layer.tops, x(m) + half, bottom(m));
            if (s != i) layer.point(layer.tops, x(s), B(s));
        };
        // Where the outline comes back to the centre line inside the run (a column whose peak
        // stays on one side of it), the run is a comb of teeth above and below: one outline
        // would fan from its first point across all of them. Each tooth is a piece of its own,
        // split from the others along the centre line and at the points where they meet it, all
        // in one fill, so the teeth below hide the seam of those above.
        bool comb = false;
        for (int m = i; m < j && !comb; ++m) comb = !(a[m] > 0) || !(b[m] > 0);
        if (comb) {
            for (const float* v : {a, b}) {
                const double side = v == a ? -1 : 1;
                std::vector<std::pair<double, double>>& tooth = layer.scratch;
                tooth.assign(1, {x(i), cy});
                bool raised = false;
                auto close = [&](double endX) {
                    tooth.push_back({endX, cy});
                    if (raised) {
                        layer.begin(layer.teeth);
                        layer.teeth.back().group = i;
                        for (const auto& q : tooth) layer.point(layer.teeth, q.first, q.second);
                    }
                    tooth.assign(1, {endX, cy});
                    raised = false;
                };
                for (int m = i; m < j; ++m) {
                    if (v[m] > 0) {
                        tooth.push_back({x(m) + half, cy + side * v[m] * hh});
                        raised = true;
                    } else {
                        close(x(m) + half);
                    }
                }
                close(x(j));
            }
            continue;
        }
        // A cut at boundary m, only where the outline runs nearly level on both sides of it: the
        // smoothing of a steep outline meeting a cut differs from that of the uncut outline.
        auto level = [&](int m) {
            if (m - 2 < i || m + 1 >= j) return false;
            for (int q = m - 1; q <= m + 1; ++q)
                if (std::fabs(top(q) - top(q - 1)) * p > kLevel ||
                    std::fabs(bottom(q) - bottom(q - 1)) * p > kLevel)
                    return false;
            return true;
        };
        // The end columns come to a point on the centre line: whole pieces of their own, up to the
        // first cut clear of the outline's smoothing.
        int s = i + kEnd;
        while (s < j && !level(s)) ++s;
        int last = j - kEnd;
        while (last > s && !level(last)) --last;
        if (last - s < 2) {
            whole(i, j);
            continue;
        }
        whole(i, s);
        whole(last, j);
        while (s < last) {
            double yT = std::max({T(s), top(s), T(s + 1)});
            double yB = std::min({B(s), bottom(s), B(s + 1)});
            const double h0 = yB - yT;
            int e = s + 1;
            while (e < last) {
                const double t = std::max({yT, top(e), T(e + 1)});
                const double u = std::min({yB, bottom(e), B(e + 1)});
                if (level(e) && e - s >= kMinSegment && (u - t < 0.9 * h0 || e - s >= kMaxSegment))
                    break;
                yT = t, yB = u, ++e;
            }
            // A core's edges lie a whole pixel inside the outline, so the outline's smoothing
            // stays in the caps.
            const double ct = std::ceil(yT * p + kMargin) / p,
                         cb = std::floor(yB * p - kMargin) / p;
            if (cb - ct < 2 / p) {
                whole(s, e);
            } else {
                layer.begin(layer.cores);
                layer.point(layer.cores, x(s), ct);
                layer.point(layer.cores, x(e), ct);
                layer.point(layer.cores, x(e), cb);
                layer.point(layer.cores, x(s), cb);
                layer.begin(layer.tops);
                layer.point(layer.tops, x(s), ct);
                layer.point(layer.tops, x(s), T(s));
                for (int m = s; m < e; ++m) layer.point(layer.tops, x(m) + half, top(m));
                layer.point(layer.tops, x(e), T(e));
                layer.point(layer.tops, x(e), ct);
                layer.begin(layer.bottoms);
                layer.point(layer.bottoms, x(e), cb);
                layer.point(layer.bottoms, x(e), B(e));
                for (int m = e - 1; m >= s; --m) layer.point(layer.bottoms, x(m) + half, bottom(m));
                layer.point(layer.bottoms, x(s), B(s));
                layer.point(layer.bottoms, x(s), cb);
            }
            s = e;
        }
    }
    nvgFillColor(vg, c);
    layer.fill();
}

void OscelotScene::hairline(NVGcontext* vg, double x, double y, double w, double h) {
    // A line one device pixel thin, filled as part of a path of several, is smoothed from both of
    // its long edges, each with the same ramp across the whole line: twice over.
    for (int k = 0; k < 2; ++k) {
        nvgBeginPath(vg);
        nvgRect(vg, float(x), float(y), float(w), float(h));
        nvgFill(vg);
    }
}

void OscelotScene::placeText(NVGcontext* vg, const QelNanoFrame& frame, QelNanoText& text,
                             const std::string& string, double x, double yc, Align align) {
    const double p = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    const QelNanoText::Entry* e = text.entry(vg, string, p);
    if (!e || e->image == 0) return;  // nothing to draw, so no width to measure either
    const double wv = std::ceil(e->width * p) / p;
    double penX = align == Align::left ? x : (align == Align::centre ? x - wv / 2 : x - wv);
    double baseline = yc + text.baselineFromCentre(frame);
    const QelRect image{penX - e->originX / p, baseline - e->baseline / p, e->wpx / p, e->hpx / p};
    const QelRect& hinge = frame.hingeRect;
    if (!hinge.isNull() && image.intersects(hinge)) {
        if (hinge.width >= hinge.height)
            baseline += hinge.midY() > image.midY() ? hinge.minY() - image.maxY()
                                                    : hinge.maxY() - image.minY();
        else
            penX += hinge.midX() > image.midX() ? hinge.minX() - image.maxX()
                                                : hinge.maxX() - image.minX();
    }
    const float qx = float((std::round(penX * p) - e->originX) / p);
    const float qy = float((std::round(baseline * p) - e->baseline) / p);
    const float qw = float(e->wpx / p), qh = float(e->hpx / p);
    if (!reaches(qx, qy, qw, qh)) return;
    nvgBeginPath(vg);
    nvgRect(vg, qx, qy, qw, qh);
    nvgFillPaint(vg, nvgImagePattern(vg, qx, qy, qw, qh, 0, e->image, 1));
    nvgFill(vg);
}

void OscelotScene::drawPane(NVGcontext* vg, const QelNanoFrame& frame, const QelRect& rect,
                            const Pass& cur, const Pass& prev, const double* fullWidth) {
    const double p = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    const double hh = rect.height * 0.5;
    const double cy = std::round(rect.midY() * p) / p;

    if (fullWidth) {
        gradientRect(vg, 0, 0, *fullWidth, cy, rect.y, kBackdrop, cy, kPaneCentre);
        gradientRect(vg, 0, cy, *fullWidth, frame.bounds.height - cy, cy, kPaneCentre, rect.maxY(),
                     kBackdrop);
    } else {
        gradientRect(vg, rect.x, rect.y, rect.width, cy - rect.y, rect.y, kBackdrop, cy,
                     kPaneCentre);
        gradientRect(vg, rect.x, cy, rect.width, rect.maxY() - cy, cy, kPaneCentre, rect.maxY(),
                     kBackdrop);
    }
    if (hasPrevious)
        drawPass(vg, prev, columns, rect.x, cy, hh, p, kPreviousEnvelope, kPreviousRms, clip);
    drawPass(vg, cur, currentEnd, rect.x, cy, hh, p, kCurrentEnvelope, kCurrentRms, clip);

    const double xh = rect.x + currentEnd / p;
    if (reaches(xh - 10 / p, rect.y, 10 / p, rect.height)) {
        gradientRect(vg, xh - 10 / p, rect.y, 10 / p, cy - rect.y, rect.y, kHeadClear, cy,
                     kHeadBright);
        gradientRect(vg, xh - 10 / p, cy, 10 / p, rect.maxY() - cy, cy, kHeadBright, rect.maxY(),
                     kHeadClear);
    }

    drawBeatGrid(vg, frame, rect, xh);

    fillRect(vg, rect.x, cy, rect.width, 1 / p, kCentreLine);
    // The guides a hairline each: as one fill of six lines they would shade the pane between them.
    const double u = hh / 32;
    for (double d : {6 * u, 12 * u, 24 * u}) {
        nvgFillColor(vg, kGuide);
        hairline(vg, rect.x, std::round((rect.y + d) * p) / p, rect.width, 1 / p);
        hairline(vg, rect.x, std::round((rect.maxY() - d) * p) / p, rect.width, 1 / p);
    }
}

void OscelotScene::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const QelRect& safe = frame.safe;
    clip = frame.region;
    if (safe.width <= 0 || safe.height <= 0) return;
    const double p = frame.pixelRatio > 0 ? frame.pixelRatio : 1;

    // A horizontal hinge band inside the safe area; with an active hinge the scope lies above it.
    QelRect band = QelRect::null();
    const QelRect& h = frame.hingeRect;
    if (!h.isNull() && h.width >= h.height && h.minY() > safe.minY() && h.maxY() < safe.maxY())
        band = h;
    const bool aboveHinge = frame.hasHinge && !band.isNull();
    const QelRect content =
        aboveHinge ? QelRect{safe.x, safe.y, safe.width, band.minY() - safe.y} : safe;

    // Panes.
    const bool splitLayout = split && stereo;
    if (splitLayout) {
        fillRect(vg, 0, 0, frame.bounds.width, frame.bounds.height, kBackdrop);
        QelRect upper, lower;
        if (!band.isNull() && !frame.hasHinge) {
            upper = {safe.x, safe.y, safe.width, band.minY() - safe.y};
            lower = {safe.x, band.maxY(), safe.width, safe.maxY() - band.maxY()};
        } else {
            const double ph = std::floor((content.height - 2) * 0.5);
            upper = {content.x, content.y, content.width, ph};
            lower = {content.x, content.maxY() - ph, content.width, ph};
        }
        drawPane(vg, frame, upper, current, previous, nullptr);
        drawPane(vg, frame, lower, currentR, previousR, nullptr);
        const double lh = tagText.lineHeight(frame);
        placeText(vg, frame, tagText, "L", safe.maxX() - 24, upper.y + 8 + lh / 2, Align::left);
        placeText(vg, frame, tagText, "R", safe.maxX() - 24, lower.y + 8 + lh / 2, Align::left);
    } else {
        const double fullWidth = frame.bounds.width;
        drawPane(vg, frame, content, current, previous, &fullWidth);
    }

    if (frame.pass == 0) {
        // What the next frame's damage is measured from.
        wholeDamage_ = false;
        dirtyLo_ = 1 << 30;
        dirtyHi_ = -1;
        drawnHeadX_ = content.x + currentEnd / p;
        drawnSweep_ =
            splitLayout ? QelRect{safe.x, safe.y, safe.width, content.maxY() - safe.y} : content;
    }

    // Meters.
    drawMeters(vg, frame,
               {content.x, content.y + 56, content.width,
                std::max(60.0, content.height - 56 - (aboveHinge ? 16 : 80))},
               ui);

    // Titles.
    if (safe.height >= 240 && safe.width >= 420) {
        placeText(vg, frame, titleText, "Oscelot", safe.x + 20, safe.y + 40, Align::left);
        if (!subtitle.empty())
            placeText(vg, frame, subtitleText, subtitle, safe.x + 20, safe.y + 70, Align::left);
    } else if (safe.height >= 120 && !splitLayout) {
        placeText(vg, frame, titleSmallText, "Oscelot", safe.x + 10,
                  safe.y + 6 + titleSmallText.lineHeight(frame) / 2, Align::left);
    }

    // Control row.
    double c, x0, y0;
    bool big;
    if (!aboveHinge) {
        const double n =
            std::min(std::floor((safe.width - reservedBottomTrailing - 20) * 0.125), 40.0);
        big = n >= 40;
        c = std::max(n, 28.0);
        x0 = safe.x + (big ? 25 : 10);
        y0 = safe.maxY() - (big ? 20 : 8) - c;
    } else {
        const double n = std::min(std::floor((safe.width - 20) * 0.125), 64.0);
        const double w = n >= 28 ? 8 * n : 224;
        c = n >= 28 ? n : 28;
        big = n >= 40;
        x0 = safe.x + std::max((safe.width - w) * 0.5, 10.0);
        y0 = band.maxY() + std::max((safe.maxY() - band.maxY() - c) * 0.5, 8.0);
    }

    // The five buttons take their input before any is drawn, so a click shows in its own frame
    // on every button (the newly selected one filled, the old one no longer).
    auto spanRect = [&](int i) { return QelRect{x0 + i * 1.25 * c, y0, c, c}; };
    for (int i = 0; i < 5; ++i) {
        if (ui.button(100 + i, spanRect(i), spanStates_[size_t(i)]) && i != spanIndex) {
            spanIndex = i;
            clearPasses();
        }
    }
    for (int i = 0; i < 5; ++i) {
        const QelRect r = spanRect(i);
        const bool filled =
            spanStates_[size_t(i)] == QelNanoUI::WidgetState::pressed || i == spanIndex;
        if (reaches(r))
            roundedControl(vg, r, c, p, filled ? &kControlFill : nullptr, kControlOutline);
        const char* label = hostTimed ? spans()[size_t(i)].label : freeSpans()[size_t(i)].label;
        if (label && *label)
            placeText(vg, frame, big && hostTimed ? buttonText : buttonSmallText, label, r.midX(),
                      r.midY(), Align::centre);
    }

    if (stereo && splitParameter_) {
        const QelRect r{x0 + 6.5 * c, y0, 1.5 * c, c};
        if (ui.button(110, r, splitState_)) {
            split = !split;
            splitParameter_->setValue(split ? 1.0f : 0.0f);
        }
        const bool pressed = splitState_ == QelNanoUI::WidgetState::pressed;
        if (split) {
            const NVGcolor fill = accentAlpha(pressed ? 0.45f : 0.28f);
            if (reaches(r)) roundedControl(vg, r, c, p, &fill, accentAlpha(1));
        } else if (reaches(r)) {
            roundedControl(vg, r, c, p, pressed ? &kControlFill : nullptr, kControlOutline);
        }
        QelNanoText& t =
            big ? (split ? splitOnText : buttonText) : (split ? splitOnSmallText : buttonSmallText);
        placeText(vg, frame, t, "L | R", r.midX(), r.midY(), Align::centre);
    }
}
