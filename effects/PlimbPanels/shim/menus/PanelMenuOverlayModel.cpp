/*
 * Keeps a map of native buttons, one slot per anchor key, in step with the anchors a panel
 * reports. Each update() reads the anchors through the call table, makes or moves their buttons,
 * refreshes a menu when its signature differs, then sweeps out slots whose key did not turn up.
 * Menu actions find the panel and host through the shared Live record and hold it weakly, so
 * dropping it in clear() disarms them.
 */
#include "PanelMenuOverlayModel.h"

#include <set>

namespace ostrel::app::panels {

PanelMenuOverlayModel::PanelMenuOverlayModel(PanelMenuCalls calls) : calls_(calls) {}

PanelMenuOverlayModel::~PanelMenuOverlayModel() { clear(); }

void PanelMenuOverlayModel::clear() {
    // The token goes first, so an action fired while a button is being destroyed already finds it
    // expired.
    live_.reset();
    buttons_.clear();
}

PanelMenuButton* PanelMenuOverlayModel::button(const std::string& key) const {
    const auto it = buttons_.find(key);
    return it == buttons_.end() ? nullptr : it->second.button.get();
}

std::optional<std::string> PanelMenuOverlayModel::signature(const std::string& key) const {
    const auto it = buttons_.find(key);
    if (it == buttons_.end()) return std::nullopt;
    return it->second.signature;
}

std::string PanelMenuOverlayModel::signatureOf(const std::vector<std::string>& items,
                                               int32_t current) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        // Items "A" and "B" with current 1 give A, U+0001, B, #1. An empty item still adds its
        // separator, so a change of positions changes the signature.
        if (i) s += '\x01';
        s += items[i];
    }
    s += '#';
    s += std::to_string(current);
    return s;
}

PanelMenuFrame PanelMenuOverlayModel::buttonFrame(float x, float y, float w, float h,
                                                  float originX, float originY) {
    PanelMenuFrame f{x + originX, y + originY, w, h};
    // A 20-point-wide anchor at x = 100 becomes 44 wide at x = 88, half of the missing 24 going to
    // each side.
    if (f.w < kMinimumSide) {
        f.x -= (kMinimumSide - f.w) / 2;
        f.w = kMinimumSide;
    }
    if (f.h < kMinimumSide) {
        f.y -= (kMinimumSide - f.h) / 2;
        f.h = kMinimumSide;
    }
    return f;
}

void PanelMenuOverlayModel::update(KMPanel* panel, PanelMenuHost& host, float originX,
                                   float originY) {
    if (live_ && live_->host != &host) clear();
    if (!live_) live_ = std::make_shared<Live>(Live{nullptr, &host, calls_});
    // Actions made for an earlier panel reach the one the overlay serves now, under the same key.
    live_->panel = panel;

    std::set<std::string> seen;
    // With no panel or no count function the loop is skipped and the sweep at the end removes
    // every button.
    const int32_t n = panel && calls_.anchorCount ? calls_.anchorCount(panel) : 0;
    for (int32_t a = 0; a < n; ++a) {
        float x = 0, y = 0, w = 0, h = 0;
        int32_t current = -1, count = 0;
        const char* keyText = calls_.anchorInfo(panel, a, &x, &y, &w, &h, &current, &count);
        if (!keyText || !*keyText) continue;
        std::string key = keyText;
        if (!seen.insert(key).second) continue;  // a second anchor of a key: the first one wins

        // Every item keeps its place, texts or not: the signature and the indices a choice
        // reports count all of them.
        std::vector<std::string> items;
        // A negative count cast to size_t would ask for an enormous reservation, so it is clamped
        // to zero.
        items.reserve(size_t(count > 0 ? count : 0));
        for (int32_t i = 0; i < count; ++i) {
            const char* t = calls_.anchorItem(panel, a, i);
            items.emplace_back(t ? t : "");
        }

        Slot& slot = buttons_[key];
        const PanelMenuFrame frame = buttonFrame(x, y, w, h, originX, originY);
        if (!slot.button) {
            slot.button = host.makeButton(key);
            if (!slot.button) {
                // The lookup above already inserted an empty slot. Erasing it lets the next update
                // try again, but leaves `slot` dangling, so the loop must move on at once.
                buttons_.erase(key);
                continue;
            }
            slot.frame = frame;
            slot.button->setFrame(frame);
        } else if (!(slot.frame == frame)) {
            slot.frame = frame;
            slot.button->setFrame(frame);
        }

        std::string sig = signatureOf(items, current);
        // A signature holds at least "#", so an empty one marks a new slot whose menu is still to
        // be set.
        if (!slot.signature.empty() && slot.signature == sig) continue;
        slot.signature = std::move(sig);

        const bool hasCurrent = current >= 0 && current < int32_t(items.size()) &&
                                !items[size_t(current)].empty();
        slot.button->setAccessibilityValue(hasCurrent ? std::optional(items[size_t(current)])
                                                      : std::nullopt);
        std::vector<PanelMenuEntry> entries;
        for (int32_t i = 0; i < int32_t(items.size()); ++i)
            if (!items[size_t(i)].empty())
                entries.push_back({items[size_t(i)], i, i == current});
        std::weak_ptr<Live> token = live_;
        slot.button->setMenu(entries, [token, key](int32_t index) {
            const std::shared_ptr<Live> live = token.lock();
            if (!live || !live->panel) return;
            live->calls.choose(live->panel, key.c_str(), index);
            live->host->setNeedsFrame();
        });
    }

    for (auto it = buttons_.begin(); it != buttons_.end();)
        it = seen.count(it->first) ? std::next(it) : buttons_.erase(it);
}

}  // namespace ostrel::app::panels
