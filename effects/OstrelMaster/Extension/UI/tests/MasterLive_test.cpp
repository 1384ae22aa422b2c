// ostrel-host run OstrelMasterExtension as a person uses it: the master chain live on the test
// JACK server with a 1 kHz tone at its input, its window on a private X server. A screenshot shows
// the panel with its meters lit; on the dock's OUTPUT page a click on "A | B" turns to B (the card
// shows it), "TO TARGET" raises B's level, which the captured output follows, and a second click
// on "A | B" brings A's level back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EffectLiveRun.h"
#include "MasterPanel.h"
#include "MasterPanelScene.h"
#include "NvgRecorder.h"
#include "SceneFrame.h"

namespace {

using namespace ostrel::audio::testing;
using namespace ostrel::effects::testing;
using ostrel::testing::RgbaImage;

constexpr int kWidth = 720, kHeight = 420;  // the controller's preferred size

// Where the live view shows the dock's OUTPUT tab and its cards: the same scene over the same
// unit class drawn offscreen at the window's size.
struct Geometry {
    std::pair<int, int> outputTab{-1, -1}, ab{-1, -1}, match{-1, -1};
    ostrel::app::panels::ui::Rect abRect;  // the card's value box, where "A" or "B" shows
    ostrel::app::panels::ui::Rect row;     // the value boxes of the page's cards
    Geometry() {
        auto unit = std::make_shared<ostrel::effects::MasterAudioUnit>();
        auto scene = std::make_shared<ostrel::effects::MasterPanelScene>();
        scene->bind(unit);
        ostrel::testing::NvgRecorder rec;
        rec.loadTestFont();
        QelNanoUI ui{};
        const QelNanoFrame frame = ostrel::testing::frameOf(kWidth, kHeight);
        auto* panel = ostrel::app::panels::PanelFrame::from(scene->panel());
        for (int i = 0; i < 3; ++i) ostrel::testing::drawFrame(rec.context(), *scene, ui, frame);
        auto& dock = panel->dock;
        for (size_t i = 0; i < dock.tabNames.size() && i < dock.tabRects.size(); ++i)
            if (dock.tabNames[i] == "OUTPUT") {
                const auto& r = dock.tabRects[i];
                outputTab = centre(r);
                dock.selectedTab = int32_t(i);
            }
        for (int i = 0; i < 90; ++i) {  // the page strip glides to the page
            ostrel::testing::drawFrame(rec.context(), *scene, ui, frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const auto& p : dock.placed) {
            if (p.page != dock.selectedTab) continue;
            if (p.id == "master.ab") {
                ab = centre(p.rect);
                abRect = {p.rect.x, p.rect.y, p.rect.w, p.rect.h * 0.45f};  // the value box
                row = {20, abRect.y, abRect.right() - 20, abRect.h};
            }
            if (p.id == "master.match") match = centre(p.rect);
        }
    }
    static std::pair<int, int> centre(const ostrel::app::panels::ui::Rect& r) {
        return {int(std::lround(r.x + r.w / 2)), int(std::lround(r.y + r.h / 2))};
    }
};

// Mean difference of two shots over a rectangle (0..255).
double difference(const RgbaImage& a, const RgbaImage& b, const ostrel::app::panels::ui::Rect& r) {
    double sum = 0;
    int n = 0;
    for (int y = int(r.y); y < int(r.y + r.h); ++y)
        for (int x = int(r.x); x < int(r.x + r.w); ++x) {
            const auto p = a.at(x, y), q = b.at(x, y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
            ++n;
        }
    return n ? sum / (3.0 * n) : 0;
}

TEST(MasterLive, TheChainRunsLiveAndABComparesFromThePanel) {
    OSTREL_REQUIRE_JACK();
    const Geometry g;
    ASSERT_GE(g.outputTab.first, 0) << "no OUTPUT tab";
    ASSERT_GE(g.ab.first, 0) << "no A | B card";
    ASSERT_GE(g.match.first, 0) << "no TO TARGET card";

    EffectLiveRun run("master-live", ToneOptions{1, 1000.0, -24.0});
    ASSERT_TRUE(run.tone.running());
    const size_t rate = run.rate;
    auto& capture = run.capture;
    run.start("OstrelMasterExtension", {});
    ASSERT_GT(run.host->pid(), 0);
    auto err = [&] { return run.err(); };
    ASSERT_TRUE(run.firstFrame()) << err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // meters and loudness rise

    auto levelDb = [&] {
        EXPECT_TRUE(run.captureAgain());
        return goertzelDb(capture.data[0], 1000, double(rate));
    };
    const std::string title = "Ostrel: OstrelMaster";
    auto click = [&](std::pair<int, int> at) { return dragInWindow(title, {at, at}); };
    // A click shows once the window changed in `where` and then held still for three shots
    // (a loaded machine may take a while to draw a frame; the dock's page strip glides).
    auto changed = [&](const RgbaImage& before,
                       const ostrel::app::panels::ui::Rect& where) -> std::optional<RgbaImage> {
        std::optional<RgbaImage> last;
        int still = 0;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::optional<RgbaImage> now = grabWindow(title);
            if (!now) return now;
            if (!last) {
                if (difference(before, *now, where) > 1.0) last = std::move(now);
                continue;
            }
            still = difference(*last, *now, g.row) < 0.2 ? still + 1 : 0;
            last = std::move(now);
            if (still >= 3) return last;
        }
        return std::nullopt;
    };
    // The output's level once it meets `done`, measured again until it does (10 s at most).
    auto levelWhen = [&](const std::function<bool(double)>& done) {
        double l = levelDb();
        for (int i = 0; i < 20 && !done(l); ++i) l = levelDb();
        return l;
    };

    std::optional<RgbaImage> shot = grabWindow(title);
    ASSERT_TRUE(shot) << "no window titled " << title;
    EXPECT_TRUE(shot->writePng("master_live_panel.png"));
    ASSERT_EQ(shot->width, kWidth);
    ASSERT_EQ(shot->height, kHeight);
    // The graphite panel: neutral and dark at the top left; the output meters lit orange.
    const auto corner = shot->at(3, 3);
    EXPECT_LT(corner.r, 60);
    EXPECT_LE(std::abs(int(corner.r) - int(corner.b)), 6);
    int orange = 0;
    for (int y = 100; y < 380; ++y)
        for (int x = kWidth - 140; x < kWidth; ++x) {
            const auto p = shot->at(x, y);
            if (p.r > 150 && p.g > 50 && p.g < 150 && p.b < 60) ++orange;
        }
    EXPECT_GT(orange, 200) << "lit meter pixels";

    const double levelA = levelDb();
    ASSERT_GT(levelA, -40);

    // The OUTPUT page, then "A | B": the card turns to B.
    ASSERT_TRUE(click(g.outputTab));
    const std::optional<RgbaImage> onA = changed(*shot, g.row);
    ASSERT_TRUE(onA) << "the dock never showed its OUTPUT page";
    ASSERT_TRUE(click(g.ab));
    const std::optional<RgbaImage> onB = changed(*onA, g.abRect);
    ASSERT_TRUE(onB) << "the A | B card did not change";
    EXPECT_TRUE(onB->writePng("master_live_b.png"));

    // B moves to the loudness target: louder. A comes back as it was.
    ASSERT_TRUE(click(g.match));
    const double levelB = levelWhen([&](double l) { return l > levelA + 3; });
    EXPECT_GT(levelB, levelA + 3) << "B after TO TARGET";
    ASSERT_TRUE(click(g.ab));
    const std::optional<RgbaImage> backOnA = changed(*onB, g.abRect);
    ASSERT_TRUE(backOnA) << "the A | B card did not change back";
    EXPECT_TRUE(backOnA->writePng("master_live_a.png"));
    EXPECT_LT(difference(*onA, *backOnA, g.abRect), 1.0) << "the card reads A again";
    const double levelA2 = levelWhen([&](double l) { return std::fabs(l - levelA) < 0.5; });
    EXPECT_NEAR(levelA2, levelA, 0.5) << "back on A";

    kill(run.host->pid(), SIGTERM);
    ASSERT_TRUE(run.host->exited(20)) << err();
    EXPECT_EQ(run.host->exitCode(), 0) << err();
}

}  // namespace
