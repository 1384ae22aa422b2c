// The recorder panel scene over a scripted host: what a tick polls and answers, the records a
// frame hands the panel, actions performed after the draw (offset by the panel's origin, dropped
// without a view), overviews that only the latest selection keeps, and the take under a point.
#include <gtest/gtest.h>

#include "FakeViewPlatform.h"
#include "HostTime.h"
#include "MainQueue.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "RecorderPanel.h"
#include "RecorderPanelHost.h"
#include "RecorderPanelScene.h"
#include "SceneFrame.h"
#include "TakeFixtures.h"
#include "TakeLibrary.h"
#include "TempDir.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;

// One call to perform(), copied so a test can compare it after the draw; the presenter is left
// out.
struct Performed {
    int32_t action;
    int index;
    float value;
    ControlRect rect;
};

// A host whose answers the test sets.
class ScriptedHost final : public RecorderPanelHost {
public:
    explicit ScriptedHost(std::shared_ptr<TakeLibrary> library) : library_(std::move(library)) {}
    KRRecorder* recorder() const override { return engine; }
    TakeLibrary& library() const override { return *library_; }
    bool isPlugin() const override { return plugin; }
    bool isPlaying() const override { return playing; }
    double playbackPosition() const override { return 0; }
    std::string presetName() const override { return "Default"; }
    const QelBeatShared* beatShared() const override { return nullptr; }
    float value(uint32_t address) const override { return address == 4 ? 0.0f : 0.0f; }
    // Just the two options that tick() acts on can be scripted; the others read as unset.
    float viewOption(uint32_t address) const override {
        if (address == 901) return history;
        if (address == 904) return frameRate;
        return -1;
    }
    void setValue(uint32_t, float, int32_t) override {}
    std::vector<std::string> trackLabels() const override { return labels; }
    std::string storageText() const override { return "1 GB free"; }
    std::optional<std::string> noteText() const override { return std::nullopt; }
    void perform(int32_t action, int index, float value, ControlRect rect, RecorderPresenter*) override {
        performed.push_back({action, index, value, rect});
    }
    std::optional<Menu> contextMenu(const RecordedTakeRef& take, int index, RecorderPresenter*, ControlRect) override {
        Menu m;
        // The title joins name and index, as in "Mine #1", so one comparison shows that both
        // reached the host.
        m.title = take->meta.name + " #" + std::to_string(index);
        return m;
    }
    std::optional<std::vector<fs::path>> dragItems(const RecordedTakeRef& take) override {
        return std::vector<fs::path>{take->folder()};
    }

    // Null by default, so ticks skip the engine. The host does not own it: a test that sets it
    // must also clear it and destroy the engine.
    KRRecorder* engine = nullptr;
    bool playing = false;
    bool plugin = false;
    float history = -1, frameRate = 0;
    std::vector<std::string> labels;
    std::vector<Performed> performed;

private:
    std::shared_ptr<TakeLibrary> library_;
};

// Runs the scene against a real library and a view on a fake platform. Library and scene post to
// the same drainable main queue, so a test decides when background results arrive by calling
// drain(). The fixture owns the host, because the scene holds it only weakly.
class Scene : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the library and the scene that were given its
    // queue.
    platform::ScopedDrainableMainQueue main;
    ostrel::testing::TempDir dir{"ostrel-scene"};
    platform::ManualHostClock clock{10'000'000'000ull};
    qeltest::FakePlatform platform{clock};
    std::unique_ptr<QelNanoFrameLoop> view;
    std::shared_ptr<TakeLibrary> library =
        TakeLibrary::create(dir / "Recordings", std::nullopt, "org.ostrel.test.library", &main.queue());
    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>(library);
    std::shared_ptr<RecorderPanelScene> scene = std::make_shared<RecorderPanelScene>(&main.queue());
    ostrel::testing::NvgRecorder rec;
    QelNanoUI ui;

    void SetUp() override {
        // Installed before the view is built, so the view starts out on the manual clock.
        clock.install();
        rec.loadTestFont();
        view = std::make_unique<QelNanoFrameLoop>(platform);
        scene->setHost(host);
        view->setScene(scene);
    }
    void TearDown() override {
        // The view was given the scene too, so both references are dropped before the remaining
        // library work is waited for and drained.
        scene.reset();
        view.reset();
        library->waitForQueue();
        main.drain();
    }

    void reload() {
        library->reload();
        // A reload passes through the library's queue and the main queue, so the two are worked in
        // turn. The limit of 50 rounds keeps a reload that does not settle from hanging the test.
        for (int i = 0; i < 50 && (library->reloading() || main.drain()); ++i) library->waitForQueue();
        main.drain();
    }
    // A frame of a view 900 x 520 points whose safe area starts at (10, 24).
    QelNanoFrame frame() const {
        QelNanoFrame f = ostrel::testing::frameOf(920, 544);
        // The offset is not zero and differs in x and y, so a forgotten or swapped panel origin
        // shows up in the expected coordinates.
        f.safe = {10, 24, 900, 520};
        return f;
    }
    void draw() {
        // Cleared first, so the recorded texts belong to this one frame.
        rec.clear();
        ostrel::testing::drawFrame(rec.context(), *scene, ui, frame());
    }
    // Press and release need a frame each, because the panel sees the pointer only while drawing.
    // The point is in the view's coordinates, with the panel's origin included.
    void tap(double x, double y) {
        ui.mx = x;
        ui.my = y;
        ui.down = ui.pressed = true;
        draw();
        ui.down = false;
        ui.released = true;
        draw();
    }
    // The cast relies on the scene having created a recorder panel behind the KMPanel handle. It
    // opens up layout values that tests need to aim at controls.
    ostrel::app::panels::recorder::RecorderPanel& panelState() {
        return *static_cast<ostrel::app::panels::recorder::RecorderPanel*>(
            ostrel::app::panels::PanelFrame::from(scene->panel()));
    }
};

TEST_F(Scene, TheHistoryOptionSetsTheWaveColumns) {
    struct Case {
        float history;
        int columns;
    };
    // Covers unset (-1, as index 2), rounding (2.4 to 2) and clamping (7 to 3). At 50 columns a
    // second, index 0 is 2 s or 100 columns and index 3 is 20 s or 1000.
    for (const Case c : {Case{-1, 500}, Case{0, 100}, Case{1, 250}, Case{2.4f, 500}, Case{3, 1000}, Case{7, 1000}}) {
        host->history = c.history;
        scene->tick(*view);
        EXPECT_EQ(scene->waveColumns(), c.columns) << c.history;
    }
    // A change asks for a frame; an unchanged option does not.
    host->history = 3;
    draw();
    draw();  // the first frame's dock is planned from no cards: it asks for a second
    EXPECT_FALSE(scene->tick(*view)) << "nothing changed since the frame";
    // Goes from 1000 columns to 100; the change alone has to make the tick ask for a frame.
    host->history = 0;
    EXPECT_TRUE(scene->tick(*view));
}

TEST_F(Scene, TheFrameRateOptionPicks60Or120) {
    // 0.49 and 0.5 sit on either side of the threshold. Comparing floats exactly is fine, as 60
    // and 120 are represented exactly.
    for (const auto& [option, rate] : {std::pair{0.0f, 120.0f}, {0.49f, 120.0f}, {0.5f, 60.0f}, {1.0f, 60.0f}}) {
        host->frameRate = option;
        scene->tick(*view);
        EXPECT_EQ(view->preferredFrameRate(), rate) << option;
    }
}

TEST_F(Scene, ActionsArePerformedAfterTheDrawWithTheirRectangleInTheView) {
    draw();
    auto& s = panelState();
    const float P = s.pointFactor;
    // The ARM button, placed as the panel places it; the view's points are the panel's + (10, 24).
    const float cx = s.statusRect.right() - 28, cy = s.statusRect.y + 30;
    // The button's left edge is cx - 116, so 39 further lies inside it. Panel units are scaled by
    // P first and the origin is added last, in the same order as the rectangle expected below.
    tap(10 + (cx - 116 + 39) * P, 24 + cy * P);
    ASSERT_EQ(host->performed.size(), 1u);
    EXPECT_EQ(host->performed[0].action, 1);
    EXPECT_NEAR(host->performed[0].rect.x, 10 + (cx - 116) * P, 1e-3);
    EXPECT_NEAR(host->performed[0].rect.y, 24 + (cy - 17) * P, 1.0);
    EXPECT_NEAR(host->performed[0].rect.height, 34 * P, 1e-3);

    // Without a view the panel still draws, and its actions go nowhere.
    view.reset();
    tap(10 + (cx - 116 + 39) * P, 24 + cy * P);
    EXPECT_EQ(host->performed.size(), 1u);
}

TEST_F(Scene, OnlyTheLatestSelectionsOverviewIsShown) {
    // One track here against two in the other take, so the number of overview lanes tells whose
    // result was kept.
    const test::TrackFixture loud{1, -6.0, -20.0, std::vector<int8_t>(1200, 100), 1000};
    const test::TrackFixture quiet{1, -6.0, -20.0, std::vector<int8_t>(1200, 10), 1000};
    test::writeTake(dir / "Recordings", "A", 1, {loud});
    test::writeTake(dir / "Recordings", "B", 2, {quiet, quiet});
    reload();
    ASSERT_EQ(library->takes().size(), 2u);  // B (newer) first

    library->setSelected(1);  // A
    // This tick queues A's overview; its result cannot reach the scene before the main queue is
    // drained.
    EXPECT_TRUE(scene->tick(*view));
    library->setSelected(0);  // B, before A's overview is back
    scene->tick(*view);
    // The order matters: the loader must finish both jobs before draining can deliver their
    // results. A's arrives first and is dropped because B is selected by then.
    scene->waitForLoader();
    main.drain();
    EXPECT_EQ(scene->selectedTake()->meta.name, "B");
    ASSERT_EQ(scene->overviewLanes(), 2) << "B's two tracks, not A's one";
    // Two floats for each of the 600 overview columns.
    EXPECT_EQ(scene->overviewLane(0).size(), 1200u);

    // An empty selection clears the overview within the tick itself, so there is no loader to wait
    // for.
    library->setSelected(-1);
    scene->tick(*view);
    EXPECT_EQ(scene->overviewLanes(), 0);
    EXPECT_FALSE(scene->selectedTake());
}

TEST_F(Scene, PluginTakesCarryTheBadgeAndPointsFindTakes) {
    test::writeTake(dir / "Recordings", "Mine", 1);
    const fs::path plug = test::writeTake(dir / "Recordings", "Theirs", 2);
    {
        // The source is written to disk through a separately opened take, so the reload below has
        // to read it back.
        TakeMeta meta = RecordedTake::open(plug)->meta;
        meta.source = "Plug-in (Track 3)";
        auto t = RecordedTake::open(plug);
        t->meta = meta;
        ASSERT_FALSE(t->save());
    }
    reload();
    KMRecorderPanelShowTab(scene->panel(), 1);
    draw();
    draw();
    // Counts badges in the last frame alone, since each draw clears the recorder.
    auto badges = [&] {
        int n = 0;
        for (const auto& t : rec.texts())
            if (t == "PLUG-IN") ++n;
        return n;
    };
    EXPECT_GT(badges(), 0);
    host->plugin = true;  // inside the plug-in every take is the plug-in's
    draw();
    EXPECT_EQ(badges(), 0);
    host->plugin = false;
    // Changed in memory without saving or reloading: the draw reads each take's source afresh, so
    // the badge goes with the next frame.
    for (const auto& t : library->takes()) t->meta.source = "Corvalet";
    draw();
    EXPECT_EQ(badges(), 0) << "only a source beginning with Plug-in has the badge";

    // A row's centre finds its take, in the view's points (past the panel's origin).
    auto& s = panelState();
    ASSERT_FALSE(s.rowHits.empty());
    const auto& row = s.rowHits[0];
    // Row rectangles are in panel units, so the centre is scaled by pointFactor before the origin
    // (10, 24) is added.
    const QelPoint inRow{10 + (row.rect.x + row.rect.w / 2) * s.pointFactor,
                         24 + (row.rect.y + row.rect.h / 2) * s.pointFactor};
    const auto found = scene->take(inRow);
    ASSERT_TRUE(found);
    // The row's own index is compared, since the first hit rectangle need not belong to the first
    // take.
    EXPECT_EQ(found->second, row.index);
    EXPECT_EQ(scene->contextMenu(inRow, {})->title, found->first->meta.name + " #" + std::to_string(row.index));
    EXPECT_EQ(scene->dragItems(inRow), (std::vector<fs::path>{found->first->folder()}));
    // Empty space: no take, no menu, nothing to drag.
    EXPECT_FALSE(scene->take({5, 5}));
    // Minus the origin (10, 24), this point is (-5, -19), outside the panel.
    EXPECT_FALSE(scene->contextMenu({5, 5}, {}));
    EXPECT_TRUE(scene->dragItems({5, 5}).empty());
}

TEST_F(Scene, LanesFollowTheEnginesTrackCountNotTheLabels) {
    // A real engine, because the lane count has to come from its status and not from a scripted
    // value.
    KRRecorder* engine = KRRecorderCreate();
    const KRTrackSpec tracks[] = {{0, 1, "One"}, {1, 1, "Two"}};
    ASSERT_EQ(KRRecorderConfigure(engine, 48000, 2, tracks, 2, (dir / "Recordings").c_str(), "test"), 0);
    host->engine = engine;
    // One label more than the engine has tracks, so the smaller number has to win: min(3, 2, 32)
    // is 2.
    host->labels = {"One", "Two", "Three"};
    // The tick reads the engine's status; without it the draw would still see a track count of 0
    // and show no lanes.
    scene->tick(*view);
    draw();
    const auto texts = rec.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Two"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Three"), texts.end()) << "only the engine's two lanes";
    // Detached before it is destroyed, so the host is not left with a dangling engine pointer.
    host->engine = nullptr;
    KRRecorderDestroy(engine);
}

}  // namespace
}  // namespace ostrel::recorder
