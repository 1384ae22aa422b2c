// The take menu and its alerts against a real player on the JACK test server: Play or Pause by
// what plays, and the player stopped only when it holds the take being renamed or deleted.
#include <gtest/gtest.h>

#include "JackFixtures.h"
#include "ModelWorld.h"

namespace ostrel::recorder {
namespace {

using namespace testing;
using audio::testing::uniqueName;

class TakeMenuPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::testing::jackServerReachable()) GTEST_SKIP() << "no test JACK server";
        // Thirty seconds: still playing at every check, however slowly a loaded machine runs them
        // (two seconds had ended before a rename and a delete were through).
        const std::vector<float> tone(48000 * 30, 0.25f);
        for (int i = 0; i < 2; ++i) {
            ASSERT_FALSE(recordTake((w.dir / "Recordings").string(), {tone}, {{0, 1, "In"}}).empty());
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // distinct take names
        }
        RecorderModel::Environment e = w.environment();
        e.player = TakePlayer::Options{uniqueName("menu-player"), true, false};
        w.model = std::make_unique<RecorderModel>(std::move(e));
        w.model->setScene(w.scene);
        w.model->setPanelView(w.presenter);
        w.drain();
        ASSERT_EQ(w.model->library().takes().size(), 2u);
        a = w.model->library().takes()[0];
        b = w.model->library().takes()[1];
    }
    const MenuEntry& first(const RecordedTakeRef& t, int index) {
        menu = w.model->contextMenu(t, index);
        return menu.entries[0];
    }

    ModelWorld w;
    RecordedTakeRef a, b;
    Menu menu;
};

TEST_F(TakeMenuPlayer, PlayOrPauseFollowsWhatPlays) {
    RecorderModel& m = *w.model;
    first(a, 0).action();
    ASSERT_TRUE(m.isPlaying(a)) << (w.presenter->errors.empty() ? "" : w.presenter->errors[0].second);
    EXPECT_EQ(first(a, 0).title, "Pause");
    EXPECT_EQ(first(a, 0).symbol, "pause.fill");
    EXPECT_EQ(first(b, 1).title, "Play") << "another take than the one playing";
    first(a, 0).action();  // pause
    EXPECT_FALSE(m.isPlaying(a));
    EXPECT_EQ(m.player().take(), a) << "paused, still held";
    EXPECT_EQ(first(a, 0).title, "Play");
    EXPECT_EQ(first(a, 0).symbol, "play.fill");
    first(b, 1).action();
    EXPECT_EQ(m.library().selected(), 1);
    EXPECT_TRUE(m.isPlaying(b));
    m.player().stop();
}

TEST_F(TakeMenuPlayer, RenameAndDeleteStopThePlayerOnlyForTheTakeItHolds) {
    RecorderModel& m = *w.model;
    m.togglePlay(a);
    ASSERT_TRUE(m.isPlaying(a));

    m.askRename(b);
    w.presenter->press("Rename", "Other name");
    w.drain();
    EXPECT_TRUE(m.isPlaying(a)) << "renaming another take leaves playback alone";

    m.confirmDelete({b});
    w.presenter->press("Delete");
    w.drain();
    EXPECT_TRUE(m.isPlaying(a)) << "deleting another take leaves playback alone";
    ASSERT_EQ(m.library().takes().size(), 1u);

    m.togglePlay(a);  // paused: the player still holds it
    ASSERT_EQ(m.player().take(), a);
    m.askRename(a);
    w.presenter->press("Rename", "Renamed");
    w.drain();
    EXPECT_FALSE(m.player().take()) << "its files get new names: stopped first";
    EXPECT_TRUE(w.presenter->errors.empty());

    const RecordedTakeRef renamed = m.library().takes().at(0);
    EXPECT_EQ(renamed->meta.name, "Renamed");
    m.togglePlay(renamed);
    ASSERT_TRUE(m.isPlaying(renamed));
    m.confirmDelete({renamed});
    w.presenter->press("Delete");
    w.drain();
    EXPECT_FALSE(m.player().take()) << "stopped before its folder goes";
    EXPECT_TRUE(m.library().takes().empty());
}

}  // namespace
}  // namespace ostrel::recorder
