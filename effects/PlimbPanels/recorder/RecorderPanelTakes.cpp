// The takes view: the list with its scrolling and fling, the player bar of the selected take, and
// the tab switch of the narrow layout.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "RecorderPanel.h"
#include "RecorderPanelStyle.h"

namespace ostrel::app::panels::recorder {

using namespace style;

namespace {

// In view points, so the finger's travel is the same at any scale: 4 units at P = 2.
constexpr float kSlopPt = 8;  // a press may move this far before the list scrolls

void roundedFill(NVGcontext* vg, const ui::Rect& r, float radius, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, r.x, r.y, r.w, r.h, radius);
    nvgFillColor(vg, c);
    nvgFill(vg);
}

// The count the views may rely on: 0 for null data, a null list or a negative count. An index
// below it can be read from data->takes.
int takeCountOf(const KMRecorderPanelData* data) {
    return data && data->takes ? std::max(data->takeCount, 0) : 0;
}

}  // namespace

// Follows changes of the data first, then the pointer, then limits the scroll, and only then
// draws. A tap is tested against the rows of the last drawn frame, which are the ones the user
// saw, before this pass replaces them.
void RecorderPanel::takesList(PanelContext& ctx) {
    NVGcontext* vg = ctx.vg;
    const ui::Rect R = listRect;
    const int N = takeCountOf(data);
    const bool plugin = data && data->isPlugin;
    const float P = std::max(ctx.scale, 0.01f);

    char header[32];
    std::snprintf(header, sizeof header, "TAKES  %d", N);
    label(vg, header, takesRect.x + 16, R.y - 17, 11, true, dim(), kLeft, 1);
    if (plugin)
        label(vg, "hold a take (right click) to share or export", takesRect.right() - 14, R.y - 17,
              10, false, white(0.4f), kRight);

    // Reveal the selection when it changed or was asked for, and again when the list's height
    // changed (the frames of a switch of views lay the list out in steps): a row that does not
    // fit shows its top, the take's title.
    const int32_t selected = data ? data->selected : -1;
    // Takes added above the selected one (new takes come first) move it down as many rows: the
    // list moves with it, so that the rows stay under the pointer and a click meant for a take
    // still lands on it.
    const int added = lastTakeCount >= 0 ? N - lastTakeCount : 0;
    // With take 2 selected and one take added, the selection arrives as 3 and the list moves by 62
    // units. Updating lastSelected here keeps the test below from treating this as a new selection
    // and revealing it.
    if (added > 0 && lastSelected >= 0 && selected == lastSelected + added) {
        scroll += kRowPitch * float(added);
        lastSelected = selected;
    }
    lastTakeCount = N;
    if (selected != lastSelected) {
        lastSelected = selected;
        revealPending = true;
    }
    // The first height only gets stored: revealPending starts out true, so the first frame reveals
    // the selection anyway.
    if (R.h != lastListHeight) {
        if (lastListHeight > 0) revealPending = true;
        lastListHeight = R.h;
    }
    if (revealPending && selected >= 0) {
        // Scrolls no further than needed. In a list 300 units high at scroll 0, row 6 spans 372 to
        // 434, so the scroll becomes 134. In a list lower than one row the smaller value is the
        // row's top.
        const float top = kRowPitch * float(selected);
        if (top < scroll)
            scroll = top;
        else if (top + kRowPitch > scroll + R.h)
            scroll = std::min(top, top + kRowPitch - R.h);
    }
    // Dropped even with nothing selected, so that an old request cannot move the list later.
    revealPending = false;

    // Press, drag and release.
    const KMPanelInput& in = ctx.input;
    const float px = ctx.pointerX, py = ctx.pointerY;
    if (in.pressed && ctx.activeId && ctx.activeId->empty() && R.contains(px, py)) {
        *ctx.activeId = "takes.list";
        // A press also stops a running fling. It is not yet a tap or a drag; listMoved settles
        // that.
        listDragging = true;
        listMoved = false;
        pressX = px;
        pressY = py;
        lastY = py;
        scrollAtPress = scroll;
        velocity = 0;
    }
    if (listDragging && in.down) {
        const float dy = py - pressY;
        // The distance is turned into view points for the test. Once the list has moved it stays a
        // drag, even if the pointer comes back to where it started.
        if (!listMoved && std::fabs(dy) * P <= kSlopPt + 1e-3f) {
            // Kept up to date below the limit too, so that the first fling speed covers one frame
            // and not the whole way since the press.
            lastY = py;
        } else {
            listMoved = true;
            // Worked out from the press and not added up frame by frame, so the list keeps to the
            // pointer without drift. The limits further down apply to it as well.
            scroll = scrollAtPress - dy;
            // The last frame's travel, used as the fling's speed on release. The sign is turned
            // because moving the pointer up increases the scroll.
            velocity = -(py - lastY);
            lastY = py;
        }
        ctx.needsRedraw = true;
    } else if (listDragging) {
        listDragging = false;
        // Only a press that never became a drag and ends with a real release counts as a tap;
        // otherwise the press just ends.
        if (data && !listMoved && in.released) {
            // The part of the row where the press began decides.
            for (const RowHit& hit : rowHits) {
                if (!hit.rect.contains(pressX, pressY)) continue;
                // The outer parts are wider than the marks drawn in them: 30 units on the left for
                // the check circle, 40 on the right for the star. Plugin rows have neither, so the
                // whole row selects.
                int32_t code = KMRecorderActionSelect;
                if (!plugin && pressX < hit.rect.x + 30)
                    code = KMRecorderActionCheck;
                else if (!plugin && pressX > hit.rect.right() - 40)
                    code = KMRecorderActionStar;
                act(ctx, code, hit.index, 0, hit.rect);
                break;
            }
        }
    }

    // Fling, then the limits.
    if (!listDragging && std::fabs(velocity) > 0.2f) {
        // Per frame, not per second. A speed of 20 units runs for 64 frames and covers about 283
        // units before it drops to the 0.2 limit.
        scroll += velocity;
        velocity *= 0.93f;
        ctx.needsRedraw = true;
    }
    const float content = kRowPitch * float(N);
    // Zero when all rows fit. Ten takes are 620 units, so a list of 300 can scroll by 320.
    const float maxScroll = std::max(0.f, content - R.h);
    // Written as a negation so that NaN also ends at 0. Reaching either end stops the fling, which
    // would otherwise keep asking for frames.
    if (!(scroll > 0)) {
        scroll = 0;
        velocity = 0;
    }
    if (scroll >= maxScroll) {
        scroll = maxScroll;
        velocity = 0;
    }
    // Not earlier, because the tap above still needed the last frame's rows.
    rowHits.clear();

    nvgSave(vg);
    nvgIntersectScissor(vg, R.x, R.y, R.w, R.h);
    if (N == 0) {
        label(vg, "No takes yet.", R.x + R.w / 2, R.y + 40, 14, true, dim(), kCentre);
        label(vg,
              plugin ? "ARM, then play the track: each take appears here."
                     : "ARM, then play: each take appears here.",
              R.x + R.w / 2, R.y + 62, 11, false, white(0.4f), kCentre);
    }
    // Starts at the first row in view and stops below the list, so the work depends on the visible
    // rows and not on the number of takes. At scroll 134 it starts with row 2, whose top is 10
    // units above the list.
    for (int i = std::max(0, int(std::floor(scroll / kRowPitch))); i < N; ++i) {
        const float y = R.y + kRowPitch * float(i) - scroll;
        if (y >= R.bottom()) break;
        const ui::Rect row{R.x, y + 2, R.w, kRowHeight};
        // Stored for the release in a later frame. Rows are 58 high in slots of 62, so a tap in
        // the 4 units between two rows hits neither.
        rowHits.push_back({i, row});
        const KMRecorderTakeView& take = data->takes[i];
        const bool isSelected = i == selected;
        roundedFill(vg, row, 10, white(isSelected ? 0.1f : 0.025f));
        if (isSelected) {
            nvgBeginPath(vg);
            nvgRoundedRect(vg, row.x + 0.5f, row.y + 0.5f, row.w - 1, row.h - 1, 10);
            nvgStrokeWidth(vg, 1);
            nvgStrokeColor(vg, accent(110));
            nvgStroke(vg);
        }
        // Middle of the drawn row: 2 units of offset plus half of 58.
        const float m = y + 31;

        float tx = R.x + 10;
        // Plugin rows have no check circle, so their thumbnail moves left into its place.
        if (!plugin) {
            nvgBeginPath(vg);
            nvgCircle(vg, R.x + 18, m, 8);
            if (take.checked) {
                nvgFillColor(vg, accent());
                nvgFill(vg);
                nvgBeginPath(vg);
                nvgMoveTo(vg, R.x + 14, m);
                nvgLineTo(vg, R.x + 17, m + 3);
                nvgLineTo(vg, R.x + 22, m - 3.5f);
                nvgStrokeWidth(vg, 1.8f);
                nvgLineCap(vg, NVG_ROUND);
                nvgLineJoin(vg, NVG_ROUND);
                nvgStrokeColor(vg, ink());
                nvgStroke(vg);
                // Line caps and joins stay set in the nanovg state, so they are put back before
                // later strokes pick them up.
                nvgLineCap(vg, NVG_BUTT);
                nvgLineJoin(vg, NVG_MITER);
            } else {
                nvgStrokeWidth(vg, 1.2f);
                nvgStrokeColor(vg, white(0.35f));
                nvgStroke(vg);
            }
            tx = R.x + 34;
        }

        // Follows the list's width up to a limit: 84 units in a list of 300, and 96 from about 343
        // on.
        const float tw = std::min(0.28f * R.w, 96.f);
        pane(vg, {tx, y + 11, tw, 40}, 6);
        // The thumbnail holds minimum and maximum in turn, hence the second pointer one further on
        // and the stride of 2.
        if (take.thumb && take.thumbColumns > 0)
            drawColumns(vg, {tx + 2, y + 13, tw - 4, 36}, take.thumb, take.thumb + 1, 2,
                        take.thumbColumns, accent(200));

        const float x = tx + tw + 12;
        // Keeps the texts off the star, which plugin rows do not have.
        const float right = R.right() - (plugin ? 10 : 44);
        // A nested state, so that the restore brings back the list's clip for the badge and the
        // next rows.
        nvgSave(vg);
        nvgIntersectScissor(vg, x, y + 2, std::max(1.f, right - x), kRowHeight);
        label(vg, text(take.name), x, m - 13, 13, true, white(0.94f));
        label(vg, text(take.info), x, m + 4, 11, false, dim());
        label(vg, text(take.detail), x, m + 18, 10, false, white(0.4f));
        nvgRestore(vg);

        const std::string_view badge = text(take.badge);
        if (!badge.empty()) {
            // Measured with the label's own size and spacing, plus 5 units of padding at each end.
            const float bw = theme::measure(vg, badge, 8, true, 0.6f) + 10;
            roundedFill(vg, {right - bw, y + 8, bw, 13}, 6.5f, accent(40));
            label(vg, badge, right - bw / 2, y + 14.5f, 8, true, accent(), kCentre, 0.6f);
        }
        if (!plugin) iconStar(vg, R.right() - 22, m, 8, take.starred != 0);
    }
    nvgRestore(vg);

    // The test also keeps the division below from being by zero. For 620 units in a list of 300
    // the handle is about 145 long, and at scroll 160 of 320 it stands halfway along the remaining
    // 155.
    if (content > R.h) {
        const float th = std::max(24.f, R.h * R.h / content);
        const float top = R.y + scroll / (content - R.h) * (R.h - th);
        roundedFill(vg, {R.right() - 3, top, 2.5f, th}, 1.25f, white(0.25f));
    }
}

void RecorderPanel::playerBar(PanelContext& ctx) {
    // Cleared first, so that each early return leaves no overview area behind from an earlier
    // frame.
    overviewRect = {};
    if (!data || data->isPlugin || playerRect.h < 60) return;
    NVGcontext* vg = ctx.vg;
    const ui::Rect B = playerRect;
    glass(vg, B, 12);
    const int N = takeCountOf(data);
    const int32_t selected = data->selected;
    // The selection can be -1 or lie past the end of the list; beyond this test it is a valid
    // index.
    if (selected < 0 || selected >= N) {
        label(vg, "Select a take to play it", B.x + B.w / 2, B.y + B.h / 2, 12, false, dim(),
              kCentre);
        return;
    }
    const KMRecorderTakeView& take = data->takes[selected];
    nvgSave(vg);
    nvgIntersectScissor(vg, B.x + 12, B.y, std::max(1.f, B.w - 24), 30);
    label(vg, text(take.name), B.x + 14, B.y + 16, 12, true, white(0.94f));
    nvgRestore(vg);

    const float cy = B.bottom() - 28;
    // Draws only the button's ground and returns the click with its rectangle. The caller draws
    // its icon on top and then reports the action with that same rectangle.
    const auto button = [&](const char* id, float cx) {
        const ui::Rect r{cx - 20, cy - 20, 40, 40};
        const PanelContext::Interaction hit = ctx.click(id, ctx.hitRect(r));
        roundedFill(vg, r, 12, white(hit.active ? 0.2f : 0.08f));
        return std::make_pair(hit.clicked, r);
    };

    // Rewind.
    {
        const float cx = B.x + 32;
        const auto [clicked, r] = button("detail.rewind", cx);
        nvgBeginPath(vg);
        nvgRect(vg, cx - 6.75f, cy - 6.3f, 1.98f, 12.6f);
        nvgMoveTo(vg, cx + 6.3f, cy - 6.3f);
        nvgLineTo(vg, cx - 4.05f, cy);
        nvgLineTo(vg, cx + 6.3f, cy + 6.3f);
        nvgClosePath(vg);
        nvgFillColor(vg, white(0.85f));
        nvgFill(vg);
        if (clicked) act(ctx, KMRecorderActionRewind, selected, 0, r);
    }
    // Play / pause.
    const bool playing = data->playing != 0;
    {
        const float cx = B.x + 80;
        const auto [clicked, r] = button("detail.play", cx);
        nvgBeginPath(vg);
        if (playing) {
            nvgRoundedRect(vg, cx - 6, cy - 7.5f, 4.2f, 15, 1.5f);
            nvgRoundedRect(vg, cx + 1.8f, cy - 7.5f, 4.2f, 15, 1.5f);
        } else {
            nvgMoveTo(vg, cx - 5.5f, cy - 8);
            nvgLineTo(vg, cx + 8.5f, cy);
            nvgLineTo(vg, cx - 5.5f, cy + 8);
            nvgClosePath(vg);
        }
        nvgFillColor(vg, white(0.95f));
        nvgFill(vg);
        // Sends the wanted state: 0 to pause, 1 to play.
        if (clicked) act(ctx, KMRecorderActionPlay, selected, playing ? 0.f : 1.f, r);
    }
    // Time.
    const std::string time = clock(data->position) + " / " + clock(data->duration);
    label(vg, time, B.x + 112, cy, 12, true, white(0.94f));
    // Right end of the time text, which grows with the take's length; the star's test below needs
    // it.
    const float timeEnd = B.x + 112 + theme::measure(vg, time, 12, true, 0);

    // Strokes the current path, then resets caps and joins, so that the icons' round ends do not
    // spread to later lines.
    const auto strokeStyle = [vg](float alpha) {
        nvgStrokeWidth(vg, 1.5f);
        nvgLineCap(vg, NVG_ROUND);
        nvgLineJoin(vg, NVG_ROUND);
        nvgStrokeColor(vg, white(alpha));
        nvgStroke(vg);
        nvgLineCap(vg, NVG_BUTT);
        nvgLineJoin(vg, NVG_MITER);
    };
    // Delete.
    const float deleteX = B.right() - 32;
    {
        const float cx = deleteX;
        const auto [clicked, r] = button("detail.delete", cx);
        nvgBeginPath(vg);
        nvgMoveTo(vg, cx - 7.5f, cy - 5.5f);
        nvgLineTo(vg, cx + 7.5f, cy - 5.5f);
        nvgMoveTo(vg, cx - 2.5f, cy - 5.5f);
        nvgLineTo(vg, cx - 2.5f, cy - 8.5f);
        nvgLineTo(vg, cx + 2.5f, cy - 8.5f);
        nvgLineTo(vg, cx + 2.5f, cy - 5.5f);
        nvgMoveTo(vg, cx - 5.5f, cy - 4);
        nvgLineTo(vg, cx - 4.5f, cy + 8.5f);
        nvgLineTo(vg, cx + 4.5f, cy + 8.5f);
        nvgLineTo(vg, cx + 5.5f, cy - 4);
        strokeStyle(0.75f);
        if (clicked) act(ctx, KMRecorderActionDelete, selected, 0, r);
    }
    // Share.
    {
        const float cx = deleteX - 48;
        const auto [clicked, r] = button("detail.share", cx);
        nvgBeginPath(vg);
        nvgMoveTo(vg, cx - 3, cy - 2);
        nvgLineTo(vg, cx - 6.5f, cy - 2);
        nvgLineTo(vg, cx - 6.5f, cy + 8.5f);
        nvgLineTo(vg, cx + 6.5f, cy + 8.5f);
        nvgLineTo(vg, cx + 6.5f, cy - 2);
        nvgLineTo(vg, cx + 3, cy - 2);
        nvgMoveTo(vg, cx, cy + 3.5f);
        nvgLineTo(vg, cx, cy - 9.5f);
        nvgMoveTo(vg, cx - 3.5f, cy - 6);
        nvgLineTo(vg, cx, cy - 9.5f);
        nvgLineTo(vg, cx + 3.5f, cy - 6);
        strokeStyle(0.85f);
        if (clicked) act(ctx, KMRecorderActionShare, selected, 0, r);
    }
    // Star, when the bar leaves room for it right of the time.
    {
        const float cx = deleteX - 96;
        // The star's left edge must stay more than 8 units clear of the time. In a bar 400 wide
        // that edge is at 252, so the time has to end before 244. Without room the button is
        // neither drawn nor clickable.
        if (cx - 20 > timeEnd + 8) {
            const auto [clicked, r] = button("detail.star", cx);
            iconStar(vg, cx, cy, 9, take.starred != 0);
            if (clicked) act(ctx, KMRecorderActionStar, selected, 0, r);
        }
    }

    // Overview with the play head, scrubbed by a press on it.
    const ui::Rect ov{B.x + 12, B.y + 30, B.w - 24, (cy - 20 - 8) - (B.y + 30)};
    // The overview's height is the bar's less 86, so it appears from a bar height of 98 on. Below
    // that a scrub in progress is dropped, as its area is gone.
    if (ov.h < 12) {
        scrubbing = false;
        return;
    }
    overviewRect = ov;
    pane(vg, ov, 8);
    const int lanes = std::clamp(data->overviewCount, 0, kMaxLanes);
    if (data->overview && lanes > 0 && data->overviewColumns > 0) {
        const float h = ov.h / float(lanes);
        for (int k = 0; k < lanes; ++k) {
            const float* lane = data->overview[k];
            // A missing lane leaves its strip empty, and the others keep their places.
            if (!lane) continue;
            drawColumns(vg, {ov.x + 2, ov.y + float(k) * h + 2, ov.w - 4, h - 4}, lane, lane + 1, 2,
                        data->overviewColumns, accent(210));
        }
    }
    // A duration of 0 puts the play head at the start instead of dividing by it, and a position
    // past the end stays on the right edge.
    const double fraction =
        data->duration > 0 ? std::clamp(data->position / data->duration, 0.0, 1.0) : 0.0;
    const float head = std::floor(float(fraction) * ov.w + ov.x) + 0.5f;
    nvgBeginPath(vg);
    nvgMoveTo(vg, head, ov.y);
    nvgLineTo(vg, head, ov.bottom());
    nvgStrokeWidth(vg, 1.5f);
    nvgStrokeColor(vg, white(0.85f));
    nvgStroke(vg);

    const PanelContext::Interaction wave = ctx.interact("detail.wave", ov);
    // Remembered between frames, so that the scrub goes on when the pointer leaves the overview.
    if (wave.pressed) scrubbing = true;
    // The frame of the release still reports its position, which is why the flag is cleared only
    // after this block.
    if (scrubbing && (ctx.input.down || ctx.input.released)) {
        // Share of the width, held to 0..1 outside it: with ov.x = 12 and a width of 300, a
        // pointer at 87 gives 0.25.
        const float at = std::clamp((ctx.pointerX - ov.x) / ov.w, 0.f, 1.f);
        act(ctx, KMRecorderActionScrub, selected, at, ov);
        ctx.needsRedraw = true;
    }
    if (!ctx.input.down) scrubbing = false;
    // The play head moves with the sound, so playback needs a new frame each time.
    if (playing) ctx.needsRedraw = true;
}

void RecorderPanel::tabSwitch(PanelContext& ctx) {
    NVGcontext* vg = ctx.vg;
    const float P = std::max(ctx.scale, 0.01f);
    // The height is given in view points and divided by the scale, so the switch stays 32 points
    // high at any zoom: 16 units at P = 2. Its width is in units and follows the panel up to 220.
    const float W = ctx.width, h = 32 / P, w = std::min(0.46f * W, 220.f);
    tabRect = {W - 8 / P - w, 8 / P, w, h};
    const ui::Rect& T = tabRect;
    glass(vg, T, h / 2);
    roundedFill(vg, {tab == 0 ? T.x + 2 : T.x + w / 2, T.y + 2, w / 2 - 2, h - 4}, (h - 4) / 2,
                white(0.16f));

    const bool recording = data && data->state == 2;
    const float labelWidth = theme::measure(vg, "RECORD", 10, true, 0.8f);
    // While recording the word moves 5 units right to make room for the red dot.
    const float recordX = T.x + w / 4 + (recording ? 5 : 0);
    label(vg, "RECORD", recordX, T.y + h / 2, 10, true, tab == 0 ? white(0.94f) : dim(), kCentre,
          0.8f);
    if (recording) {
        nvgBeginPath(vg);
        // Ends 4.5 units before the shifted word. It is drawn on both tabs, so a running recording
        // also shows from the takes list.
        nvgCircle(vg, T.x + w / 4 - labelWidth / 2 - 3, T.y + h / 2, 3.5f);
        nvgFillColor(vg, red());
        nvgFill(vg);
    }
    char takes[32];
    std::snprintf(takes, sizeof takes, "TAKES %d", takeCountOf(data));
    label(vg, takes, T.x + 3 * w / 4, T.y + h / 2, 10, true, tab == 1 ? white(0.94f) : dim(),
          kCentre, 0.8f);

    const ui::Rect halves[2] = {{T.x, T.y, w / 2, h}, {T.x + w / 2, T.y, w / 2, h}};
    static const char* const kIds[2] = {"tab.record", "tab.takes"};
    for (int32_t t = 0; t < 2; ++t) {
        const PanelContext::Interaction hit = ctx.click(kIds[t], ctx.hitRect(halves[t]));
        // A click on the tab already open does nothing. Otherwise the tab changes here and is
        // reported too; the highlight above was drawn with the old value, hence the request for
        // another frame.
        if (hit.clicked && tab != t) {
            tab = t;
            act(ctx, KMRecorderActionTab, 0, float(t), halves[t]);
            ctx.needsRedraw = true;
        }
    }
}

}  // namespace ostrel::app::panels::recorder
