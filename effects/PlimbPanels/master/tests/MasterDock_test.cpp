// The module dock: value texts and knob positions by unit, the cards of every module and their
// clusters, the band menus, and the dock's pages.
#include <gtest/gtest.h>

#include <cmath>

#include "MasterHarness.h"

namespace {

using namespace master_test;

// Builds a bare parameter row, so the text and scale tests do not depend on the real table.
// Everything not set here stays zero, and the default is the low end of the range.
KMMasterParamInfo row(uint32_t address, uint32_t unit, float lo, float hi, bool log = false) {
    KMMasterParamInfo r{};
    r.address = address;
    r.identifier = r.name = "test";
    r.unit = unit;
    r.minValue = lo;
    r.maxValue = hi;
    r.defaultValue = lo;
    r.logarithmic = log ? 1 : 0;
    r.inPresets = 1;
    return r;
}

// The text comes from the row's unit, but the digits depend on the size of the value: 5, 30 and
// 250 ms read with two, one and no decimals. A null row gives an empty text.
TEST(MasterValueText, FollowsTheRowsUnit) {
    // The plain and balance rows share unit 0, so the unit alone cannot tell them apart; the
    // balance row also carries address 161 and a range of -100 to 100.
    const KMMasterParamInfo db = row(1, 13, -24, 24), hz = row(1102, 8, 20, 20000, true),
                            ms = row(2002, 24, 0.1f, 1000), ratio = row(2001, 25, 1, 100),
                            pct = row(117, 3, 0, 200), plain = row(50, 0, 0, 10),
                            balance = row(161, 0, -100, 100);
    // Some cases sit on rounding edges. -0.04 dB rounds to zero and must not keep its minus sign.
    // 999.6 Hz reads "1000 Hz" because the change to kHz goes by the value before rounding.
    const struct {
        const KMMasterParamInfo* row;
        float value;
        const char* text;
    } cases[] = {
        {&db, -0.04f, "+0.0 dB"},  {&db, -3.26f, "-3.3 dB"}, {&db, 6, "+6.0 dB"},
        {&hz, 999.6f, "1000 Hz"},  {&hz, 1000, "1.00 kHz"},  {&hz, 12500, "12.5 kHz"},
        {&ms, 5, "5.00 ms"},       {&ms, 30, "30.0 ms"},     {&ms, 250, "250 ms"},
        {&ratio, 100, "inf:1"},    {&ratio, 4, "4.0:1"},     {&pct, 60, "60%"},
        {&plain, 0.5f, "0.50"},    {&balance, -0.3f, "C"},   {&balance, -37.4f, "37 L"},
        {&balance, 12.6f, "13 R"}, {nullptr, 3, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(m::valueText(c.row, c.value), c.text) << c.value;
}

// An indexed value is rounded and then held to the list: 2.4 names item 2, -3 the first item and
// 40 the last.
TEST(MasterValueText, IndexedRowsNameTheNearestItemWithinRange) {
    const KMMasterParamInfo* target = KMMasterParamInfoForAddress(KMMasterParamLoudnessTarget);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(m::valueText(target, 2.4f), "-23 LUFS (EBU R128)");
    EXPECT_EQ(m::valueText(target, -3), "-14 LUFS (streaming)");
    EXPECT_EQ(m::valueText(target, 40), "Custom");
}

// A logarithmic row's middle is the geometric mean, sqrt(20 x 20000) = 632.456, while a linear row
// gives (12 + 24) / 48 = 0.75. Values outside the range stop at 0 or 1, and a row whose ends are
// equal gives 0 instead of dividing by zero.
TEST(MasterNormOf, LogarithmicLinearAndDegenerateRows) {
    const KMMasterParamInfo hz = row(1102, 8, 20, 20000, true), lin = row(0, 13, -24, 24),
                            flat = row(0, 13, 5, 5);
    const struct {
        const KMMasterParamInfo* row;
        float value, norm;
    } cases[] = {{&hz, 632.456f, 0.5f}, {&hz, 5, 0},       {&hz, 40000, 1}, {&lin, 0, 0.5f},
                 {&lin, -30, 0},        {&lin, 12, 0.75f}, {&flat, 5, 0},   {nullptr, 3, 0}};
    for (const auto& c : cases) EXPECT_NEAR(m::normOf(c.row, c.value), c.norm, 1e-5) << c.value;
    EXPECT_NEAR(m::valueOfNorm(&hz, 0.5f), 632.456f, 0.01f);
    EXPECT_NEAR(m::valueOfNorm(&lin, 0.25f), -12, 1e-5);
    EXPECT_EQ(m::valueOfNorm(nullptr, 0.5f), 0);
    EXPECT_EQ(m::valueOfNorm(&lin, 2), 24) << "positions are held to 0..1";
}

struct MasterDockCards : MasterFixture {
    // The cards of the last frame.
    const std::vector<DockItem>& cards() const { return items; }
    // Cards returned by card() point into this vector, so the next build() invalidates them.
    std::vector<DockItem> items;
    // Runs a whole panel frame first, then collects one module's cards through a context of its
    // own. Host values and panel state must be set before this call, since the cards take their
    // texts and addresses from them.
    void build(int32_t module) {
        draw();
        // Without this a second build in the same test would leave the old cards in front, and
        // card() would find those first.
        items.clear();
        PanelContext ctx;
        ctx.callbacks = &cb;
        ctx.publishedHook = panel.publishedHook;
        ctx.defaultHook = panel.defaultHook;
        ctx.dockItems = &items;
        ctx.currentGroup = m::kModuleShort[module];
        panel.module = module;
        m::moduleDockItems(ctx, panel);
    }
    // Null when the module has no such card in its current state.
    const DockItem* card(const std::string& id) const {
        for (const DockItem& d : items)
            if (d.id == id) return &d;
        return nullptr;
    }
    std::vector<int32_t> keys() const {
        std::vector<int32_t> k;
        for (const DockItem& d : items) k.push_back(d.key);
        return k;
    }
};

TEST_F(MasterDockCards, EveryModuleStartsWithItsSwitchAndClustersItsCards) {
    const struct {
        int32_t module;
        const char* on;
        const char* label;
        // One key per card in dock order, so the list also fixes the number of cards. Equal keys
        // put cards in one cluster.
        std::vector<int32_t> keys;
    } cases[] = {
        {m::eq, "master.EQ.on", "EQ", {0, 0, 0, 0, 0, 1, 1, 1}},
        {m::glue, "master.GLUE.on", "GLUE", {0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {m::multi, "master.MULTI.on", "MULTIBAND", {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {m::widthModule, "master.WIDTH.on", "IMAGER", {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
        {m::limit, "master.LIMIT.on", "LIMITER", {0, 0, 0, 0, 0, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        build(c.module);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].id, c.on);
        EXPECT_EQ(items[0].label, c.label);
        EXPECT_EQ(items[0].kind, DockItem::toggle);
        EXPECT_EQ(keys(), c.keys) << c.label;
        for (const DockItem& d : items) {
            EXPECT_EQ(d.group, m::kModuleShort[c.module]);
            EXPECT_FALSE(d.alignRight);
        }
    }
}

TEST_F(MasterDockCards, KnobsShowTheirValueAndSendThroughTheRowsScale) {
    // Each band takes 8 addresses from 100 on, so 100 + 8 + 2 is offset 2 of the second band,
    // address 110.
    host.values[KMMasterEQAddress(100 + 8 + 2)] = 632.456f;  // band 2's frequency
    // The selection counts from zero, so 1 is band 2.
    panel.selectedBand = 1;
    build(m::eq);
    const DockItem* freq = card("master.EQ.freq");
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(freq->valueText, "632 Hz");
    EXPECT_EQ(freq->addresses, std::vector<uint32_t>{KMMasterEQAddress(110)});
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.publishedHook = panel.publishedHook;
    // The card passes a position from 0 to 1, not a value: 1.0 must reach the host as the row's
    // maximum.
    freq->onChange(ctx, 1.0f);
    ASSERT_FALSE(host.edits.empty());
    EXPECT_EQ(host.edits.back().phase, 1) << "a change inside the dock's gesture";
    EXPECT_EQ(host.edits.back().address, KMMasterEQAddress(110));
    const KMMasterParamInfo* r = KMMasterParamInfoForAddress(KMMasterEQAddress(110));
    EXPECT_FLOAT_EQ(host.edits.back().value, r->maxValue);
}

TEST_F(MasterDockCards, TheLinkCardLeavesWithMidSideGlue) {
    build(m::glue);
    EXPECT_NE(card("master.GLUE.link"), nullptr);
    // The set of cards is decided anew at each build, so changing the host value is enough to drop
    // the card.
    host.values[KMMasterParamGlueStereoMode] = 1;
    build(m::glue);
    EXPECT_EQ(card("master.GLUE.link"), nullptr);
}

TEST_F(MasterDockCards, TheEqBandMenuNamesPlacementAndOffBands) {
    // The third band starts at 100 + 2 x 8 = 116. Offset 0 holds its on switch and offset 5 its
    // placement.
    const uint32_t third = KMMasterEQAddress(100 + 16);
    host.values[third] = 0;                       // disabled
    host.values[third + 5] = 3;                   // on Mid
    host.values[KMMasterEQAddress(100 + 5)] = 7;  // beyond Side: shown as Side
    build(m::eq);
    const DockItem* band = card("master.EQ.band");
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(band->items.size(), 8u);
    EXPECT_EQ(band->items[2], "Band 3 \xC2\xB7 Mid (off)");
    EXPECT_EQ(band->items[0].substr(0, 6), "Band 1");
    EXPECT_NE(band->items[0].find("Side"), std::string::npos);
    EXPECT_EQ(band->valueText, "1");
    PanelContext ctx;
    // The choice is the item's index from zero, while the card shows it counted from one: 2 reads
    // "3".
    band->onChoose(ctx, 2);
    EXPECT_EQ(panel.selectedBand, 2);
    // The card is looked up again after this build because the earlier pointer is no longer valid.
    build(m::eq);
    EXPECT_EQ(card("master.EQ.band")->valueText, "3");
    EXPECT_EQ(card("master.EQ.enabled")->addresses, std::vector<uint32_t>{third});
    EXPECT_EQ(card("master.EQ.enabled")->valueText, "OFF");
}

TEST_F(MasterDockCards, TheMultibandMenuPicksTheBandItsCardsEdit) {
    build(m::multi);
    const DockItem* band = card("master.MULTI.band");
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->items, (std::vector<std::string>{"Low", "Low Mid", "High Mid", "High"}));
    EXPECT_EQ(band->valueText, "LOW");
    PanelContext ctx;
    band->onChoose(ctx, 3);
    build(m::multi);
    EXPECT_EQ(card("master.MULTI.band")->valueText, "HIGH");
    // The same card id moves to another band's addresses with the selection: for the fourth band,
    // threshold at 140 and side at 149.
    EXPECT_EQ(card("master.MULTI.thr")->addresses, std::vector<uint32_t>{140});
    EXPECT_EQ(card("master.MULTI.side")->addresses, std::vector<uint32_t>{149});
}

TEST_F(MasterFixture, TheDockHasAPagePerModuleAndTheOutputGroup) {
    for (int i = 0; i < 3; ++i) draw();
    const auto& names = panel.dock.tabNames;
    for (const char* page : {"EQ", "GLUE", "MULTI", "WIDTH", "LIMIT", "OUTPUT"})
        EXPECT_NE(std::find(names.begin(), names.end(), page), names.end()) << page;
    // The OUTPUT cards form one right-aligned cluster.
    bool found = false;
    for (const DockGroup& g : panel.dock.groups)
        if (g.name == "OUTPUT") {
            found = true;
            EXPECT_TRUE(g.alignRight);
            EXPECT_EQ(g.count, 8);
        }
    // Without this check a dock lacking the OUTPUT group would skip the expectations in the loop
    // and still pass.
    EXPECT_TRUE(found);
}

}  // namespace
