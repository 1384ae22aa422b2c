#pragma once
// Plain geometry of the view host, in view points (64-bit floats, y down). A rectangle with a
// negative width or height is the null rectangle (no area, not even a point).
#include <algorithm>
#include <cmath>

struct QelPoint {
    double x = 0, y = 0;
};

struct QelSize {
    double width = 0, height = 0;
};

struct QelInsets {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct QelRect {
    double x = 0, y = 0, width = 0, height = 0;

    static constexpr QelRect null() { return {0, 0, -1, -1}; }
    bool isNull() const { return width < 0 || height < 0; }
    bool isEmpty() const { return isNull() || width <= 0 || height <= 0; }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // Half-open on the far edges, so two touching rectangles never both contain a point.
    bool contains(double px, double py) const {
        return !isNull() && px >= x && px < x + width && py >= y && py < y + height;
    }
    QelRect insetBy(double dx, double dy) const {
        return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    }
    QelRect inset(const QelInsets& i) const {
        return {x + i.left, y + i.top, width - i.left - i.right, height - i.top - i.bottom};
    }
    // The common part, or the null rectangle when the two do not overlap.
    QelRect intersection(const QelRect& o) const {
        if (isNull() || o.isNull()) return null();
        double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 < x0 || y1 < y0) return null();
        return {x0, y0, x1 - x0, y1 - y0};
    }
    bool intersects(const QelRect& o) const { return !intersection(o).isEmpty(); }
    bool operator==(const QelRect&) const = default;
};
