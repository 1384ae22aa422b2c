// The chrome row (pills, text buttons, version, options button), the title, and the actions the
// chrome and the options panel reach.
#include <algorithm>
#include <cmath>
#include <limits>

#include "AmbritScene.h"
#include "PXCorrelationExtensionAudioUnit.h"

namespace ostrel::ambrit {

namespace {

// Draws the chrome row and handles its clicks in the same pass: a button is asked for its state
// while it is drawn, and a click acts at once. The row fills from the left, pills first, then text
// buttons, and stops short of the room reserved for the options button at the right. The title is
// drawn separately, from prepared text images snapped to device pixels. The actions change flags,
// parameters or the model and then refresh menus or ask for a frame, because the drawing reads
// that state afresh.
constexpr double kPi = 3.14159265358979323846;

// These ids identify the widgets to the UI and also pick the action after a click, so they must
// stay distinct.
enum ChromeId { kOptionsButton = 7400, kFreeze = 7401, kRef = 7402, kPng = 7403, kClear = 7404 };

void fillRounded(NVGcontext* vg, const QelRect& r, double radius, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, float(r.x), float(r.y), float(r.width), float(r.height), float(radius));
    nvgFillColor(vg, c);
    nvgFill(vg);
}

}  // namespace

// Here x is a cursor moving right and right is the limit it may not reach. An infinite x means
// that the text buttons ran out of room, which also keeps the version text away.
void AmbritScene::drawChrome(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const QelRect C = g.chrome;
    if (C.width <= 60) return;

    for (size_t i = 0; i < 4; ++i) {
        const std::string text =
            i == 0   ? presetLabel()
            : i == 1 ? AmbritParam::viewNames()[size_t(int(currentView()))]
            : i == 2 ? bandsLabel()
                     : timeLabel();
        drawPill(vg, g.pills[i], text, frame, true);
    }
    drawPill(vg, g.pills[4], "", frame, false);

    const bool labelled = C.width >= 420;
    const double right = C.maxX() - optionsWidth(C);
    const double y = C.midY();

    // Ends up at the right edge of the rightmost pill that has a place. The first such pill
    // replaces the row's left edge outright; later ones can only push x further right. With no
    // pills, x stays at the left edge.
    double x = C.minX();
    bool anyPill = false;
    for (const QelRect& p : g.pills)
        if (!p.isEmpty()) {
            x = anyPill ? std::max(x, p.maxX()) : p.maxX();
            anyPill = true;
        }
    x += 16;

    if (!g.compact) {
        struct TextButton {
            int id;
            const char* label;
            bool active;
        };
        // Read once before the buttons, so a click on Ref toggles what the row was showing when it
        // was drawn.
        const bool refShown = model.reference && model.referenceLayout == model.layout;
        const TextButton buttons[4] = {{kFreeze, "Freeze", frozen},
                                       {kRef, "Ref", refShown},
                                       {kPng, "PNG", false},
                                       {kClear, "Clear", false}};
        for (size_t i = 0; i < 4; ++i) {
            const TextButton& b = buttons[i];
            // The width comes from a separately measured font, not from nanovg, so the layout is
            // the same when the bold face is missing.
            const double w = std::ceil(measure(buttonFont_, b.label));
            // With right at 500 and a 40 point label, x must be below 444. The first label that
            // does not fit ends the row, so a shorter one after it cannot slip in out of order.
            if (x + w >= right - 16) {
                x = std::numeric_limits<double>::infinity();  // the row ends here
                break;
            }
            if (fontBold < 0) {
                x += w + 18;  // keeps its room, neither drawn nor clickable
                continue;
            }
            nvgFontFaceId(vg, fontBold);
            nvgFontSize(vg, 12);
            nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
            float bounds[4];
            nvgTextBounds(vg, float(x), float(y), b.label, nullptr, bounds);
            // The clickable area is the text's bounds grown by 6 points at each side and 4 above
            // and below: a text 30 wide and 14 high gives 42 by 22.
            const QelRect r{bounds[0] - 6.0, bounds[1] - 4.0, double(bounds[2] - bounds[0]) + 12,
                            double(bounds[3] - bounds[1]) + 8};
            QelNanoUI::WidgetState& state = chromeStates_[i];
            // Starts from normal on each pass, so a hover or press from the previous frame is not
            // carried in.
            state = QelNanoUI::WidgetState::normal;
            const bool clicked = ui.button(b.id, r, state);
            NVGcolor color = b.active ? QelNanoStyle::accent() : nvgRGBAf(1, 1, 1, 0.7f);
            if (state != QelNanoUI::WidgetState::normal) {
                fillRounded(vg, r, 3,
                            state == QelNanoUI::WidgetState::pressed ? nvgRGBA(255, 255, 255, 50)
                                                                     : nvgRGBA(255, 255, 255, 25));
                color = b.active ? QelNanoStyle::accent() : QelNanoStyle::text();
            }
            nvgFontFaceId(vg, fontBold);
            nvgFontSize(vg, 12);
            nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
            nvgFillColor(vg, color);
            placeText(vg, frame, float(x), float(y), b.label);
            x += w + 18;
            if (!clicked) continue;
            switch (b.id) {
                case kFreeze:
                    frozen = !frozen;
                    updateMenus();
                    requestFrame();
                    break;
                case kRef:
                    // A reference from another layout counts as not shown, so in that case the
                    // click captures a new one instead of clearing the old one.
                    if (refShown)
                        model.reference.reset();
                    else
                        model.captureReference(currentView());
                    updateMenus();
                    break;
                case kPng: exportImage(); break;
                case kClear: clearAll(); break;
            }
        }
    }

    if (C.width >= 900 && std::isfinite(x)) {
        const double w = std::ceil(measure(optionsFont_, versionText));
        // The text ends 16 points before right, so demanding 24 here leaves more than 8 points
        // between its measured start and the cursor.
        if (x + w < right - 24 && fontVersion >= 0 && !versionText.empty()) {
            nvgFontFaceId(vg, fontVersion);
            nvgFontSize(vg, 14);
            nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
            nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.3f));
            placeText(vg, frame, float(right - 16), float(y), versionText);
        }
    }

    // The options button: a gear, with "Options" beside it on wide rows.
    const double ox = right + 6;
    const bool showLabel = labelled && fontVersion >= 0;
    // The bare button is 6 points of padding, the 13 point gear and 6 more. A label adds its
    // advance and another 6 point gap, so an advance of 50 gives 81.
    double bw = 25;
    if (showLabel) {
        nvgFontFaceId(vg, fontVersion);
        nvgFontSize(vg, 14);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        float bounds[4];
        const float advance = nvgTextBounds(vg, 0, 0, "Options", nullptr, bounds);
        bw = advance + 6 + 13 + 12;
    }
    const QelRect button{ox - 6, y - 13, bw, 26};
    QelNanoUI::WidgetState& state = chromeStates_[4];
    state = QelNanoUI::WidgetState::normal;
    const bool clicked = ui.button(kOptionsButton, button, state);
    if (state != QelNanoUI::WidgetState::normal)
        fillRounded(vg, button, 5,
                    state == QelNanoUI::WidgetState::pressed ? nvgRGBA(255, 255, 255, 40)
                                                             : nvgRGBA(255, 255, 255, 20));
    const NVGcolor k = panel.isOpen ? QelNanoStyle::accent()
                       : state != QelNanoUI::WidgetState::normal ? nvgRGBAf(1, 1, 1, 0.85f)
                                                                 : nvgRGBAf(1, 1, 1, 0.5f);
    const float cx = float(ox + 6.5), cy = float(y);
    nvgBeginPath(vg);
    // Sixteen steps of 22.5 degrees alternate between radius 6.5 and 4.81, which makes eight
    // teeth. Each step adds two points drawn in by 0.08 radians from its ends, so the flanks
    // between teeth and gaps slope instead of running straight out.
    for (int i = 0; i < 16; ++i) {
        const double a = i * kPi / 8, r = i % 2 == 0 ? 6.5 : 4.81;
        const float ax = cx + float(r * std::cos(a + 0.08)), ay = cy + float(r * std::sin(a + 0.08));
        if (i == 0)
            nvgMoveTo(vg, ax, ay);
        else
            nvgLineTo(vg, ax, ay);
        nvgLineTo(vg, cx + float(r * std::cos(a + kPi / 8 - 0.08)),
                  cy + float(r * std::sin(a + kPi / 8 - 0.08)));
    }
    nvgClosePath(vg);
    nvgCircle(vg, cx, cy, 2.21f);
    // The winding applies to the path added last, so this must directly follow the circle for it
    // to be cut out of the gear.
    nvgPathWinding(vg, NVG_HOLE);
    nvgFillColor(vg, k);
    nvgFill(vg);
    if (showLabel) {
        nvgFontFaceId(vg, fontVersion);
        nvgFontSize(vg, 14);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, k);
        placeText(vg, frame, float(ox + 13 + 6), float(y), "Options");
    }
    optionsButtonRect = button;
    // Toggled after the button is painted; the new colour appears in the frame that setPanelOpen
    // requests.
    if (clicked) setPanelOpen(!panel.isOpen);
}

// Positions are in points while the cached entry is measured in device pixels, hence the divisions
// by s. The hinge offset is found from the unrounded place and added before rounding, so the moved
// text is still snapped.
void AmbritScene::drawImageText(NVGcontext* vg, QelNanoText& t, const std::string& string, double x,
                                double top, const QelNanoFrame& frame) {
    // The ratio is a divisor below, so zero or less is taken as 1.
    const double s = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    double baseline = top + t.lineHeight(frame) / 2 + t.baselineFromCentre(frame);
    const QelNanoText::Entry* e = t.entry(vg, string, s);
    if (!e || e->image == 0) return;
    const QelPoint off = hingeClear(
        frame, {x - e->originX / s, baseline - e->baseline / s, e->wpx / s, e->hpx / s});
    x += off.x;
    baseline += off.y;
    // Rounds the text origin to a device pixel, then steps back to the image's corner. At ratio 2
    // with x 10.3 and an origin of 3, 20.6 becomes 21, less 3 is 18, and left is 9. Between pixels
    // the image would be resampled and blur.
    const float left = float((std::round(x * s) - e->originX) / s);
    const float imageTop = float((std::round(baseline * s) - e->baseline) / s);
    const float w = float(e->wpx / s), h = float(e->hpx / s);
    nvgBeginPath(vg);
    nvgRect(vg, left, imageTop, w, h);
    nvgFillPaint(vg, nvgImagePattern(vg, left, imageTop, w, h, 0, e->image, 1));
    nvgFill(vg);
}

// The size of the bars picks the form: 260 high and 460 wide gets title and subtitle, otherwise
// 110 high gets the small title, and anything lower gets none. Bars 300 high but 400 wide
// therefore show the small one.
void AmbritScene::drawTitle(NVGcontext* vg, const QelNanoFrame& frame) {
    const double x = g.bars.minX() + 12;
    double top = g.title.minY();
    if (g.bars.height >= 260 && g.bars.width >= 460) {
        top += 2;
        drawImageText(vg, titleText, "Ambrit", x, top, frame);
        // The subtitle tucks 4 points into the title's line.
        drawImageText(vg, subtitleText, "Ambrit meter", x + 2,
                      top + titleText.lineHeight(frame) - 4, frame);
    } else if (g.bars.height >= 110) {
        drawImageText(vg, titleSmallText, "Ambrit", x - 4, g.title.minY(), frame);
    }
}

// --- Actions -----------------------------------------------------------------------------------

void AmbritScene::changed() {
    updateMenus();
    requestFrame();
}

// Repeating the current state does nothing, so the callback runs only on a real change. It runs
// after the flag and the pill buttons are updated and therefore sees the new state.
void AmbritScene::setPanelOpen(bool open) {
    if (panel.isOpen == open) return;
    panel.isOpen = open;
    // Hidden while open; on closing a pill that did not fit stays hidden.
    for (size_t i = 0; i < 5; ++i)
        setPillButton(i, pillButtons[i].frame, open || pillButtons[i].frame.isEmpty());
    if (onPanelOpenChanged) onPanelOpenChanged(open);
    requestFrame();
}

void AmbritScene::panelAction(const AmbritOptionsPanel::Action& action) {
    switch (action.kind) {
        case AmbritOptionsPanel::Action::reset: {
            const auto& d = AmbritParams::defaults();
            // The table is indexed by parameter address. Parameters outside 2 to 15, other than
            // the two set below, keep their values.
            for (au::AUParameterAddress a = 2; a <= 15; ++a) params.set(a, d[size_t(a)]);
            params.set(kParamBanks, d[kParamBanks]);
            params.set(kParamTime, d[kParamTime]);
            model.resetHolds();
            break;
        }
        case AmbritOptionsPanel::Action::close: setPanelOpen(false); break;
        // Nothing to apply here; only the shared refresh below is needed.
        case AmbritOptionsPanel::Action::changed: break;
    }
    updateMenus();
    requestFrame();
}

// Does not close the panel itself: it leaves a flag on it and asks for a frame. With the panel
// closed no flag is set, so none can linger until the next opening.
void AmbritScene::escape() {
    if (!panel.isOpen) return;
    panel.escapePending = true;
    requestFrame();
}

void AmbritScene::exportImage() {
    // The platform renders, writes and hands the file on; without a view there is nothing to
    // present it from.
    if (!view() || !onExportImage) return;
    onExportImage();
}

}  // namespace ostrel::ambrit
