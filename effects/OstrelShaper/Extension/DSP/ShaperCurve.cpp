// Curve normal form, built-in curves, evaluation, rasterising, edits and the state encoding.
#include "ShaperCurve.h"

#include <algorithm>
#include <cmath>

namespace ostrel::shaper {
namespace {

// The count doubles as the write index and is not checked against 64, so this suits only short
// literal lists; unused entries stay zero.
KMShaperCurve make(std::initializer_list<KMShaperPoint> points) {
    KMShaperCurve c{};
    for (const KMShaperPoint& p : points) c.points[c.count++] = p;
    return c;
}

// A float -> int conversion that cannot overflow: values out of range read as an invalid shape.
int32_t toShape(double v) {
    // The negated test makes NaN fail too. An unusable number such as 1e10 becomes -1, which
    // normalize() later turns into Linear.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return -1;
    return int32_t(v);
}

}  // namespace

KMShaperCurve shapeCurve(int32_t index) {
    constexpr int32_t L = KMShaperLinear, S = KMShaperSmooth, H = KMShaperHold;
    KMShaperCurve c;
    switch (index) {
        case 1:
            c = make({{0, 0, S}, {0.5f, 1, L}, {0.96f, 1, L}});
            break;
        case 2:
            c = make({{0, 0.3f, S}, {0.62f, 1, S}, {0.9f, 1, S}});
            break;
        case 3:
            c = make({{0, 1, H}, {0.5f, 0, H}});
            break;
        case 4:
            c = make({{0, 1, S}, {0.5f, 0, S}});
            break;
        case 5:
            c = make({{0, 0, S}, {0.75f, 1, L}, {0.97f, 1, L}});
            break;
        case 6:
            c = make({{0, 0, L}, {0.5f, 0.1f, L}, {0.78f, 0.4f, L}, {0.97f, 1, L}});
            break;
        case 7:
            c = KMShaperCurve{};
            // Four on/off pairs of Hold points, an eighth of a cycle each: k = 1 gives level 1
            // from 0.25 and level 0 from 0.375.
            for (int k = 0; k < 4; ++k) {
                c.points[c.count++] = {0.25f * float(k), 1, H};
                c.points[c.count++] = {0.25f * float(k) + 0.125f, 0, H};
            }
            break;
        case 9:
            c = make({{0, 1, L}, {0.97f, 0, L}});
            break;
        case 10:
            c = make({{0, 0, L}, {0.97f, 1, L}});
            break;
        case 11:
            c = make({{0, 0, L}, {0.5f, 1, L}});
            break;
        default:
            c = make({{0, 1, L}});
            break;  // Flat (8, and 0 or anything outside 1 ... 11)
    }
    normalize(c);
    return c;
}

// Non-finite values are replaced before clamping and sorting, because a NaN x would break the
// ordering the sort relies on.
void normalize(KMShaperCurve& c) {
    if (c.count < 1) {
        c = KMShaperCurve{};
        c.count = 1;
        c.points[0] = {0.0f, 1.0f, KMShaperLinear};
    }
    if (c.count > KMShaperMaxPoints) c.count = KMShaperMaxPoints;
    for (int32_t i = 0; i < c.count; ++i) {
        KMShaperPoint& p = c.points[i];
        if (!std::isfinite(p.x)) p.x = 0.0f;
        if (!std::isfinite(p.y)) p.y = 1.0f;
        p.x = std::clamp(p.x, 0.0f, 0.9999f);
        p.y = std::clamp(p.y, 0.0f, 1.0f);
        // As unsigned, a negative shape is a huge number, so one comparison catches both ends of
        // the range.
        if (uint32_t(p.shape) > 2u) p.shape = KMShaperLinear;
    }
    // Points that share an x keep their order, and evaluate() lets the later one start the
    // segment.
    std::stable_sort(c.points, c.points + c.count,
                     [](const KMShaperPoint& a, const KMShaperPoint& b) { return a.x < b.x; });
    // Done after the sort, so the leftmost point is the one moved to 0; the order holds because no
    // x is below 0.
    c.points[0].x = 0.0f;
}

float evaluate(const KMShaperCurve& c, float x) {
    // Starts from the segment that wraps from the last point to the first one a cycle later, kept
    // when no point lies beyond x. Triangle at x = 0.75: start (0.5, 1), end (1, 0), t = 0.5,
    // level 0.5. The loop needs points sorted by x.
    const KMShaperPoint* start = &c.points[c.count - 1];
    KMShaperPoint end{c.points[0].x + 1.0f, c.points[0].y, 0};
    for (int32_t j = 1; j < c.count; ++j) {
        if (c.points[j].x > x) {
            start = &c.points[j - 1];
            end = c.points[j];
            break;
        }
    }
    const float width = end.x - start->x;
    // A segment of almost no width counts as finished, which avoids dividing by zero.
    const float t = width <= 1e-6f ? 1.0f : std::clamp((x - start->x) / width, 0.0f, 1.0f);
    const float y0 = start->y, y1 = end.y;
    switch (start->shape) {
        case KMShaperHold:
            return y0;
        case KMShaperSmooth:
            // Half a cosine wave, flat at both ends: t = 0.25 has covered about 0.146 of the way,
            // t = 0.5 exactly half.
            return y0 + (y1 - y0) * (1.0f - std::cos(3.1415927f * t)) * 0.5f;
        default:
            return y0 + (y1 - y0) * t;
    }
}

void rasterize(const KMShaperCurve& c, float* table) {
    // The count is tested here because evaluate() would read the entry before the array for an
    // empty curve.
    for (int k = 0; k < KMShaperTableSize; ++k)
        table[k] = c.count <= 0 ? 1.0f : evaluate(c, float(k) * (1.0f / 1024.0f));
}

std::vector<double> encodeCurve(const KMShaperCurve& c) {
    std::vector<double> out;
    const int32_t n = std::clamp(c.count, 0, int32_t(KMShaperMaxPoints));
    out.reserve(size_t(n) * 3);
    for (int32_t i = 0; i < n; ++i) {
        out.push_back(double(c.points[i].x));
        out.push_back(double(c.points[i].y));
        out.push_back(double(c.points[i].shape));
    }
    return out;
}

KMShaperCurve decodeCurve(std::span<const std::optional<double>> v) {
    KMShaperCurve c{};
    // Written as i + 2 < size so that a short list cannot wrap the unsigned size. Seven numbers
    // give two points, and the seventh is dropped.
    for (size_t i = 0; i + 2 < v.size() && c.count < KMShaperMaxPoints; i += 3) {
        if (!v[i] || !v[i + 1] || !v[i + 2]) continue;
        c.points[c.count++] = {float(*v[i]), float(*v[i + 1]), toShape(*v[i + 2])};
    }
    normalize(c);
    return c;
}

}  // namespace ostrel::shaper

using ostrel::shaper::normalize;

extern "C" {

KMShaperCurve KMShaperCurveWithPoint(KMShaperCurve c, float x, float y) {
    if (c.count >= KMShaperMaxPoints) return c;
    if (c.count < 0) c.count = 0;
    // A NaN position would land at 0 and replace the fixed first point's role; keep it inside.
    if (!(x >= 0.001f)) x = 0.001f;
    if (x > 0.9999f) x = 0.9999f;
    y = std::isfinite(y) ? std::clamp(y, 0.0f, 1.0f) : 1.0f;
    int32_t shape = 0;
    // The last point at or left of x owns the segment being split, which relies on the points
    // being sorted; with no such point the shape is Linear.
    for (int32_t i = 0; i < c.count; ++i)
        if (c.points[i].x <= x) shape = c.points[i].shape;
    c.points[c.count++] = {x, y, shape};
    // Sorts the appended point into place; at an x already taken it lands behind the existing
    // point.
    normalize(c);
    return c;
}

KMShaperCurve KMShaperCurveWithoutPoint(KMShaperCurve c, int32_t index) {
    // The first point anchors the cycle at x = 0 and cannot go. Closing the gap keeps the order,
    // so no new normalising is needed.
    if (index < 1 || index >= c.count || c.count > KMShaperMaxPoints) return c;
    for (int32_t i = index; i + 1 < c.count; ++i) c.points[i] = c.points[i + 1];
    c.count -= 1;
    return c;
}

KMShaperCurve KMShaperCurveWithSegmentShape(KMShaperCurve c, int32_t index, int32_t shape) {
    // The extra test against the array size protects the write when count itself is too large.
    if (index < 0 || index >= c.count || index >= KMShaperMaxPoints || shape < 0 || shape > 2)
        return c;
    c.points[index].shape = shape;
    return c;
}

int32_t KMShaperCurvePointShape(KMShaperCurve c, int32_t index) {
    if (index < 0 || index >= c.count || index >= KMShaperMaxPoints) return 0;
    return c.points[index].shape;
}

}  // extern "C"
