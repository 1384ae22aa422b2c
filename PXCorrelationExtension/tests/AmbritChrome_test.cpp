// The scene's chrome row and title, its history strip with the beat grid, the options panel's
// actions and the pill menus as data, through the recording back end and scripted pointer input.
#include <gtest/gtest.h>

#include <cmath>

#include "AmbritSceneTestSupport.h"
#include "FakeViewPlatform.h"
#include "NvgRecorder.h"
#include "QelNanoFrameLoop.h"
#include "AUUserPresetStore.h"
#include "TempDir.h"

namespace {

using namespace ambrit_test;
using ostrel::testing::NvgDrawRecord;

// Compares all four channels, alpha included, with a tolerance of 1e-3, so float rounding does not
// matter but two fills that differ only in opacity stay distinct.
bool near(NVGcolor a, NVGcolor b) {
    return std::fabs(a.r - b.r) < 1e-3 && std::fabs(a.g - b.g) < 1e-3 &&
           std::fabs(a.b - b.b) < 1e-3 && std::fabs(a.a - b.a) < 1e-3;
}

// Draws the scene into a recorder instead of a screen, so a test sets state, draws, and then looks
// up what was recorded. The scene is held by a shared pointer because a frame loop takes it that
// way; `scene` is only a reference to the same object.
struct Scene : ::testing::Test {
    ostrel::platform::ManualHostClock clock;
    ostrel::testing::NvgRecorder rec;
    std::shared_ptr<AmbritScene> owner = std::make_shared<AmbritScene>();
    AmbritScene& scene = *owner;
    QelNanoUI ui;
    QelNanoFrame frame = frameOf(800, 420);

    // The column width is a static of the frame loop, so it is set again for each test and no
    // earlier value can shift the geometry. The font checks stop a test early, as its text lookups
    // depend on the fonts having loaded.
    void SetUp() override {
        clock.install();
        QelNanoFrameLoop::meterColumnWidth = 40;
        scene.params.values = AmbritParams::defaults();
        scene.contextCreated(rec.context());
        ASSERT_GE(scene.font, 0);
        ASSERT_GE(scene.fontBold, 0);
        ASSERT_GE(scene.fontVersion, 0);
        ASSERT_GE(scene.panel.fontText, 0);
    }
    // Clearing first means that lookups see the last frame only. Records found before a draw must
    // be looked up again after it.
    void draw() {
        rec.clear();
        ostrel::testing::drawFrame(rec.context(), scene, ui, frame);
    }
    // Press and release go into separate frames, as a real click would. The pointer stays on the
    // target afterwards, so a test that checks a resting colour moves it away first.
    void click(double x, double y) {
        ui.mx = x;
        ui.my = y;
        ui.down = ui.pressed = true;
        draw();
        ui.down = false;
        ui.released = true;
        draw();
    }
    void click(const QelRect& r) { click(r.midX(), r.midY()); }
    const NvgDrawRecord* text(const std::string& t) const { return rec.findText(t); }
    // Where a text of the last frame was drawn, as a rectangle to click.
    QelRect at(const std::string& t) const {
        // A missing text fails the test but still yields an empty rectangle, so the caller does
        // not dereference null.
        const NvgDrawRecord* d = rec.findText(t);
        EXPECT_NE(d, nullptr) << t;
        return d ? QelRect{d->bounds.x, d->bounds.y, d->bounds.w, d->bounds.h} : QelRect{};
    }
    // Image fills are left out because they carry a picture and not a plain colour. The records
    // come back in drawing order, which tests that take the first one rely on.
    std::vector<NvgDrawRecord> fillsOf(NVGcolor c) const {
        std::vector<NvgDrawRecord> out;
        for (const auto& d : rec.draws())
            if (d.kind == NvgDrawRecord::Fill && d.image == 0 && near(d.innerColor, c))
                out.push_back(d);
        return out;
    }
    // The title is drawn as images and leaves no text record, so counting image fills is how the
    // title tests see it.
    int imageFills() const {
        int n = 0;
        for (const auto& d : rec.draws()) n += d.kind == NvgDrawRecord::Fill && d.image != 0;
        return n;
    }
    // Applies a snapshot straight to the model, with no engine or unit involved.
    void take(const AmbritSnapshot& s) { scene.model.apply(s, scene.currentView(), 0); }
};

// Sixteen equal bands. Tests that capture a reference from this snapshot expect its layout number
// to be 1.
AmbritSnapshot sixteenBands() {
    return snapshotOf(std::vector<Powers>(16, Powers{0.1, 0.1, 0.05}), 1, 600, 2, 1,
                      {0.1, 0.1, 0.03});
}

// --- Chrome ------------------------------------------------------------------------------------

TEST_F(Scene, ATinyViewDrawsOnlyItsBackground) {
    frame = frameOf(104, 300);  // 80 x 284 after the inset: all-zero geometry
    draw();
    EXPECT_TRUE(rec.texts().empty());
    EXPECT_EQ(rec.draws().size(), 1u);  // the background gradient
}

TEST_F(Scene, ANarrowRowHoldsTheMorePillAndTheBareGear) {
    // The inset takes 24 points of width, so this is one point more than the 80 at which nothing
    // but the background is drawn.
    frame = frameOf(81 + 24, 300);  // chrome 81 points wide
    draw();
    ASSERT_EQ(scene.g.chrome.width, 81);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(scene.g.pills[size_t(i)].isEmpty()) << i;
    EXPECT_FALSE(scene.g.pills[4].isEmpty());
    // The width of the gear alone; the label beside it is dropped in a row this narrow.
    EXPECT_EQ(scene.optionsButtonRect.width, 25);
    EXPECT_EQ(text("Options"), nullptr);
    EXPECT_EQ(text("Freeze"), nullptr);
}

TEST_F(Scene, TextButtonsOnlyInWideRowsAndTheVersionFromNinehundredPoints) {
    scene.versionText = "Ambrit 1.0 (7)";
    // 580 less the inset of 24 leaves 556 points: the four text buttons go, while the options
    // button keeps its label.
    frame = frameOf(580, 420);  // compact
    draw();
    EXPECT_TRUE(scene.g.compact);
    for (const char* t : {"Freeze", "Ref", "PNG", "Clear"}) EXPECT_EQ(text(t), nullptr) << t;
    EXPECT_NE(text("Options"), nullptr);

    frame = frameOf(800, 420);
    draw();
    for (const char* t : {"Freeze", "Ref", "PNG", "Clear"}) ASSERT_NE(text(t), nullptr) << t;
    // In row order, 18 points apart beyond their widths, starting 16 right of the last pill.
    const double lastPill = scene.g.pills[4].maxX();
    EXPECT_NEAR(text("Freeze")->textX, lastPill + 16, 1e-3);
    EXPECT_LT(text("Freeze")->textX, text("Ref")->textX);
    EXPECT_LT(text("PNG")->textX, text("Clear")->textX);
    // The row is 776 points wide here, short of the 900 that the version needs.
    EXPECT_EQ(text("Ambrit 1.0 (7)"), nullptr);

    // 924 - 24 = 900, exactly the limit, so the limit itself counts as wide enough.
    frame = frameOf(924, 420);
    draw();
    ASSERT_NE(text("Ambrit 1.0 (7)"), nullptr);
    // The version is placed from the right: its anchor lies 16 points before the options button,
    // whose width depends on the row.
    const double right = scene.g.chrome.maxX() - scene.optionsWidth(scene.g.chrome);
    EXPECT_NEAR(text("Ambrit 1.0 (7)")->textX, right - 16, 1e-3);
}

TEST_F(Scene, FreezeRefAndClearAct) {
    // Gives the model bands to capture; the layout checks below compare against this snapshot.
    take(sixteenBands());
    draw();
    const NVGcolor rest = nvgRGBAf(1, 1, 1, 0.7f);
    EXPECT_TRUE(near(text("Freeze")->innerColor, rest));

    click(at("Freeze"));
    EXPECT_TRUE(scene.frozen);
    // Takes the pointer off the button, so the colour checked is that of the frozen state and not
    // of hovering.
    ui.mx = ui.my = -1;
    draw();
    EXPECT_TRUE(near(text("Freeze")->innerColor, QelNanoStyle::accent()));

    // Ref captures, shows active, and a second click clears; a reference of another layout is
    // replaced by a new capture.
    click(at("Ref"));
    ASSERT_TRUE(scene.model.reference.has_value());
    EXPECT_EQ(scene.model.referenceLayout, 1);
    click(at("Ref"));
    EXPECT_FALSE(scene.model.reference.has_value());
    click(at("Ref"));
    // Pretends that the reference was captured under another layout. The click must then capture
    // again and bring the number back to 1, where a matching reference would have been cleared.
    scene.model.referenceLayout = 7;
    click(at("Ref"));
    ASSERT_TRUE(scene.model.reference.has_value());
    EXPECT_EQ(scene.model.referenceLayout, 1);

    // One history column and one hold get real values, so that the NaN found after the click,
    // which marks them as empty, must come from Clear.
    scene.model.history[5] = 0.5f;
    scene.model.bands[0].holdLo = 0.2f;
    click(at("Clear"));
    EXPECT_TRUE(std::isnan(scene.model.history[5]));
    EXPECT_TRUE(std::isnan(scene.model.bands[0].holdLo));
}

TEST_F(Scene, PngExportsOnlyFromAView) {
    int exports = 0;
    // The callback alone is not enough: the first click below finds it set and still exports
    // nothing.
    scene.onExportImage = [&] { ++exports; };
    draw();
    click(at("PNG"));
    EXPECT_EQ(exports, 0);  // no view to present from

    // The platform is declared before the view and so outlives it. Once the view holds the scene,
    // the same click reaches the callback.
    qeltest::FakePlatform platform{clock};
    auto view = std::make_unique<QelNanoFrameLoop>(platform);
    view->setScene(owner);
    draw();
    click(at("PNG"));
    EXPECT_EQ(exports, 1);
    view.reset();
}

TEST_F(Scene, TheGearOpensAndClosesThePanelAndHidesThePills) {
    // Records each notification, so the final comparison also catches a repeated or missing one.
    std::vector<bool> focus;
    scene.onPanelOpenChanged = [&](bool open) { focus.push_back(open); };
    draw();
    // A copy, so both clicks land on the same spot whatever the later frames do to the layout.
    const QelRect gear = scene.optionsButtonRect;
    EXPECT_NE(text("Options"), nullptr);
    for (const auto& b : scene.pillButtons) EXPECT_FALSE(b.hidden);
    click(gear);
    EXPECT_TRUE(scene.panel.isOpen);
    for (const auto& b : scene.pillButtons) EXPECT_TRUE(b.hidden);
    EXPECT_NE(text("Ambrit Options"), nullptr);
    // A press on the gear is no outside press: the gear itself closes the panel.
    click(gear);
    EXPECT_FALSE(scene.panel.isOpen);
    for (const auto& b : scene.pillButtons) EXPECT_FALSE(b.hidden);
    EXPECT_EQ(focus, (std::vector<bool>{true, false}));
}

TEST_F(Scene, ClosingKeepsAPillThatDidNotFitHidden) {
    // Leaves a row of 306 points, too narrow for the pill at index 3.
    frame = frameOf(330, 420);
    draw();
    ASSERT_TRUE(scene.g.pills[3].isEmpty());
    EXPECT_TRUE(scene.pillButtons[3].hidden);
    // No frame is drawn between opening and closing, so closing itself has to work out which pills
    // may show again. Simply showing them all would bring back a pill with an empty rectangle.
    scene.setPanelOpen(true);
    scene.setPanelOpen(false);
    EXPECT_TRUE(scene.pillButtons[3].hidden);
    EXPECT_FALSE(scene.pillButtons[0].hidden);
}

TEST_F(Scene, TheGearIsOneFillWithAHoleInTheIconColour) {
    draw();
    EXPECT_EQ(fillsOf(nvgRGBAf(1, 1, 1, 0.5f)).size(), 1u);
    // Opening the panel turns the icon from half-transparent white to the accent colour; the
    // pointer is moved away to keep hovering out of it.
    scene.setPanelOpen(true);
    ui.mx = ui.my = -1;
    draw();
    // Other parts of the open panel may use the accent too, so only the first such fill is taken
    // as the gear.
    const auto gear = fillsOf(QelNanoStyle::accent());
    ASSERT_FALSE(gear.empty());
    EXPECT_EQ(gear[0].pathCount, 2);  // the teeth and the round hole
    EXPECT_NEAR(gear[0].bounds.w, 13, 0.5);
}

// --- Title -------------------------------------------------------------------------------------

TEST_F(Scene, TitleLargeSmallOrNone) {
    // The width stays at 800 in all three cases, so the height of the bars alone decides which
    // title is drawn.
    frame = frameOf(800, 560);  // bars 608 x 342: the large title and its subtitle
    draw();
    EXPECT_EQ(imageFills(), 2);
    frame = frameOf(800, 420);  // bars 230 high: the small title
    draw();
    EXPECT_EQ(imageFills(), 1);
    frame = frameOf(800, 200);  // bars 108 high: none
    draw();
    EXPECT_EQ(imageFills(), 0);
}

// --- History strip -----------------------------------------------------------------------------

struct History : Scene {
    // A strip under 600-point bars: 1 point per column at 10 s.
    void SetUp() override {
        // The base set-up must run first, since it loads the fonts and installs the clock. A frame
        // 768 wide gives bars of 600 points, and 10 s at 60 columns a second are 600 columns.
        Scene::SetUp();
        frame = frameOf(768, 500);
    }
    // Appends columns to the ring. The total keeps counting past the capacity and only the index
    // wraps, so the newest column is the one just before the total.
    void fill(int columns, float value) {
        for (int i = 0; i < columns; ++i)
            scene.model.history[size_t(scene.model.historyTotal++ % AmbritModel::kHistoryColumns)] =
                value;
    }
    // Bar positions: `perColumn` bars per column from `start`, `columns` columns.
    void stamps(int columns, double perColumn, double start = 0, int8_t numerator = 4,
                int8_t denominator = 4) {
        // The mask replaces a modulo and needs a capacity that is a power of two. Stamps are
        // counted by their own total, which runs beside that of the history.
        QelBeatTrack& t = scene.model.beatTrack;
        for (int i = 0; i < columns; ++i) {
            QelBeatStamp& s = t.stamps[t.total & (t.capacity - 1)];
            s.bar = start + perColumn * i;
            s.numerator = numerator;
            s.denominator = denominator;
            ++t.total;
        }
        // Each stamp needs a history column to belong to, so missing ones are added. A second call
        // with 300 stamps after a first 300 finds 300 columns and adds 300 more; a history that is
        // already longer is left alone.
        if (scene.model.historyTotal < int64_t(t.total)) fill(int(t.total - scene.model.historyTotal), 0.2f);
    }
    // Grid lines of one kind share a single fill with one path per line, so the path count is the
    // number of lines. The alpha picks the kind: 0.4 for bars, 0.16 for beats and 0.07 for their
    // subdivisions.
    int lines(float alpha) const {
        const NVGcolor c = nvgRGBAf(0.8875f, 0.9375f, 0.9375f, alpha);
        const auto f = fillsOf(c);
        return f.empty() ? 0 : f[0].pathCount;
    }
    // The curve is recognised by its line width of 1.2 points.
    std::vector<NvgDrawRecord> curve() const {
        std::vector<NvgDrawRecord> out;
        for (const auto& d : rec.draws())
            if (d.kind == NvgDrawRecord::Stroke && std::fabs(d.strokeWidth - 1.2f) < 1e-3)
                out.push_back(d);
        return out;
    }
};

TEST_F(History, ColumnsPerLengthAndGapsBreakTheCurve) {
    fill(60, 0.5f);
    draw();
    ASSERT_EQ(scene.g.bars.width, 600);
    ASSERT_GT(scene.g.history.height, 0);
    const auto positive = fillsOf(nvgRGBAf(0.45f, 0.85f, 0.5f, 0.35f));
    ASSERT_EQ(positive.size(), 1u);
    // 60 columns of 600 at 10 s: the newest tenth of the strip, at the right.
    EXPECT_NEAR(positive[0].bounds.x + positive[0].bounds.w, scene.g.bars.maxX(), 1.01);
    EXPECT_NEAR(positive[0].bounds.w, 60, 1.5);
    EXPECT_NE(text("CORRELATION \xC2\xB7 10 s"), nullptr);

    // The 60 columns now fill half of the 120 shown, hence 300 of 600 points. The tolerance grows
    // to 5.5 because a single column is 5 points wide.
    scene.params.values[kParamHistoryLength] = 2;  // 120 columns: 5 points each
    draw();
    EXPECT_NEAR(fillsOf(nvgRGBAf(0.45f, 0.85f, 0.5f, 0.35f))[0].bounds.w, 300, 5.5);
    scene.params.values[kParamHistoryLength] = 100;  // clamped to 60 s
    draw();
    EXPECT_NE(text("CORRELATION \xC2\xB7 60 s"), nullptr);

    // A gap, then values below zero: two runs of the line, the red area only for the second.
    scene.params.values[kParamHistoryLength] = 10;
    // NaN marks columns without a value; the curve must stop there and not bridge them.
    fill(20, std::numeric_limits<float>::quiet_NaN());
    fill(30, -0.4f);
    draw();
    ASSERT_EQ(curve().size(), 1u);
    // Still one stroke, but with a separate path on each side of the gap.
    EXPECT_EQ(curve()[0].pathCount, 2);
    EXPECT_EQ(fillsOf(nvgRGBAf(0.45f, 0.85f, 0.5f, 0.35f))[0].pathCount, 2);
    const auto negative = fillsOf(nvgRGBAf(0.95f, 0.3f, 0.27f, 0.5f));
    ASSERT_EQ(negative.size(), 1u);
    // Negative values lie below the zero line, and y grows downwards, so the red area starts at
    // the middle of the strip.
    EXPECT_GT(negative[0].bounds.y, scene.g.history.midY() - 0.5);
}

TEST_F(History, ANarrowStripDrawsNothing) {
    fill(60, 0.5f);
    frame = frameOf(768, 500);
    // The geometry is computed once and then overwritten. A normal draw would compute it again and
    // lose the change, so the strip is drawn directly, inside a frame opened by hand.
    scene.g = scene.geometry(frame);
    scene.g.history = {100, 300, 40, 60};  // not under the bars: 40 - 34 points wide
    scene.g.bars = {500, 0, 100, 100};
    rec.clear();
    nvgBeginFrame(rec.context(), 768, 500, 1);
    scene.drawHistory(rec.context(), frame);
    nvgEndFrame(rec.context());
    EXPECT_TRUE(rec.draws().empty());
}

// At 60 columns a second a bar of 120 columns lasts 2 s, which is four beats at 120 BPM. The 600
// columns hold five bars, so there are 5 x 3 = 15 beats besides the bar starts and 5 x 4 = 20
// eighths between beats.
TEST_F(History, BeatGridAt120BpmInFourFour) {
    // 10 s in 600 points: 1/120 bar per column, 120 points per bar, 30 per beat.
    stamps(600, 1.0 / 120);
    draw();
    EXPECT_EQ(lines(0.4f), 4);    // bars 2 to 5 (the first column starts bar 1 and is no crossing)
    EXPECT_EQ(lines(0.16f), 15);  // the other beats
    EXPECT_EQ(lines(0.07f), 20);  // eighths between them
    EXPECT_EQ(scene.beatLabelCount, 4);
    for (const char* n : {"2", "3", "4", "5"}) EXPECT_NE(text(n), nullptr) << n;

    scene.params.values[kParamBeatGrid] = 1;  // bars only
    draw();
    EXPECT_EQ(lines(0.4f), 4);
    EXPECT_EQ(lines(0.16f), 0);
    EXPECT_EQ(lines(0.07f), 0);
    scene.params.values[kParamBeatGrid] = 3;  // off
    draw();
    EXPECT_EQ(lines(0.4f), 0);
    EXPECT_EQ(scene.beatLabelCount, 0);
}

TEST_F(History, EighthNotesNeverSplitIntoSixteenthsAndLongStripsThinTheirNumbers) {
    // A beat is an eighth here, so the finest lines would be sixteenths and must not appear.
    stamps(600, 1.0 / 30, 0, 6, 8);  // 30 points a bar, 6/8: 5 per beat
    draw();
    EXPECT_EQ(lines(0.07f), 0);
    EXPECT_EQ(lines(0.16f), 0);  // beats under 6 points apart
    // 60 s in 600 points: 1/6 point per column, 20 points a bar: numbers every second bar.
    scene.params.values[kParamHistoryLength] = 60;
    // Both totals go back to zero together, so the new stamps start at the first column and do not
    // follow the old ones as a jump.
    scene.model.beatTrack.total = 0;
    scene.model.historyTotal = 0;
    stamps(3600, 1.0 / 120);
    draw();
    // 3600 columns at 120 a bar are 30 bars; the first one starts at the edge without a crossing,
    // which leaves 29 lines.
    EXPECT_EQ(lines(0.4f), 29);  // bars 2 to 30
    for (int i = 0; i < scene.beatLabelCount; ++i)
        EXPECT_EQ((scene.beatLabels[size_t(i)].bar - 1) % 2, 0) << i;
}

TEST_F(History, JumpsDrawABarLineOnlyOnAWholeBar) {
    // Runs from 5 to about 7.49, so it crosses into bars 6 and 7 only and cannot supply the label
    // looked for.
    stamps(300, 1.0 / 120, 5);
    // A column advances 1/120, or about 0.0083 bar. At 0.005 the bar began less than one column
    // ago, so the jump counts as landing on a whole bar and gets the number 1.
    stamps(300, 1.0 / 120, 0.005);  // back to the song's start
    draw();
    bool one = false;
    for (int i = 0; i < scene.beatLabelCount; ++i) one = one || scene.beatLabels[size_t(i)].bar == 1;
    EXPECT_TRUE(one);

    scene.model.beatTrack.total = 0;
    scene.model.historyTotal = 0;
    stamps(300, 1.0 / 120, 5);
    // From 3.5 the position runs to about 5.99 and crosses 4 and 5, giving the numbers 5 and 6. A
    // 4 could only come from the jump itself.
    stamps(300, 1.0 / 120, 3.5);  // into the middle of a bar: nothing at the jump
    draw();
    for (int i = 0; i < scene.beatLabelCount; ++i)
        EXPECT_NE(scene.beatLabels[size_t(i)].bar, 4) << i;  // bar 4 would start at 3.0
}

TEST_F(History, NoGridWithoutAnAdvancingTransport) {
    stamps(600, 0.6);  // more than half a bar per column: every pair is a jump
    for (uint64_t i = 0; i < scene.model.beatTrack.total; ++i)
        scene.model.beatTrack.stamps[i].bar = std::numeric_limits<double>::quiet_NaN();
    // The strip still has its 600 columns of history, so the missing grid is due to the stamps
    // without a position and not to an empty strip.
    draw();
    EXPECT_EQ(lines(0.4f), 0);
    EXPECT_EQ(scene.beatLabelCount, 0);
}

// --- Panel actions -----------------------------------------------------------------------------

struct WithUnit : ::testing::Test {
    // Binds a scene to a real unit, so that menu choices and panel actions can be followed into
    // the unit's parameters and presets.
    SteppedUnit host;
    ostrel::testing::TempDir dir;
    std::shared_ptr<AmbritScene> owner = std::make_shared<AmbritScene>();
    AmbritScene& scene = *owner;
    void SetUp() override {
        // User presets go to a temporary folder, set before the scene is bound, so the tests
        // neither find nor leave presets elsewhere.
        host.unit->userPresetStore().setFolder((dir / "presets").string());
        // No snapshot is applied in this fixture, so the band count is set by hand.
        scene.model.count = 4;
        scene.bind(host.unit);
        host.mainQueue.drain();
    }
    // Reads from the unit's parameter tree and not from the scene's own values, which shows that a
    // change really arrived at the unit.
    float value(AUParameterAddress a) {
        return host.unit->parameterTree()->parameterWithAddress(a)->value();
    }
    // The result refers to the menu stored in the button. Fetch it again after an action that may
    // rebuild the menus.
    const AmbritMenuItem& pill(AmbritScene::Pill p) {
        const auto& m = scene.pillButtons[size_t(p)].menu;
        EXPECT_TRUE(m.has_value());
        return *m;
    }
    // Walks the menu depth first, an item before its children, so the titles come out in menu
    // order.
    static std::vector<std::string> checked(const AmbritMenuItem& m) {
        std::vector<std::string> out;
        if (m.checked) out.push_back(m.title);
        for (const auto& c : m.children)
            for (auto& t : checked(c)) out.push_back(t);
        return out;
    }
    // The search also reaches submenus: a scale name is found from the top of the "more" menu. A
    // failed check leaves only this helper, and the calling test goes on.
    void choose(AmbritScene::Pill p, const std::string& title) {
        const AmbritMenuItem* item = pill(p).find(title);
        ASSERT_NE(item, nullptr) << title;
        ASSERT_TRUE(item->perform) << title;
        item->perform();
    }
};

TEST_F(WithUnit, ResetBringsBackTheDefaultsAndClearsTheHolds) {
    scene.params.set(kParamView, 2);
    scene.params.set(kParamBanks, 64);
    scene.params.set(kParamHistoryLength, 30);
    scene.model.bands[0].holdHi = 0.4f;
    // Counts what the observer reports from here on. The three values above were changed before it
    // was added, so only the reset is counted.
    int sent = 0;
    auto token = host.unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress, AUValue) { ++sent; });
    scene.panelAction({AmbritOptionsPanel::Action::reset});
    EXPECT_EQ(sent, 3);  // only what differed from its default
    // The observer refers to a local counter, so it is removed before the test ends.
    host.unit->parameterTree()->removeParameterObserver(token);
    for (AUParameterAddress a = 0; a < 16; ++a)
        EXPECT_EQ(value(a), AmbritParams::defaults()[a]) << a;
    EXPECT_TRUE(std::isnan(scene.model.bands[0].holdHi));

    scene.setPanelOpen(true);
    scene.panelAction({AmbritOptionsPanel::Action::close});
    EXPECT_FALSE(scene.panel.isOpen);
}

TEST_F(WithUnit, EscapeIsPendingOnlyWhileThePanelIsOpen) {
    // With the panel closed the key leaves nothing pending that a later opening could pick up.
    scene.escape();
    EXPECT_FALSE(scene.panel.escapePending);
    scene.setPanelOpen(true);
    scene.escape();
    EXPECT_TRUE(scene.panel.escapePending);
}

// --- Pill menus --------------------------------------------------------------------------------

TEST_F(WithUnit, ThePresetMenuChecksTheCurrentOneAndFactoryPresetsResetTheHolds) {
    host.unit->setCurrentPreset(host.unit->factoryPresets()[3]);
    // The preset was changed on the unit, behind the scene's back, so the menus are rebuilt before
    // the check mark is looked at.
    scene.updateMenus();
    const auto& presets = pill(AmbritScene::Pill::preset);
    EXPECT_EQ(presets.title, "Presets");
    EXPECT_EQ(checked(presets), std::vector<std::string>{host.unit->factoryPresets()[3]->name});
    ASSERT_NE(presets.find("Save as New Preset\xE2\x80\xA6"), nullptr);
    EXPECT_EQ(presets.find("Save as New Preset\xE2\x80\xA6")->symbol, "plus");

    // Set anew before each choice, so that the hold afterwards tells whether that choice cleared
    // it.
    scene.model.bands[0].holdHi = 0.4f;
    choose(AmbritScene::Pill::preset, host.unit->factoryPresets()[1]->name);
    EXPECT_EQ(host.unit->currentPreset()->number, 1);
    EXPECT_TRUE(std::isnan(scene.model.bands[0].holdHi));

    ASSERT_TRUE(scene.saveUserPresetNamed("Mine"));
    scene.model.bands[0].holdHi = 0.4f;
    choose(AmbritScene::Pill::preset, "Mine");
    EXPECT_EQ(host.unit->currentPreset()->name, "Mine");
    EXPECT_EQ(scene.model.bands[0].holdHi, 0.4f);  // a user preset leaves the holds
}

TEST_F(WithUnit, ANewUserPresetNeverTakesTheNumberOfOneThatExists) {
    // The numbers leave a gap at -2. The new preset gets one below the lowest, -4; counting the
    // presets would have given -3 and replaced "Three".
    ASSERT_TRUE(host.unit->saveUserPreset({-1, "One"}));
    ASSERT_TRUE(host.unit->saveUserPreset({-3, "Three"}));
    // Spaces and tabs around a name are cut off, and a name made of nothing else is refused
    // further down.
    EXPECT_TRUE(scene.saveUserPresetNamed("  \tWide  "));
    ASSERT_EQ(host.unit->userPresets().size(), 3u);
    EXPECT_EQ(host.unit->currentPreset()->number, -4);
    EXPECT_EQ(host.unit->currentPreset()->name, "Wide");
    EXPECT_FALSE(scene.saveUserPresetNamed(" \t "));
    EXPECT_EQ(host.unit->userPresets().size(), 3u);
    for (const auto& p : host.unit->userPresets())
        if (p->number == -1) {
            EXPECT_EQ(p->name, "One");  // nothing replaced
        }
    // The dialog: asked for only with a view; "Save" saves.
    std::function<void(const std::string&)> save;
    // Keeps the callback the dialog would get. It stays empty here because no view is attached to
    // the scene.
    scene.askPresetName = [&](std::function<void(const std::string&)> s) { save = std::move(s); };
    scene.saveUserPreset();
    EXPECT_FALSE(save);
}

TEST_F(WithUnit, BandsMenuSwitchesOctaveSpacingBackToLog) {
    // Value 2 is the octave spacing. Its bands follow from the octaves, so no band count is
    // checked in the menu, only "Octave".
    scene.params.set(kParamSpacing, 2);
    scene.updateMenus();
    const AmbritMenuItem& bands = pill(AmbritScene::Pill::bands);
    ASSERT_EQ(bands.children.size(), 2u);
    EXPECT_TRUE(bands.children[0].inlineMenu);
    EXPECT_EQ(checked(bands), std::vector<std::string>{"Octave"});
    // One choice has to change two parameters: a band count means nothing under octave spacing, so
    // the spacing returns to log as well.
    choose(AmbritScene::Pill::bands, "16 bands");
    EXPECT_EQ(value(kParamSpacing), 0);
    EXPECT_EQ(value(kParamBanks), 16);
    EXPECT_EQ(checked(pill(AmbritScene::Pill::bands)),
              (std::vector<std::string>{"16 bands", "Log"}));
}

TEST_F(WithUnit, IntegrationTimesWithinHalfASixtieth) {
    struct Case {
        float time;
        std::vector<std::string> checked;
    };
    // The parameter counts sixtieths of a second: 100 is 1.67 s and 18 is 300 ms. 100.4 is less
    // than half a unit from 100 and still matches, while 100.5 is exactly half a unit away and
    // matches nothing.
    for (const Case& c : {Case{100.4f, {"1.67 s (default)"}}, Case{100.5f, {}},
                          Case{18, {"Fast \xC2\xB7 300 ms"}}}) {
        // Writing the value directly does not go through the parameter setter, so the menus are
        // rebuilt by hand.
        scene.params.values[kParamTime] = c.time;
        scene.updateMenus();
        EXPECT_EQ(checked(pill(AmbritScene::Pill::time)), c.checked) << c.time;
    }
    choose(AmbritScene::Pill::time, "10 s");
    EXPECT_EQ(value(kParamTime), 600);
}

TEST_F(WithUnit, TheMoreMenu) {
    const AmbritMenuItem* clear = pill(AmbritScene::Pill::more).find("Clear Reference");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->disabled);
    // The title and symbol name what a click will do and not the present state, so both change
    // once the scene is frozen.
    EXPECT_EQ(pill(AmbritScene::Pill::more).children[0].title, "Freeze");
    EXPECT_EQ(pill(AmbritScene::Pill::more).children[0].symbol, "pause");
    choose(AmbritScene::Pill::more, "Freeze");
    EXPECT_TRUE(scene.frozen);
    EXPECT_EQ(pill(AmbritScene::Pill::more).children[0].title, "Unfreeze");
    EXPECT_EQ(pill(AmbritScene::Pill::more).children[0].symbol, "play");

    choose(AmbritScene::Pill::more, "Capture Reference");
    EXPECT_TRUE(scene.model.reference.has_value());
    EXPECT_FALSE(pill(AmbritScene::Pill::more).find("Clear Reference")->disabled);
    choose(AmbritScene::Pill::more, "Clear Reference");
    EXPECT_FALSE(scene.model.reference.has_value());

    const AmbritMenuItem* source = pill(AmbritScene::Pill::more).find("Source");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->children.size(), 2u);
    // Found by its own title inside the "Scale" submenu, without opening that first.
    choose(AmbritScene::Pill::more, AmbritParam::scaleNames()[2]);
    EXPECT_EQ(value(kParamScale), 2);
    EXPECT_EQ(checked(*pill(AmbritScene::Pill::more).find("Scale")),
              std::vector<std::string>{AmbritParam::scaleNames()[2]});
}

TEST_F(WithUnit, MenuItemsOutliveNoScene) {
    // A copy, since the menu itself goes away with its scene. After the reset below, the fixture's
    // `scene` reference must not be used; only the unit is still there to check.
    const AmbritMenuItem view = pill(AmbritScene::Pill::view);
    owner.reset();
    view.children[2].perform();  // does nothing
    EXPECT_EQ(value(kParamView), 0);
}

}  // namespace
