/*
 * Lays out, operates and draws a dock of parameter cards along the bottom of a panel. Sizing runs
 * one frame behind: plan derives the card scale, rows, columns and height from the groups the last
 * run left, so it has to come before run. run then rebuilds the groups, places the cards on a
 * strip of pages, applies the pointer and draws, in that order, because each step reads what the
 * one before it stored. The scroll position, open amount and pointer capture persist between
 * frames, and run returns true while another frame is needed. Cards are tracked by identity string
 * across frames, since the item list is handed in anew each time.
 */
#include "PanelDock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "PanelTheme.h"
#include "QelUIWidgets.h"

namespace ostrel::app::panels {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kCardW = 80;         // card design width
constexpr float kCardH = 94;         // card design height
// 16 units more than kCardH; draw gets that difference back from the row height and puts the
// headings there.
constexpr float kSectionCardH = 110; // with room for a section heading above the controls
constexpr float kSurfaceRadius = 14;

// Division rounded up for non-negative a: 7 cards in 5 columns give (7 + 4) / 5 = 2 rows. A
// divisor of zero or less gives 0 instead of dividing.
int ceilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

NVGcolor white(float alpha) { return nvgRGBAf(1, 1, 1, alpha); }

// Surface of the dock: the plain look's flat fill with a hairline, or the glass pane.
void drawSurface(NVGcontext* vg, const QelUITheme& theme, const ui::Rect& r, bool topOnly) {
#if OSTREL_KIT_GLASS
    // A theme without a positive corner radius falls back to the plain look's 14, so the hairline
    // below still starts and ends where the corners do.
    const float radius = theme.cornerRadius > 0 ? theme.cornerRadius : kSurfaceRadius;
    qel_ui_glass(vg, &theme, r.x, r.y, r.w, r.h, radius, topOnly ? 1 : 0);
    if (topOnly) {  // the same hairline as the plain dock along the top edge
        nvgBeginPath(vg);
        nvgRect(vg, r.x + radius, r.y, r.w - 2 * radius, 1);
        nvgFillColor(vg, white(0.11f));
        nvgFill(vg);
    }
#else
    const float radius = kSurfaceRadius;
    nvgBeginPath(vg);
    if (topOnly)
        nvgRoundedRectVarying(vg, r.x, r.y, r.w, r.h, radius, radius, 0, 0);
    else
        nvgRoundedRect(vg, r.x, r.y, r.w, r.h, radius);
    NVGcolor fill = theme.colors[2];
    fill.a *= 0.78f;
    nvgFillColor(vg, fill);
    nvgFill(vg);
    nvgBeginPath(vg);
    // The top edge is a filled strip one unit high, shortened by the radius at both ends to stay
    // clear of the round corners. The full outline is a stroke, which straddles its path, so the
    // path is inset by half a unit to keep the line inside r.
    if (topOnly)
        nvgRect(vg, r.x + radius, r.y, r.w - 2 * radius, 1);
    else
        nvgRoundedRect(vg, r.x + 0.5f, r.y + 0.5f, r.w - 1, r.h - 1, radius - 0.5f);
    if (topOnly) {
        nvgFillColor(vg, white(0.11f));
        nvgFill(vg);
    } else {
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(0.11f));
        nvgStroke(vg);
    }
#endif
}

}  // namespace

// ----- plan -----

float Dock::cardHeight() const {
    // One sectioned group makes all cards tall, so rows keep a single height and pages line up
    // with each other.
    for (const DockGroup& g : groups)
        if (g.sectioned) return kSectionCardH;
    return kCardH;
}

// Tab a group belongs to: its page, else its name, else a name made from its index, such as "MAIN"
// for group 0 and "MORE 2" for group 2. Groups that resolve to the same text share a tab, so plan
// and layout must both use this method to agree on the tabs.
std::string Dock::tabNameOf(size_t i) const {
    const DockGroup& g = groups[i];
    if (!g.page.empty()) return g.page;
    if (!g.name.empty()) return g.name;
    return i == 0 ? std::string("MAIN") : "MORE " + std::to_string(i);
}

// Chooses scale, rows, columns and height for a W x H panel from the groups stored by the last
// layout. Without groups the height is 0, which makes draw skip the dock. The fullest tab sets the
// size, so changing tabs does not resize the dock.
void Dock::plan(float W, float H) {
    unit = std::min(W, H) < 500 ? 0.8f : 1.1f;
    mode = 1;

    // Tabs of the last frame's groups: equal names share one.
    std::vector<std::string> names;
    // Card count per tab, parallel to names; several groups can add to one entry.
    std::vector<int> totals;
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string n = tabNameOf(i);
        const auto it = std::find(names.begin(), names.end(), n);
        if (it == names.end()) {
            names.push_back(n);
            totals.push_back(groups[i].count);
        } else {
            totals[size_t(it - names.begin())] += groups[i].count;
        }
    }
    const int maxItems = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
    const int tabs = int(names.size());
    const float rowH = cardHeight() * unit;
    rowHeight_ = rowH;

    // Columns that fit the full width less 8 units on each side. With W = 390 and unit 0.8 a card
    // is 64 wide, and 374 / 64 gives 5.
    colsFit_ = std::max(1, int((W - 16) / (kCardW * unit)));
    if (hasFoldY && 0 < foldTop && foldTop < foldBottom && foldBottom < H) {
        // The dock takes everything below the fold.
        const float avail = H - foldBottom;
        // Rows needed, limited by the rows that fit. The loop then gives up rows until the 30-unit
        // tab strip fits too. With 330 units below the fold, 103.4-unit rows and 20 cards in 7
        // columns, 3 rows fit, but a second tab would need 340.2 units, so 2 remain.
        const int fit = std::min(ceilDiv(maxItems, colsFit_), int((avail - 6) / rowH));
        rows = std::max(1, fit);
        if (fit >= 2 && (tabs >= 2 || maxItems > colsFit_ * rows))
            while (rows > 1 && float(rows) * rowH + 30 > avail) --rows;
        height = groups.empty() ? 0 : avail;
        return;
    }
    // A vertical fold costs its own width plus 10 units of clearance on each side, matching the
    // gap layout leaves around it.
    const float foldW = foldRight > foldLeft ? foldRight - foldLeft + 20 : 0;
    const int cols =
        std::max(1, int((W - std::max(insetRight, 0.f) - 40 - foldW) / (kCardW * unit)));
    // Panels lower than 600 get one row. Three rows are used only from 840 up and only when two
    // full rows would not hold the fullest tab but three would; with 5 columns that means 11 to 15
    // cards. Otherwise the limit is two rows and the rest goes to further pages.
    const int maxRows =
        H < 600 ? 1 : (H >= 840 && 2 * colsFit_ < maxItems && maxItems <= 3 * colsFit_) ? 3 : 2;
    rows = std::max(1, std::min(ceilDiv(maxItems, cols), maxRows));
    // Evens out the rows: 7 cards with room for 5 columns take two rows of 4, not one of 5 and one
    // of 2. At unit 0.8 without headings or tabs the height below is then 2 * 75.2 + 30 = 180.4.
    columns = std::max(1, std::min(ceilDiv(maxItems, rows), cols));
    const float strip = tabs >= 2 || maxItems > columns * rows ? 30.f : 0.f;
    // Drops rows until the dock's top lies at or below the fold's lower edge, or one row is left.
    // Columns stay as chosen, so the cards that lose their place move to later pages.
    if (0 < foldTop && foldTop < foldBottom && foldBottom < H && rows >= 2)
        while (rows > 1 && foldBottom > H - (float(rows) * rowH + strip + 30)) --rows;
    height = groups.empty() ? 0 : float(rows) * rowH + strip + 30 + std::max(insetStrip, 0.f);
}

// Tests the rectangles of the last layout. A dock that has slid away leaves only its handle here,
// so presses where the cards were are not claimed.
bool Dock::hit(float x, float y) const {
    for (const ui::Rect& r : hitRects)
        if (r.contains(x, y)) return true;
    return false;
}

// Finds the card an id stands for in this frame's list. An empty id matches nothing, which lets
// pressedId be cleared to mean that no card is held. Null is also the answer when the body no
// longer offers the card, so callers have to check. With duplicate identities the first one wins.
const DockItem* Dock::itemWithId(const std::vector<DockItem>& items, const std::string& id) const {
    if (id.empty()) return nullptr;
    for (const DockItem& it : items)
        if (it.identity() == id) return &it;
    return nullptr;
}

// ----- run: layout -----

void Dock::layout(std::vector<DockItem>& items, float W, float H, float& top) {
    // Groups: a new one at the first item and wherever the key changes.
    groups.clear();
    std::vector<size_t> groupOf(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const DockItem& it = items[i];
        // Only neighbours share a group: keys 1, 1, 2, 1 make three groups, the last one separate
        // from the first. Within a group the last non-empty caption counts, but the first
        // non-empty name and page.
        if (i == 0 || it.key != items[i - 1].key) {
            DockGroup g;
            g.alignRight = it.alignRight;
            groups.push_back(g);
        }
        DockGroup& g = groups.back();
        g.count += 1;
        if (!it.caption.empty()) g.caption = it.caption;
        g.titled = g.titled || !it.title.empty();
        if (g.name.empty()) g.name = !it.group.empty() ? it.group : !it.caption.empty() ? it.caption : it.title;
        if (g.page.empty()) g.page = it.page;
        g.sectioned = g.sectioned || !it.section.empty();
        groupOf[i] = groups.size() - 1;
    }

    const float target = hasFoldX && !open ? 0.f : 1.f;
    // Covers 30 % of the remaining way per call, so the speed follows the frame rate. From 1 to 0
    // it runs 0.7, 0.49, 0.343 and so on, and the snap within 0.01 ends it at the thirteenth call;
    // without the snap the dock would keep asking for frames.
    openAmount += (target - openAmount) * 0.3f;
    if (std::fabs(target - openAmount) < 0.01f) openAmount = target;
    // Fully closed, the slide is height + 8, which puts the top 8 units below the panel's bottom
    // edge.
    const float slide = (8 + height) * (1 - openAmount);
    top = H - height + slide;

    const bool band = hasFoldY && 0 < foldTop && foldTop < foldBottom;
    if (band) {
        columns = colsFit_;
        rows = std::max(1, rows);
        area = {0, top, W, height};
        content = {8, top + 4, W - 16, height - 28};
    } else {
        const float strip = height > 0 ? std::max(insetStrip, 0.f) : 0.f;
        const float coreTop = top + strip, coreH = height - strip;
        float cardsW = kCardW * unit * float(columns) + 20;
        const float avail = W - std::max(insetRight, 0.f);
        float x = std::round((avail - cardsW) / 2);
        // Cards that would lie across a vertical fold get the fold's width and its clearance added
        // and are centred again. The card positions further down then leave that space empty.
        if (foldRight > foldLeft && foldRight > x && x + cardsW > foldLeft) {
            cardsW += foldRight - foldLeft + 20;
            x = std::round((avail - cardsW) / 2);
        }
        x = std::max(x, 10.f);
        area = {x, coreTop, cardsW, coreH - 10};
        // Undoes the sums of plan: from the height come off the strip inset, 30 units of margin
        // and, with several pages, 30 for the tabs, leaving the rows. This frame's pages are not
        // known yet at this point, so the last frame's count decides.
        content = {x + 10, coreTop + 10, cardsW - 20,
                   coreH - 30 - (pagesLastFrame_ >= 2 ? 30.f : 0.f)};
    }

    hitRects.clear();
    // Below 5 % the area is no longer a target, and the handle exists until 95 %, so during most
    // of the slide both can be pressed.
    if (openAmount > 0.05f) hitRects.push_back(area);
    handleRect = {};
    if (hasFoldX && openAmount < 0.95f) {
        handleRect = {W / 2 - 36, H - 30, 72, 30};
        hitRects.push_back(handleRect);
    }

    // Tabs in order of first appearance, then their pages: a tab's cards are those of every group
    // of its name, `capacity` to a page.
    std::vector<std::string> names;
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string n = tabNameOf(i);
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    // Uses the planned rows and columns. If the body offers more cards than were planned for, they
    // spill onto another page for this frame.
    const size_t capacity = size_t(std::max(rows * columns, 1));
    std::vector<std::vector<size_t>> pages;
    tabNames.clear();
    for (const std::string& n : names) {
        std::vector<size_t> cards;
        for (size_t i = 0; i < items.size(); ++i)
            if (tabNameOf(groupOf[i]) == n) cards.push_back(i);
        for (size_t start = 0; start < cards.size(); start += capacity) {
            pages.emplace_back(cards.begin() + long(start),
                               cards.begin() + long(std::min(start + capacity, cards.size())));
            // The suffix is the page's position in the whole strip, not within its tab: two pages
            // of "A" followed by two of "B" are named "A", "A 2", "B" and "B 4".
            tabNames.push_back(start == 0 ? n : n + " " + std::to_string(pages.size()));
        }
    }
    tabCount = int32_t(pages.size());
    // Pages can disappear between frames, so the selection is pulled back into range; with no
    // pages it becomes 0.
    selectedTab = std::clamp(selectedTab, 0, std::max(tabCount - 1, 0));

    // Cards, pages side by side on a strip that scrolls.
    placed.clear();
    const float pageWidth = std::max(content.w, 1.f);
    for (size_t p = 0; p < pages.size(); ++p) {
        const int n = int(pages[p].size());
        for (int j = 0; j < n; ++j) {
            const int row = j / columns, col = j % columns;
            // Outside the fold band, a page with a single unfilled row spreads its cards over the
            // full width: 2 cards in 256 units are centred at 64 and 192. A short last row under a
            // full one keeps the column grid.
            const int rowColumns = !band && row == 0 && n < columns ? n : columns;
            float centre = content.x + (float(col) + 0.5f) * content.w / float(rowColumns);
            if (foldRight > foldLeft && foldLeft > content.x && content.right() > foldRight &&
                rowColumns >= 2) {
                const float left = std::max(foldLeft - 10 - content.x, 0.f);
                const float right = std::max(content.right() - foldRight - 10, 0.f);
                // Divides the columns in proportion to the room on either side of the fold, with
                // at least one on each side. Four columns with 150 units left and 150 right become
                // 2 and 2, each side then spacing its own evenly.
                long leftColumns = std::lround(float(rowColumns) * left / std::max(left + right, 1.f));
                leftColumns = leftColumns <= 0 ? 1 : std::clamp(leftColumns, 1L, long(rowColumns - 1));
                if (col < leftColumns)
                    centre = content.x + (float(col) + 0.5f) * left / float(leftColumns);
                else
                    centre = foldRight + 10 +
                             (float(col - leftColumns) + 0.5f) * right / float(rowColumns - leftColumns);
            }
            Placed pl;
            pl.item = pages[p][size_t(j)];
            pl.id = items[pl.item].identity();
            pl.rect = {centre - kCardW / 2 * unit + float(p) * pageWidth - scroll,
                       content.y + float(row) * rowHeight_, kCardW * unit, rowHeight_};
            pl.page = int32_t(p);
            placed.push_back(std::move(pl));
        }
    }
    // The rectangles above contain this scroll value. pointer may change scroll later in the same
    // frame, so draw shifts the cards by layoutScroll_ - scroll instead of laying them out again.
    layoutScroll_ = scroll;
}

// ----- run: pointer -----

void Dock::endDrag(PanelContext& ctx) {
    // Closes the gestures that the knob drag opened, using the stored addresses, so they end even
    // when the card is gone from the item list. Clearing the list keeps a second call from ending
    // them twice.
    for (uint32_t a : dragAddresses) ctx.endGesture(a);
    dragAddresses.clear();
    captured = false;
    pressedId.clear();
    dragMode = 0;
    pressedEmpty = false;
}

// Turns this frame's input into knob edits, page swipes, taps and opening or closing of the dock.
// A press on the dock captures the pointer; the first movement beyond 6 units on an axis fixes the
// drag's direction until the capture ends. Sets animating while the capture or the scroll needs
// more frames and leaves it alone otherwise.
void Dock::pointer(PanelContext& ctx, std::vector<DockItem>& items, const KMPanelInput& in,
                   bool pressOnDock, bool& animating) {
    const float x = in.x, y = in.y;
    const float pageWidth = std::max(content.w, 1.f);

    // A press elsewhere, or the pointer up without a release, means the host lost this press's
    // release: the capture ends without acting.
    if (captured && ((in.pressed && !pressOnDock) || (!in.down && !in.released && !in.pressed)))
        endDrag(ctx);

    if (pressOnDock && in.pressed) {
        // A new press while one is still captured first ends the old drag, so its gestures are
        // closed before the state is reused.
        if (captured) endDrag(ctx);
        captured = true;
        dragMode = 0;
        pressPoint[0] = lastPoint[0] = x;
        pressPoint[1] = lastPoint[1] = y;
        scrollAtPress = scroll;
        pressedId.clear();
        float nearest = std::numeric_limits<float>::max();
        const float offset = layoutScroll_ - scroll;
        for (const Placed& pl : placed) {
            ui::Rect r = pl.rect;
            r.x += offset;
            if (!pl.hittable || !r.contains(x, y)) continue;
            // Cards squeezed beside a fold can overlap, so the one whose centre is nearest takes
            // the press.
            const float d = std::hypot(r.x + r.w / 2 - x, r.y + r.h / 2 - y);
            if (d < nearest) {
                nearest = d;
                pressedId = pl.id;
            }
        }
        const DockItem* it = itemWithId(items, pressedId);
        // Menus are opened through the anchors that draw records, and disabled cards do not react.
        // Their id is dropped, but the capture stays, so a swipe can still begin on them.
        if (!it || !it->enabled || it->kind == DockItem::menu) pressedId.clear();
        // Only a dock that can close, one with a vertical fold, treats a press on no usable card
        // as the start of opening or closing.
        pressedEmpty = hasFoldX && pressedId.empty();
        // A negative reference means the knob has none. The reset is a complete edit by itself,
        // and clearing pressedId afterwards stops the same press from going on to drag the knob.
        if (it && !pressedId.empty() && in.doubleTap && it->kind == DockItem::knob &&
            it->reference >= 0 && it->onChange) {
            // A double press resets the knob to its reference.
            for (uint32_t a : it->addresses) ctx.beginGesture(a);
            it->onChange(ctx, it->reference);
            for (uint32_t a : it->addresses) ctx.endGesture(a);
            pressedId.clear();
        }
    }

    const float dx = x - pressPoint[0], dy = y - pressPoint[1];
    if (captured && in.down && !in.released) {
        const DockItem* it = itemWithId(items, pressedId);
        const bool knob = it && it->kind == DockItem::knob;
        if (dragMode == 0 && (std::fabs(dx) > 6 || std::fabs(dy) > 6)) {
            // 2 is sideways and pages the dock, 1 is vertical and turns a knob; equal distances
            // count as vertical. Gestures are opened only here, so a press that never moves far
            // enough does not touch the parameters.
            dragMode = std::fabs(dx) > std::fabs(dy) ? 2 : 1;
            if (dragMode == 1 && knob) {
                dragValue = std::clamp(it->value, 0.f, 1.f);
                dragAddresses = it->addresses;
                for (uint32_t a : dragAddresses) ctx.beginGesture(a);
            }
        }
        if (dragMode == 2) {
            // Past the ends only 35 % of the movement counts. With three pages of 300 units the
            // last one rests at 600, so a drag to 700 shows 635 and one to -100 shows -35.
            float s = scrollAtPress - dx;
            const float most = float(std::max(tabCount - 1, 0)) * pageWidth;
            if (s < 0)
                s *= 0.35f;  // rubber band past either end
            else if (s > most)
                s = most + (s - most) * 0.35f;
            scroll = s;
        } else if (dragMode == 1 && knob) {
            // Works on the step since the last frame, so entering the fine range, more than 44
            // units sideways of the press, slows the knob without making it jump. An upward step
            // of 11 units adds 0.05, or 0.01 in the fine range.
            float delta = (lastPoint[1] - y) / 220;  // 220 points cover the range
            if (std::fabs(dx) > 44) delta *= 0.2f;
            dragValue = std::clamp(dragValue + delta, 0.f, 1.f);
            if (it->onChange) it->onChange(ctx, dragValue);
            lastPoint[0] = x;
            lastPoint[1] = y;
        }
    }

    if (captured && in.released) {
        // A downward drag of more than 40 units closes the dock. Opening takes a press that began
        // on the handle or an upward drag of more than 20.
        if (pressedEmpty) {
            if (open && dragMode == 1 && dy > 40)
                open = false;
            else if (!open && (handleRect.contains(pressPoint[0], pressPoint[1]) || (dragMode == 1 && -dy > 20)))
                open = true;
        }
        if (dragMode == 2) {
            // The page shown when the swipe began, one either way past 15 % of a page.
            long page = std::lround(scrollAtPress / pageWidth);
            if (dx > 0.15f * pageWidth)
                page -= 1;
            else if (dx < -0.15f * pageWidth)
                page += 1;
            selectedTab = int32_t(std::clamp(page, 0L, long(std::max(tabCount - 1, 0))));
        } else if (dragMode == 0) {
            const DockItem* it = itemWithId(items, pressedId);
            if (it && (it->kind == DockItem::toggle || it->kind == DockItem::button) && it->onTap)
                it->onTap(ctx);
            // tabRects were filled by an earlier draw, so the index is limited to the pages of
            // this frame. Each target is 4 units wider at the sides and 8 higher above and below
            // than what is drawn.
            if (tabCount >= 2)
                for (size_t i = 0; i < tabRects.size(); ++i) {
                    const ui::Rect& r = tabRects[i];
                    if (ui::Rect{r.x - 4, r.y - 8, r.w + 8, r.h + 16}.contains(x, y))
                        selectedTab = int32_t(std::min(i, size_t(std::max(tabCount - 1, 0))));
                }
        }
        endDrag(ctx);
    }
    if (!captured && !dragAddresses.empty()) endDrag(ctx);

    const bool swiping = captured && dragMode == 2;
    if (!swiping) {
        const float target = float(selectedTab) * pageWidth;
        // Also runs in the frame of the release, since endDrag has cleared the capture by then;
        // the strip glides from where the finger left it to the selected page and snaps within
        // half a unit.
        scroll += (target - scroll) * 0.3f;
        if (std::fabs(target - scroll) < 0.5f) scroll = target;
        animating = animating || scroll != target;
    }
    animating = animating || captured || swiping;
}

// ----- run: drawing -----

void Dock::draw(NVGcontext* vg, const std::vector<DockItem>& items, float W, float top, bool quiet,
                const char* presetName, std::vector<PanelContext::MenuAnchor>& anchors) {
    const QelUITheme theme = kit::theme(vg);
    const bool band = hasFoldY && 0 < foldTop && foldTop < foldBottom;
    if (mode == 1 && height > 0) {
        if (openAmount > 0.02f)
            drawSurface(vg, theme, band ? ui::Rect{0, top, W, height + 20} : area, band);

        if (handleRect.w > 0 && openAmount < 0.5f) {
            const float tw = std::ceil(theme::measure(vg, "CONTROLS", 12, false, 0) + 16);
            qel_ui_button(vg, &theme, handleRect.x + (handleRect.w - tw) / 2,
                          handleRect.bottom() - 4 - 22, tw, 22, 6, "CONTROLS", QelUIStateNormal, 0,
                          0, 1);
        }

        // Cards, clipped to the content (6 points of room below for captions).
        const float offset = layoutScroll_ - scroll;
        // Design units left above the controls: 110 - 94 = 16 when plan saw a section, else 0. In
        // the 0 case the headings below are left out because there is no room for them.
        const float controlsAt = rowHeight_ / unit - kCardH;  // design room above the controls
        nvgSave(vg);
        nvgScissor(vg, content.x, content.y, content.w, content.h + 6);
        for (size_t k = 0; k < placed.size(); ++k) {
            const Placed& pl = placed[k];
            ui::Rect r = pl.rect;
            r.x += offset;
            if (r.right() <= content.x || r.x >= content.right()) continue;
            const DockItem& item = items[pl.item];
            // Stays false until the pointer has moved far enough to start a drag, so a plain tap
            // does not change the card's look.
            const bool hot = captured && dragMode != 0 && pl.id == pressedId;
            nvgSave(vg);
            nvgTranslate(vg, r.x, r.y);
            nvgScale(vg, unit, unit);
            drawItem(vg, theme, item, {0, controlsAt, kCardW, kCardH}, hot, true);
            nvgRestore(vg);

            // A section's heading spans the run of cards of one row that carry it.
            const auto sameRun = [&](size_t a, size_t b) {
                return placed[a].page == placed[b].page && placed[a].rect.y == placed[b].rect.y &&
                       items[placed[a].item].section == items[placed[b].item].section;
            };
            if (!item.section.empty() && controlsAt > 0 && (k == 0 || !sameRun(k - 1, k))) {
                size_t last = k;
                while (last + 1 < placed.size() && sameRun(last, last + 1)) ++last;
                const float x1 = placed[last].rect.right() + offset;
                theme::text(vg, item.section, (r.x + x1) / 2, r.y + 3 * unit, 10 * unit, false,
                            white(0.45f), NVG_ALIGN_CENTER | NVG_ALIGN_TOP, 0);
            }

            // The host's menu button does not move with the strip, so anchors are recorded only
            // when nothing moves and the card lies inside the content, give or take 4 units. The
            // rectangle is the dropdown's slot from drawItem, 74 x 30 at (3, 20), scaled by unit.
            if (item.kind == DockItem::menu && item.enabled && item.onChoose && quiet &&
                r.x >= content.x - 4 && r.right() <= content.right() + 4)
                anchors.push_back({pl.id,
                                   {r.x + 3 * unit, r.y + (controlsAt + 20) * unit, 74 * unit, 30 * unit},
                                   item.items, item.selected, item.onChoose});
        }
        nvgRestore(vg);

        // Tab strip, or page dots when the names do not fit.
        tabRects.clear();
        if (tabCount >= 2 && openAmount > 0.5f) {
            const float y = band ? top + height - 14 : area.bottom() - 21;
            float lo = band ? 12 : area.x + 10, hi = band ? W - 12 : area.right() - 10;
            // A fold crossing the strip would cut through the tabs, so they all go to the side
            // with more room, 6 units away from the fold.
            if (foldRight > foldLeft && foldLeft < hi && foldRight > lo) {
                if (foldLeft - 6 - lo >= hi - (foldRight + 6))
                    hi = foldLeft - 6;
                else
                    lo = foldRight + 6;
            }
            float widest = 0;
            for (const std::string& n : tabNames) widest = std::max(widest, theme::measure(vg, n, 12, false, 0));
            const float tabW = std::ceil(widest + 16);
            const float n = float(tabNames.size());
            // All tabs take the widest name's width. Three tabs of 60 units with gaps of 6 need
            // 192; if the range is narrower, dots are drawn instead.
            const float total = n * tabW + (n - 1) * 6;
            if (total <= hi - lo) {
                const float x0 = std::round(lo + (hi - lo - total) / 2);
                for (size_t i = 0; i < tabNames.size(); ++i) {
                    const ui::Rect r{x0 + float(i) * (tabW + 6), y - 11, tabW, 22};
                    qel_ui_button(vg, &theme, r.x, r.y, r.w, r.h, -1, tabNames[i].c_str(),
                                  QelUIStateNormal, int32_t(i) == selectedTab, 0, 1);
                    tabRects.push_back(r);
                }
            } else {
                const float position = scroll / std::max(content.w, 1.f);
                const float centre = (lo + hi) / 2;
                for (size_t i = 0; i < tabNames.size(); ++i) {
                    const float cx = centre + (float(i) - (n - 1) / 2) * 18;
                    const float away = std::fabs(position - float(i));
                    nvgBeginPath(vg);
                    nvgCircle(vg, cx, y, 3.5f);
                    // Brightness follows the scroll position, not the selection: 0.9 on the page
                    // in view, 0.59 on both dots halfway between two pages, 0.28 elsewhere.
                    nvgFillColor(vg, white(away < 1 ? 0.28f + 0.62f * (1 - away) : 0.28f));
                    nvgFill(vg);
                    tabRects.push_back({cx - 9, y - 11, 18, 22});
                }
            }
        }
    }

    // The preset control under the panel title (drawn whether or not there are cards).
    presetRect = {};
    // Null means no preset control and leaves presetRect empty; an empty name still gets the
    // control, with a placeholder text. The rectangle adds 7 units above and below the 30-unit
    // control.
    if (presetName) {
        const char* text = *presetName ? presetName : "Preset";
        const float drawn = qel_ui_dropdown(vg, &theme, 8, titleBottom, std::max(0.6f * W, 80.f), 30,
                                            text, QelUIStateNormal, 0);
        presetRect = {6, titleBottom - 7, drawn + 4, 44};
    }
}

// Runs one frame of the dock and returns whether another should follow. The swap keeps the groups
// plan worked from in planned_, as layout clears and refills groups. pointer comes before draw so
// that input shows in the same frame, and the page count is stored last because layout needs the
// previous one.
bool Dock::run(NVGcontext* vg, PanelContext& ctx, std::vector<DockItem>& items, float w, float h,
               const KMPanelInput& input, bool pressOnDock, const char* presetName,
               std::vector<PanelContext::MenuAnchor>& anchors) {
    float top = 0;
    // The size was planned from the last frame's groups: when this frame's differ (the body
    // switched views), the next frame plans anew and must come at once, not when the view wakes.
    planned_.swap(groups);
    layout(items, w, h, top);
    const float openTarget = hasFoldX && !open ? 0.f : 1.f;
    bool animating = openAmount != openTarget || planned_ != groups;
    pointer(ctx, items, input, pressOnDock, animating);
    const bool quiet = !animating && !(captured && dragMode != 0);
    draw(vg, items, w, top, quiet, presetName, anchors);
    pagesLastFrame_ = tabCount;
    return animating;
}

// ----- one card -----

void drawItem(NVGcontext* vg, const QelUITheme& theme, const DockItem& item, const ui::Rect& box,
              bool hot, bool compact) {
    const float cx = box.x + box.w / 2;
    const std::string& caption = compact && !item.compactLabel.empty() ? item.compactLabel
                                 : !item.shortLabel.empty()           ? item.shortLabel
                                                                      : item.label;
    const int centreTop = NVG_ALIGN_CENTER | NVG_ALIGN_TOP;
    switch (item.kind) {
        case DockItem::menu: {
            const char* text = item.valueText.c_str();
            // A choice longer than the card ("Host Sync") is set smaller rather than cut.
            const float most = box.w - 6;
            const float size = qel_ui_dropdown_fit_size(vg, &theme, most, 30, text);
            const float need = qel_ui__dropdown_need(vg, &theme, 30, size, text);
            // The control is centred by the width it needs, up to the card's width less 6, so
            // short choices sit in the middle of the card.
            const float width = need < most ? need : most;
            const QelUIState state =
                !item.enabled ? QelUIStateDisabled : hot ? QelUIStatePressed : QelUIStateNormal;
            qel_ui_dropdown_sized(vg, &theme, cx - width / 2, box.y + 20, most, 30, text, state,
                                  size);
            theme::text(vg, caption, cx, box.y + 58, 11, false, white(0.5f), centreTop, 0);
            return;
        }
        case DockItem::toggle:
        case DockItem::button:
            qel_ui_button(vg, &theme, box.x + 3, box.y + 20, box.w - 6, 30, -1,
                          item.valueText.c_str(), hot ? QelUIStatePressed : QelUIStateNormal, 0,
                          item.kind == DockItem::toggle && item.on, item.enabled);
            theme::text(vg, caption, cx, box.y + 58, 11, false, white(0.5f), centreTop, 0);
            return;
        default:
            break;
    }

    // Knob.
    const bool sides = !item.leftText.empty() || !item.rightText.empty();
    // Side texts need a line between the dial and the caption: the knob moves up by 2 and the
    // caption down by 6. The value text then starts at 80, so its 13 units end within the 94 of
    // the card.
    const float cy = box.y + (sides ? 29 : 31);
    const float start = 0.75f * kPi;
    // A negative value draws no value arc and rests the pointer at the start. The track runs
    // clockwise from lower left to lower right, 270 degrees with the gap at the bottom.
    const float angle = item.value < 0 ? start : arcAngle(item.value);
    nvgLineCap(vg, NVG_ROUND);
    nvgBeginPath(vg);
    nvgArc(vg, cx, cy, 23, start, start + 1.5f * kPi, NVG_CW);
    nvgStrokeWidth(vg, 2.5f);
    nvgStrokeColor(vg, white(hot ? 0.2f : 0.12f));
    nvgStroke(vg);
    if (item.enabled && angle - start > 0.01f) {
        nvgBeginPath(vg);
        nvgArc(vg, cx, cy, 23, start, angle, NVG_CW);
        nvgStrokeWidth(vg, 2.5f);
        nvgStrokeColor(vg, theme.colors[3]);
        nvgStroke(vg);
    }
    const bool tinted = theme.colors[6].a > 0;
    nvgBeginPath(vg);
    nvgCircle(vg, cx, cy, 18);
    nvgFillColor(vg, tinted ? theme.colors[6] : white(hot ? 0.16f : 0.10f));
    nvgFill(vg);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, white(0.22f));
    nvgStroke(vg);
    const float ux = std::cos(angle), uy = std::sin(angle);
    const auto pointerLine = [&](float width, NVGcolor colour) {
        nvgBeginPath(vg);
        nvgMoveTo(vg, cx + ux * 18 * 0.3f, cy + uy * 18 * 0.3f);
        nvgLineTo(vg, cx + ux * 18 * 0.88f, cy + uy * 18 * 0.88f);
        nvgStrokeWidth(vg, width);
        nvgStrokeColor(vg, colour);
        nvgStroke(vg);
    };
    // On a knob body coloured by the theme, a wider dark line goes under the pointer first and
    // leaves a border of 1.2 units on each side of the light one.
    if (tinted) pointerLine(4.6f, nvgRGBA(24, 26, 36, 220));
    pointerLine(2.2f, white(item.enabled ? 0.95f : 0.4f));
    if (sides) {
        theme::text(vg, item.leftText, cx - 24, cy + 25, 10, false, white(0.5f), centreTop, 0);
        theme::text(vg, item.rightText, cx + 24, cy + 25, 10, false, white(0.5f), centreTop, 0);
    }
    const float captionY = cy + (sides ? 37 : 29);
    theme::text(vg, caption, cx, captionY, 11, false, white(0.5f), centreTop, 0);
    theme::text(vg, item.valueText, cx, captionY + 14, 13, false,
                theme.colors[8].a > 0 ? theme.colors[8] : white(0.94f), centreTop, 0);
}

}  // namespace ostrel::app::panels
