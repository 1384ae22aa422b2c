// The overlay's logic against a fake panel (its anchors as plain data) and a fake host whose
// buttons record what they were told.
#include "PanelMenuOverlayModel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace ostrel::app::panels;

// An empty key or item text stands for a null pointer: fakeCalls() turns it into one.
struct FakeAnchor {
    std::string key;
    float x, y, w, h;
    int32_t current;
    std::vector<std::string> items;
};

struct FakePanel {
    std::vector<FakeAnchor> anchors;
    std::vector<std::pair<std::string, int32_t>> choices;
    // Marks the panel as gone while the object stays alive, so a choice that arrives too late is
    // reported by choose instead of touching freed memory.
    bool destroyed = false;

    // The handle is this object's own address under another type; the fakes never use it as a
    // KMPanel, they only cast it back with of().
    KMPanel* handle() { return reinterpret_cast<KMPanel*>(this); }
    static FakePanel& of(const KMPanel* p) {
        return *reinterpret_cast<FakePanel*>(const_cast<KMPanel*>(p));
    }
};

PanelMenuCalls fakeCalls() {
    PanelMenuCalls c;
    c.anchorCount = [](const KMPanel* p) { return int32_t(FakePanel::of(p).anchors.size()); };
    c.anchorInfo = [](const KMPanel* p, int32_t i, float* x, float* y, float* w, float* h,
                      int32_t* current, int32_t* count) -> const char* {
        // at() throws on an index past the count that anchorCount gave, so a model that reads too
        // far fails the test.
        const FakeAnchor& a = FakePanel::of(p).anchors.at(size_t(i));
        *x = a.x, *y = a.y, *w = a.w, *h = a.h, *current = a.current;
        *count = int32_t(a.items.size());
        // Points into the anchor's own string, so it is valid until the test changes the anchors.
        return a.key.empty() ? nullptr : a.key.c_str();
    };
    c.anchorItem = [](const KMPanel* p, int32_t a, int32_t i) -> const char* {
        const auto& items = FakePanel::of(p).anchors.at(size_t(a)).items;
        return items.at(size_t(i)).empty() ? nullptr : items.at(size_t(i)).c_str();
    };
    c.choose = [](KMPanel* p, const char* id, int32_t i) {
        FakePanel& f = FakePanel::of(p);
        EXPECT_FALSE(f.destroyed) << "a choice reached a destroyed panel";
        f.choices.emplace_back(id, i);
    };
    return c;
}

struct FakeHost;

struct FakeButton final : PanelMenuButton {
    FakeHost& host;
    std::string key;
    std::vector<PanelMenuFrame> frames;
    // Starts as a text no test expects, so a value set to none differs from one never set.
    std::optional<std::string> value = "unset";
    std::vector<PanelMenuEntry> entries;
    std::function<void(int32_t)> choose;
    int menusBuilt = 0;

    FakeButton(FakeHost& h, std::string k) : host(h), key(std::move(k)) {}
    ~FakeButton() override;
    // Keeps each call, so a needless repeat shows in the count.
    void setFrame(const PanelMenuFrame& f) override { frames.push_back(f); }
    void setAccessibilityValue(const std::optional<std::string>& v) override { value = v; }
    void setMenu(const std::vector<PanelMenuEntry>& e, std::function<void(int32_t)> c) override {
        entries = e;
        choose = std::move(c);
        ++menusBuilt;
    }
    // Picks the entry shown at `position` in the menu.
    void pick(size_t position) { choose(entries.at(position).index); }
};

struct FakeHost final : PanelMenuHost {
    // Not owning: the caller of makeButton() owns the button, whose destructor takes it out of
    // here. The host must therefore outlive its buttons.
    std::map<std::string, FakeButton*> live;
    std::vector<std::string> removed;
    int framesAsked = 0;

    std::unique_ptr<PanelMenuButton> makeButton(const std::string& key) override {
        auto b = std::make_unique<FakeButton>(*this, key);
        live[key] = b.get();
        return b;
    }
    void setNeedsFrame() override { ++framesAsked; }
    FakeButton& at(const std::string& key) { return *live.at(key); }
};

// Defined down here because it needs FakeHost to be complete.
FakeButton::~FakeButton() {
    host.live.erase(key);
    host.removed.push_back(key);
}

struct Overlay : ::testing::Test {
    FakePanel panel;
    FakeHost host;
    // Declared last, so destroyed first: its buttons still find the host when their destructors
    // run.
    PanelMenuOverlayModel overlay{fakeCalls()};

    void frame(float ox = 0, float oy = 0) { overlay.update(panel.handle(), host, ox, oy); }
};

// In the first case 20 by 16 grows by 24 and 28, half on each side, so x is 100 + 10 - 12 = 98 and
// y is 50 + 20 - 14 = 56. In the third only the height grows, by 34, which puts y at 20 - 17 = 3.
TEST_F(Overlay, ButtonFramesAreTheAnchorsMovedByTheOriginAndGrownTo44) {
    struct Case {
        float x, y, w, h;
        PanelMenuFrame want;
    } cases[] = {
        {100, 50, 20, 16, {100 + 10 - 12, 50 + 20 - 14, 44, 44}},  // centred on the anchor
        {100, 50, 80, 50, {110, 70, 80, 50}},                      // large enough: kept
        {0, 0, 60, 10, {10, 3, 60, 44}},                           // one side only
    };
    for (const Case& c : cases) {
        const PanelMenuFrame f = PanelMenuOverlayModel::buttonFrame(c.x, c.y, c.w, c.h, 10, 20);
        EXPECT_EQ(f, c.want) << c.x << "," << c.y << " " << c.w << "x" << c.h << " -> " << f.x
                             << "," << f.y << " " << f.w << "x" << f.h;
    }
}

TEST_F(Overlay, SignatureJoinsTheItemsAndTheCurrentIndex) {
    // The literal is split because \x01B would be read as one hex escape, B being a hex digit.
    EXPECT_EQ(PanelMenuOverlayModel::signatureOf({"A", "B"}, 1), "A\x01" "B#1");
    EXPECT_EQ(PanelMenuOverlayModel::signatureOf({}, -1), "#-1");
}

TEST_F(Overlay, OneButtonPerKeyedAnchorWithItsMenuCheckedItemAndValue) {
    panel.anchors = {{"mode", 100, 50, 20, 16, 1, {"Stereo", "Mid", "Side"}},
                     {"", 0, 0, 50, 50, 0, {"Nameless"}},  // no key: no button
                     {"rate", 10, 10, 80, 50, -1, {"Slow", "Fast"}}};
    // This origin puts the 20 by 16 anchor's button at 100 + 5 - 12 = 93 and 50 + 7 - 14 = 43.
    frame(5, 7);
    ASSERT_EQ(overlay.buttonCount(), 2u);
    FakeButton& mode = host.at("mode");
    ASSERT_EQ(mode.frames.size(), 1u);
    EXPECT_EQ(mode.frames[0], (PanelMenuFrame{93, 43, 44, 44}));
    EXPECT_EQ(mode.entries, (std::vector<PanelMenuEntry>{
                                {"Stereo", 0, false}, {"Mid", 1, true}, {"Side", 2, false}}));
    EXPECT_EQ(mode.value, "Mid");
    EXPECT_EQ(overlay.signature("mode"), "Stereo\x01Mid\x01Side#1");
    EXPECT_EQ(host.at("rate").value, std::nullopt);  // nothing current

    mode.pick(2);
    ASSERT_EQ(panel.choices.size(), 1u);
    EXPECT_EQ(panel.choices[0], (std::pair<std::string, int32_t>{"mode", 2}));
    EXPECT_EQ(host.framesAsked, 1);
}

TEST_F(Overlay, AnUnchangedAnchorKeepsItsButtonAndMenuAndAMoveOnlySetsTheFrame) {
    panel.anchors = {{"mode", 100, 50, 80, 50, 0, {"A", "B"}}};
    frame();
    FakeButton* first = &host.at("mode");
    frame();
    EXPECT_EQ(&host.at("mode"), first);
    EXPECT_EQ(first->menusBuilt, 1);
    EXPECT_EQ(first->frames.size(), 1u);  // the same frame is not set again

    panel.anchors[0].x = 120;
    frame();
    EXPECT_EQ(first->menusBuilt, 1);
    ASSERT_EQ(first->frames.size(), 2u);
    // At 80 by 50 the anchor is large enough to be kept, and the origin is 0, so its x is the
    // button's.
    EXPECT_EQ(first->frames[1].x, 120);
    EXPECT_TRUE(host.removed.empty());
}

TEST_F(Overlay, ANewCurrentItemRebuildsTheMenuWithTheNewCheckAndValue) {
    panel.anchors = {{"mode", 0, 0, 80, 50, 0, {"A", "B"}}};
    frame();
    panel.anchors[0].current = 1;
    frame();
    // Two menus built on one button: a change of the current item replaces the menu, not the
    // button, so b stays valid through the loop below.
    FakeButton& b = host.at("mode");
    EXPECT_EQ(b.menusBuilt, 2);
    EXPECT_FALSE(b.entries[0].checked);
    EXPECT_TRUE(b.entries[1].checked);
    EXPECT_EQ(b.value, "B");

    // With two items the valid indices are 0 and 1; these are one below, one just past the end and
    // one far past it.
    for (const int32_t outside : {-1, 2, 7}) {
        panel.anchors[0].current = outside;
        frame();
        EXPECT_EQ(b.value, std::nullopt) << outside;
        for (const PanelMenuEntry& e : b.entries) EXPECT_FALSE(e.checked) << outside;
    }
}

TEST_F(Overlay, ItemsWithoutTextAreLeftOutButChoicesReportTheirOwnIndex) {
    panel.anchors = {{"mode", 0, 0, 80, 50, 2, {"A", "", "C", "D"}}};
    frame();
    FakeButton& b = host.at("mode");
    EXPECT_EQ(b.entries, (std::vector<PanelMenuEntry>{{"A", 0, false}, {"C", 2, true}, {"D", 3, false}}));
    EXPECT_EQ(b.value, "C");
    b.pick(2);  // "D", third in the menu, fourth of the anchor's items
    ASSERT_EQ(panel.choices.size(), 1u);
    EXPECT_EQ(panel.choices[0].second, 3);

    panel.anchors[0].current = 1;  // the item without text is current: nothing is
    frame();
    EXPECT_EQ(b.value, std::nullopt);
    for (const PanelMenuEntry& e : b.entries) EXPECT_FALSE(e.checked);
}

TEST_F(Overlay, ButtonsOfUnseenAnchorsGoAndAPanelWithoutAnchorsLeavesNone) {
    panel.anchors = {{"a", 0, 0, 50, 50, 0, {"x"}}, {"b", 0, 0, 50, 50, 0, {"y"}}};
    frame();
    ASSERT_EQ(overlay.buttonCount(), 2u);
    panel.anchors.erase(panel.anchors.begin());
    // b is now the panel's first anchor, so buttons must be matched by key and not by position for
    // only a's to go.
    frame();
    EXPECT_EQ(host.removed, std::vector<std::string>{"a"});
    EXPECT_FALSE(overlay.signature("a"));
    EXPECT_TRUE(overlay.button("b"));

    panel.anchors.clear();
    frame();
    EXPECT_EQ(overlay.buttonCount(), 0u);
    EXPECT_TRUE(host.live.empty());

    // A key that comes back gets a fresh button with its menu.
    panel.anchors = {{"a", 0, 0, 50, 50, 0, {"x"}}};
    frame();
    EXPECT_EQ(host.at("a").menusBuilt, 1);
}

TEST_F(Overlay, ALateActionNeverReachesAPanelAfterClearOrAfterTheOverlayIsGone) {
    panel.anchors = {{"mode", 0, 0, 50, 50, 0, {"A", "B"}}};
    frame();
    // An action kept past its button, as a menu still open while its button went away does.
    std::function<void(int32_t)> late = host.at("mode").choose;
    // This destroys the button, but late is a copy of its function and can still be called.
    overlay.clear();
    EXPECT_EQ(overlay.buttonCount(), 0u);
    // From here on a call to choose would fail the expectation in fakeCalls(), besides showing in
    // choices.
    panel.destroyed = true;
    late(1);
    EXPECT_TRUE(panel.choices.empty());
    EXPECT_EQ(host.framesAsked, 0);

    // The same with the overlay itself gone.
    FakePanel other;
    other.anchors = panel.anchors;
    std::function<void(int32_t)> later;
    {
        // Shares the host with the fixture's overlay, whose button is already gone, so mode is the
        // new button; it goes with scoped at the closing brace.
        PanelMenuOverlayModel scoped(fakeCalls());
        scoped.update(other.handle(), host, 0, 0);
        later = host.at("mode").choose;
    }
    other.destroyed = true;
    later(0);
    EXPECT_TRUE(other.choices.empty());
}

TEST_F(Overlay, AnotherHostStartsOverAndANullPanelHasNoAnchors) {
    panel.anchors = {{"mode", 0, 0, 50, 50, 0, {"A"}}};
    frame();
    std::function<void(int32_t)> old = host.at("mode").choose;
    FakeHost second;
    // The panel and its anchors are the same, so only the change of host can have removed the
    // first button.
    overlay.update(panel.handle(), second, 0, 0);
    EXPECT_TRUE(host.live.empty());
    EXPECT_EQ(second.live.size(), 1u);
    old(0);  // a button of the first host: gone with it
    EXPECT_TRUE(panel.choices.empty());

    // This also removes the last button of second, which as a local is destroyed before the
    // fixture's overlay; a button left over would reach into a dead host.
    overlay.update(nullptr, second, 0, 0);
    EXPECT_EQ(overlay.buttonCount(), 0u);
}

}  // namespace
