// The scope's frame: panes with the current and previous sweep, write head, grid, centre and guide
// lines; meters; titles; and the control row of span buttons and the split toggle.
#include <algorithm>
#include <cmath>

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

// One layer of a sweep: each run of lit columns is a closed sub-path from the centre line out to
// a(k) above and b(k) below; the whole layer is filled once.
void drawShapes(NVGcontext* vg, const float* a, const float* b, const float* litA,
                const float* litB, int n, double left, double cy, double hh, double p, NVGcolor c) {
    auto x = [&](int k) { return float(left + k / p); };
    const float half = float(0.5 / p);
    bool any = false;
    int k = 0;
    nvgBeginPath(vg);
    while (k < n) {
        if (!(litA[k] > 0 || (litB && litB[k] > 0))) {
            ++k;
            continue;
        }
        const int i = k;
        while (k < n && (litA[k] > 0 || (litB && litB[k] > 0))) ++k;
        const int j = k;
        nvgMoveTo(vg, x(i), float(cy));
        for (int m = i; m < j; ++m) nvgLineTo(vg, x(m) + half, float(cy - a[m] * hh));
        nvgLineTo(vg, x(j), float(cy));
        for (int m = j - 1; m >= i; --m) nvgLineTo(vg, x(m) + half, float(cy + b[m] * hh));
        nvgClosePath(vg);
        any = true;
    }
    if (!any) return;
    nvgFillColor(vg, c);
    nvgFill(vg);
}

void drawPass(NVGcontext* vg, const OscelotScene::Pass& pass, int limit, double left, double cy,
              double hh, double p, NVGcolor envelope, NVGcolor rms) {
    const int ne = std::max(0, std::min({limit, int(pass.top.size()), int(pass.bottom.size())}));
    drawShapes(vg, pass.top.data(), pass.bottom.data(), pass.top.data(), pass.bottom.data(), ne,
               left, cy, hh, p, envelope);
    const int nr = std::max(0, std::min(limit, int(pass.rms.size())));
    drawShapes(vg, pass.rms.data(), pass.rms.data(), pass.rms.data(), nullptr, nr, left, cy, hh, p,
               rms);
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
        drawPass(vg, prev, columns, rect.x, cy, hh, p, kPreviousEnvelope, kPreviousRms);
    drawPass(vg, cur, currentEnd, rect.x, cy, hh, p, kCurrentEnvelope, kCurrentRms);

    const double xh = rect.x + currentEnd / p;
    gradientRect(vg, xh - 10 / p, rect.y, 10 / p, cy - rect.y, rect.y, kHeadClear, cy, kHeadBright);
    gradientRect(vg, xh - 10 / p, cy, 10 / p, rect.maxY() - cy, cy, kHeadBright, rect.maxY(),
                 kHeadClear);

    drawBeatGrid(vg, frame, rect, xh);

    fillRect(vg, rect.x, cy, rect.width, 1 / p, kCentreLine);
    const double u = hh / 32;
    nvgBeginPath(vg);
    for (double d : {6 * u, 12 * u, 24 * u}) {
        nvgRect(vg, float(rect.x), float(std::round((rect.y + d) * p) / p), float(rect.width),
                float(1 / p));
        nvgRect(vg, float(rect.x), float(std::round((rect.maxY() - d) * p) / p), float(rect.width),
                float(1 / p));
    }
    nvgFillColor(vg, kGuide);
    nvgFill(vg);
}

void OscelotScene::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const QelRect& safe = frame.safe;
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
            roundedControl(vg, r, c, p, &fill, accentAlpha(1));
        } else {
            roundedControl(vg, r, c, p, pressed ? &kControlFill : nullptr, kControlOutline);
        }
        QelNanoText& t =
            big ? (split ? splitOnText : buttonText) : (split ? splitOnSmallText : buttonSmallText);
        placeText(vg, frame, t, "L | R", r.midX(), r.midY(), Align::centre);
    }
}
