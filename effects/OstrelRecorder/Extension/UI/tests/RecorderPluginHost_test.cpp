// The plug-in's panel host over a real recorder unit in a temporary home (the shared folder in
// its own data folder), on a drainable main queue: what it answers without a unit and with one,
// the unit handed over from another thread, the panel's actions, the take menu and dragging.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KRRecorder.h"
#include "RecorderPluginHost.h"
#include "RecorderUnitHarness.h"
#include "TakeFixtures.h"
#include "TakeLibrary.h"

namespace ostrel::recorder::test {
namespace {

// Records what the host asks to present.
struct FakePresenter final : RecorderPresenter {
    // Results are kept for the tests to inspect; shared and exported hold just the latest call,
    // while alerts and errors collect all of them.
    std::vector<fs::path> shared, exported;
    std::optional<ControlRect> shareRect;
    std::vector<Alert> alerts;
    std::vector<std::pair<std::string, std::string>> errors;
    void presentError(const std::string& title, const std::string& message) override {
        errors.emplace_back(title, message);
    }
    // Ignored, since the plug-in's host never asks for track names.
    void presentTrackNames(std::vector<TrackNameField>, std::function<void(std::vector<std::string>)>) override {}
    void presentAlert(Alert alert) override { alerts.push_back(std::move(alert)); }
    void presentShare(std::vector<fs::path> files, std::optional<ControlRect> rect) override {
        shared = std::move(files);
        shareRect = rect;
    }
    void presentExport(std::vector<fs::path> files) override { exported = std::move(files); }
};

// Counts frame requests.
struct CountingScene final : RecorderScene {
    // Tests compare this before and after a step or check that it grew; the exact number of frames
    // is not part of the contract.
    int frames = 0;
    void setNeedsFrame() override { ++frames; }
    void revealSelected() override {}
};

class RecorderPluginHostTest : public ::testing::Test {
protected:
    // Declared first, so it is in place before the queue, the scene and the units that the tests
    // make, and is destroyed after the other members.
    UnitHome home;
    // Work posted to this queue waits until a test drains it, which lets a test check the state
    // before and after.
    platform::ScopedDrainableMainQueue main;
    // The fixture owns the scene, because the host holds it only weakly.
    std::shared_ptr<CountingScene> scene = std::make_shared<CountingScene>();

    std::shared_ptr<RecorderPluginHost> makeHost() {
        auto host = std::make_shared<RecorderPluginHost>(&main.queue());
        host->setScene(scene);
        return host;
    }
    // Library work runs on its own queue and reports back through the main one, so both are
    // emptied in turn. One drain can start further work, hence the loop; ten rounds are the limit,
    // so a library that never comes to rest fails the checks that follow instead of hanging the
    // test.
    void settle(TakeLibrary& lib) {
        for (int i = 0; i < 10 && (lib.reloading() || main.queue().pending()); ++i) {
            lib.waitForQueue();
            main.drain();
        }
    }
    std::vector<std::string> names(const TakeLibrary& lib) {
        std::vector<std::string> out;
        for (const auto& t : lib.takes()) out.push_back(t->folderName());
        return out;
    }
};

// The scene may draw before a unit arrives, so each getter needs a usable answer and each action
// must be harmless.
TEST_F(RecorderPluginHostTest, WithoutAUnitItAnswersAnIdleRecorder) {
    auto host = makeHost();
    EXPECT_EQ(host->recorder(), nullptr);
    EXPECT_EQ(host->value(0), KRParamInfoAt(0)->defaultValue);  // the table's default
    EXPECT_EQ(host->value(999), 0.0f);                            // no such row
    // Without a unit the answer is -1 for each option.
    for (uint32_t option = 900; option <= 912; ++option) EXPECT_EQ(host->viewOption(option), -1.0f) << option;
    EXPECT_EQ(host->trackLabels(), std::vector<std::string>{"Track"});
    EXPECT_EQ(host->storageText(), "");
    EXPECT_EQ(host->presetName(), "");
    EXPECT_EQ(host->beatShared(), nullptr);
    EXPECT_FALSE(host->noteText());
    EXPECT_TRUE(host->isPlugin());
    host->setValue(0, -20, 1);  // nothing to set, nothing breaks
    host->perform(1, 0, 1, {}, nullptr);
    host->perform(2, 0, 1, {}, nullptr);
    // Selecting is ignored here, which is why the library below still reports -1, no selection.
    host->perform(3, 0, 0, {}, nullptr);
    EXPECT_EQ(host->library().selected(), -1);
    EXPECT_TRUE(host->library().takes().empty());
}

// Covers the path through the queue: the other thread only posts the unit, and the wiring happens
// when the queue is drained.
TEST_F(RecorderPluginHostTest, AUnitHandedOverOnAnotherThreadIsWiredOnTheMainQueue) {
    writeTake(home.recordings(), "Earlier", 1000);
    auto host = makeHost();
    int arrived = 0;
    host->onUnit = [&] { ++arrived; };
    (void)host->library();  // the scene asked before the unit came: the temporary folder's
    // Joined at once, so the hand-over has certainly been posted before the checks below, and any
    // delay left is the queue's.
    std::thread creator([&] { host->setAudioUnit(std::make_shared<RecorderAudioUnit>()); });
    creator.join();
    EXPECT_EQ(host->audioUnit(), nullptr);  // not before the main queue runs
    main.drain();
    ASSERT_NE(host->audioUnit(), nullptr);
    EXPECT_EQ(arrived, 1);
    // Wiring only starts the reload; the list of takes is complete after this.
    settle(host->library());
    // The library made earlier over the temporary folder has been replaced, so the reference must
    // be fetched anew from the host.
    EXPECT_EQ(host->library().directory(), home.recordings());
    EXPECT_FALSE(host->library().pluginDirectory());  // the plug-in never moves takes in
    EXPECT_TRUE(host->library().isPlugin());
    EXPECT_EQ(names(host->library()), std::vector<std::string>{"Earlier"});
    EXPECT_GT(scene->frames, 0);

    // A second unit is not taken.
    auto other = std::make_shared<RecorderAudioUnit>();
    host->setAudioUnit(other);
    EXPECT_NE(host->audioUnit(), other);
}

TEST_F(RecorderPluginHostTest, ParameterCallbacksFromAnyThreadOnlyScheduleFrames) {
    auto host = makeHost();
    auto unit = std::make_shared<RecorderAudioUnit>();
    host->setAudioUnit(unit);
    // Wiring requests frames of its own; draining first keeps them out of the baseline.
    main.drain();
    const int before = scene->frames;
    // Sets the value directly on the unit's tree, as automation would, without going through the
    // host.
    std::thread automation([&] { unit->parameterTree()->parameterWithAddress(0)->setValue(-30.0f); });
    automation.join();
    EXPECT_EQ(scene->frames, before);  // not on the automation's thread
    main.drain();
    EXPECT_GT(scene->frames, before);
}

// Three edits on address 0 and one arm action have to give exactly five events: touch, value and
// release, then touch and release on address 4.
TEST_F(RecorderPluginHostTest, EditsAreClampedGesturesAndArmIsOneTouchAndRelease) {
    auto host = makeHost();
    auto unit = std::make_shared<RecorderAudioUnit>();
    host->setAudioUnit(unit);
    main.drain();
    auto tree = unit->parameterTree();
    struct Event {
        au::AUParameterAddress address;
        float value;
        au::AUParameterAutomationEventType type;
    };
    std::vector<Event> events;
    // Watches from outside the host and sees each event with its type.
    const auto token = tree->tokenByAddingParameterAutomationObserver(
        [&](au::AUParameterAddress a, au::AUValue v, au::AUParameterAutomationEventType t, uint64_t) {
            events.push_back({a, v, t});
        });

    const auto threshold = tree->parameterWithAddress(0);
    // Phase 0, far above the range: arrives as a touch with the maximum.
    host->setValue(0, threshold->maxValue() + 100, 0);
    // Phase 1, far below the range: arrives as a plain value with the minimum.
    host->setValue(0, threshold->minValue() - 100, 1);
    // Phase 2 ends the gesture with a value inside the range, which is then what value() reads
    // back.
    host->setValue(0, -24, 2);
    host->setValue(99, 1, 1);  // no such parameter: nothing
    EXPECT_EQ(host->value(0), -24.0f);

    host->perform(1, 0, 5.0f, {}, nullptr);  // arm, past its range
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].value, threshold->maxValue());
    EXPECT_EQ(events[0].type, au::AUParameterAutomationEventTypeTouch);
    EXPECT_EQ(events[1].value, threshold->minValue());
    EXPECT_EQ(events[1].type, au::AUParameterAutomationEventTypeValue);
    EXPECT_EQ(events[2].type, au::AUParameterAutomationEventTypeRelease);
    EXPECT_EQ(events[3].address, 4u);
    EXPECT_EQ(events[3].value, tree->parameterWithAddress(4)->maxValue());
    EXPECT_EQ(events[3].type, au::AUParameterAutomationEventTypeTouch);
    EXPECT_EQ(events[4].address, 4u);
    EXPECT_EQ(events[4].type, au::AUParameterAutomationEventTypeRelease);
    // The observer writes to the local events vector, so it has to go before that vector does.
    tree->removeParameterObserver(token);

    // Play, seek, star, check, share, delete and the like do nothing in the plug-in.
    for (int32_t action : {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 40}) host->perform(action, 0, 1, {}, nullptr);
    // The threshold is the witness that none of the ignored actions changed it.
    EXPECT_EQ(host->value(0), -24.0f);
}

TEST_F(RecorderPluginHostTest, RecordStartsATakeAtOnceAndStopEndsIt) {
    auto host = makeHost();
    auto unit = std::make_shared<RecorderAudioUnit>();
    RecorderHost render(unit);
    // The render resources are made before the unit reaches the host, so the engine can take audio
    // as soon as the test starts a take.
    render.allocate();
    host->setAudioUnit(unit);
    main.drain();
    std::string finished;
    // Set after the wiring on purpose: it takes the place of the host's own callback, which wire()
    // would otherwise put over this one.
    unit->setTakeFinished([&](const std::string& folder) { finished = folder; });

    // Action 2 with a value of at least 0.5 starts a take at once, without waiting for the input
    // level.
    host->perform(2, 0, 1.0f, {}, nullptr);  // silent input, below any threshold
    KRStatus status{};
    // The engine's writer takes the command up while audio arrives.
    for (int i = 0; i < 200 && status.recordingCount == 0; ++i) {
        render.renderAll(4410);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        KRRecorderReadStatus(host->recorder(), &status);
    }
    EXPECT_EQ(status.recordingCount, 1);
    EXPECT_EQ(status.state, 2);
    // A value below 0.5 is the stop command.
    host->perform(2, 0, 0.0f, {}, nullptr);
    // Audio must go on flowing for the stop to be taken up, and the queue is drained each round so
    // that posted work can run. Two hundred rounds with a 10 ms pause limit the wait to a little
    // over two seconds.
    for (int i = 0; i < 200 && finished.empty(); ++i) {
        render.renderAll(441);
        main.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    KRRecorderReadStatus(host->recorder(), &status);
    EXPECT_EQ(status.recordingCount, 0);
    EXPECT_FALSE(finished.empty());
}

// Covers the reload that names a folder: the take just finished becomes the selected one, and the
// user can still choose another.
TEST_F(RecorderPluginHostTest, AFinishedTakeIsListedAndSelected) {
    writeTake(home.recordings(), "Old", 1000);
    auto host = makeHost();
    auto unit = std::make_shared<RecorderAudioUnit>();
    host->setAudioUnit(unit);
    main.drain();
    settle(host->library());
    // Written after the first load, so only a reload can bring it into the list.
    const fs::path fresh = writeTake(home.recordings(), "New", 2000);
    // What the unit's take-finished callback does, on the main thread.
    host->library().reload(fresh);
    settle(host->library());
    ASSERT_EQ(names(host->library()), (std::vector<std::string>{"New", "Old"}));
    EXPECT_EQ(host->library().selected(), 0);
    // Action 3 selects by list index; index 1 is "Old" in the order checked above.
    host->perform(3, 1, 0, {}, nullptr);
    EXPECT_EQ(host->library().selected(), 1);
}

// The application owns the upkeep of the takes; the plug-in's library reads the same folder but
// must leave its contents alone, except for deleting.
TEST_F(RecorderPluginHostTest, ThePluginsLibraryNeitherRecoversRenamesNorChecks) {
    const fs::path kept = writeTake(home.recordings(), "Kept", 1000);
    const fs::path unfinished = writeUnfinishedTake(home.recordings(), "Unfinished", 0.5);
    auto host = makeHost();
    host->setAudioUnit(std::make_shared<RecorderAudioUnit>());
    main.drain();
    TakeLibrary& library = host->library();
    settle(library);
    // The unfinished take has no .take.json yet and so is not listed.
    ASSERT_EQ(names(library), std::vector<std::string>{"Kept"});
    const RecordedTakeRef take = library.takes()[0];
    bool recovered = false;
    library.recoverUnfinished("Plug-in", [&] { recovered = true; });
    // Both queues are run before the check, so a recovery started by mistake would have had time
    // to call back.
    library.waitForQueue();
    main.drain();
    EXPECT_FALSE(recovered);
    EXPECT_FALSE(fs::exists(unfinished / ".take.json"));  // left for the application to recover
    // Renaming reports an error instead of silently doing nothing, and the folder keeps its name.
    EXPECT_EQ(library.rename(take, "Other"), std::make_error_code(std::errc::operation_not_supported));
    EXPECT_TRUE(fs::exists(kept));
    library.toggleChecked(*take);
    EXPECT_TRUE(library.checked().empty());
}

// Works at two levels: the library refuses a sidecar on disk that points outside, and audioFiles()
// checks again for names changed in memory.
TEST_F(RecorderPluginHostTest, TrackFilesOutsideTheTakeFolderAreNeverOfferedForSharingOrDragging) {
    // A sidecar on disk that points outside its folder is not a take at all.
    writeTake(home.recordings(), "Good", 1000, {TrackFixture{}, TrackFixture{}});
    const fs::path bad = writeTake(home.recordings(), "Bad", 2000);
    // The file really exists, so it is left out because of where it lies and not because it is
    // missing.
    writeBytes(home.recordings() / "secret.wav", "not yours");
    std::string text = readText(bad / ".take.json");
    // Nine characters are the seven of Bad.wav and its two quotes. If the sidecar were written
    // differently, find() would return npos and replace() would throw, so the test cannot pass
    // unnoticed with an unchanged file.
    text.replace(text.find("\"Bad.wav\""), 9, "\"../secret.wav\"");
    writeBytes(bad / ".take.json", text);

    auto host = makeHost();
    host->setAudioUnit(std::make_shared<RecorderAudioUnit>());
    main.drain();
    settle(host->library());
    ASSERT_EQ(names(host->library()), std::vector<std::string>{"Good"});
    const RecordedTakeRef good = host->library().takes()[0];

    // Two tracks: two files to share, export and drag, in track order.
    const std::vector<fs::path> both{good->folder() / "Good 1.wav", good->folder() / "Good 2.wav"};
    // The order counts as well: vectors compare element by element, first track first.
    EXPECT_EQ(host->dragItems(good), both);
    FakePresenter presenter;
    auto menu = host->contextMenu(good, 0, &presenter, {0, 0, 720, 420});
    ASSERT_TRUE(menu);
    menu->entries[0].action();
    EXPECT_EQ(presenter.shared, both);
    menu->entries[1].action();
    EXPECT_EQ(presenter.exported, both);

    // A take whose track names were changed after it was read (by whatever path): the names
    // that leave the folder are dropped, the others still offered.
    const std::vector<std::string> escapes{"../secret.wav", "../../etc/passwd", "/etc/passwd", "sub/../../secret.wav",
                                           ".", ""};
    for (const std::string& escape : escapes) {
        SCOPED_TRACE(escape);
        // Changed straight in the loaded take, past the library's check. For example,
        // sub/../../secret.wav normalises to a path one level above the folder, while "." and the
        // empty name stand for the folder itself.
        good->meta.tracks[0].file = escape;
        EXPECT_EQ(RecorderPluginHost::audioFiles(*good), std::vector<fs::path>{both[1]});
        EXPECT_EQ(host->dragItems(good), std::vector<fs::path>{both[1]});
        // Cleared so that the result of the previous round cannot satisfy the check.
        presenter.shared.clear();
        // The menu is built anew each round, because its entries keep the file list from the
        // moment it was made.
        host->contextMenu(good, 0, &presenter, {0, 0, 720, 420})->entries[0].action();
        EXPECT_EQ(presenter.shared, std::vector<fs::path>{both[1]});
    }
}

// The link's name lies inside the take's folder and passes the path check, so it is the file's
// type that must rule it out.
TEST_F(RecorderPluginHostTest, LinkedTrackFilesAreNeverSharedExportedOrDraggedAndAreNamed) {
    writeTake(home.recordings(), "Good", 1000, {TrackFixture{}, TrackFixture{}});
    writeBytes(home.recordings() / "secret.wav", "not yours");
    const fs::path linked = home.recordings() / "Good" / "Good 2.wav";
    fs::remove(linked);
    // The target is a readable file, so merely opening it would succeed.
    fs::create_symlink(home.recordings() / "secret.wav", linked);
    auto host = makeHost();
    host->setAudioUnit(std::make_shared<RecorderAudioUnit>());
    main.drain();
    settle(host->library());
    // A linked track does not remove the whole take from the list; the other track is still
    // offered.
    ASSERT_EQ(names(host->library()), std::vector<std::string>{"Good"});
    const RecordedTakeRef good = host->library().takes()[0];
    const std::vector<fs::path> kept{good->folder() / "Good 1.wav"};

    // Dragging leaves the link out without a message, so it adds nothing to the errors counted
    // below.
    EXPECT_EQ(host->dragItems(good), kept);
    FakePresenter presenter;
    auto menu = host->contextMenu(good, 0, &presenter, {0, 0, 720, 420});
    ASSERT_TRUE(menu);
    menu->entries[0].action();
    EXPECT_EQ(presenter.shared, kept);
    menu->entries[1].action();
    EXPECT_EQ(presenter.exported, kept);
    // One message for sharing and one for exporting, each given when its entry is chosen.
    ASSERT_EQ(presenter.errors.size(), 2u);
    EXPECT_EQ(presenter.errors[0].first, "Some Files Were Left Out");
    EXPECT_EQ(presenter.errors[0].second,
              "Only a take's own audio files are handed on. Left out, as links or special files:\n"
              "Good 2.wav in \u00ABGood\u00BB");
}

// Follows the delete entry all the way: menu, alert, then the alert's own button, with the folder
// untouched until that last step.
TEST_F(RecorderPluginHostTest, TheTakeMenuSharesExportsAndDeletesAfterAsking) {
    writeTake(home.recordings(), "Song", 1000);
    auto host = makeHost();
    host->setAudioUnit(std::make_shared<RecorderAudioUnit>());
    main.drain();
    settle(host->library());
    // This reference keeps the take object alive after the deletion, so its folder can still be
    // asked for at the end.
    const RecordedTakeRef take = host->library().takes().at(0);
    FakePresenter presenter;
    auto menu = host->contextMenu(take, 0, &presenter, {0, 0, 720, 420});
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title, take->meta.name);
    ASSERT_EQ(menu->entries.size(), 3u);
    EXPECT_EQ(menu->entries[0].title, "Share…");
    EXPECT_EQ(menu->entries[0].symbol, "square.and.arrow.up");
    EXPECT_EQ(menu->entries[1].title, "Export…");
    EXPECT_EQ(menu->entries[1].symbol, "folder");
    ASSERT_EQ(menu->entries[2].kind, MenuEntry::Kind::section);
    EXPECT_EQ(menu->entries[2].title, "");
    ASSERT_EQ(menu->entries[2].children.size(), 1u);
    // Refers into the menu, which therefore has to stay alive until the entry has run.
    const MenuEntry& remove = menu->entries[2].children[0];
    EXPECT_EQ(remove.title, "Delete…");
    EXPECT_EQ(remove.symbol, "trash");
    EXPECT_TRUE(remove.destructive);

    menu->entries[0].action();
    ASSERT_TRUE(presenter.shareRect);
    // The centre of the 720 by 420 view: 720 / 2 = 360 and 420 / 2 = 210.
    EXPECT_EQ(presenter.shareRect->x, 360);
    EXPECT_EQ(presenter.shareRect->y, 210);
    EXPECT_EQ(presenter.shareRect->width, 1);

    remove.action();
    ASSERT_EQ(presenter.alerts.size(), 1u);
    const Alert& alert = presenter.alerts[0];
    EXPECT_EQ(alert.title, "Delete «" + take->meta.name + "»?");
    EXPECT_EQ(alert.message, "The audio files are deleted.");
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].title, "Cancel");
    EXPECT_EQ(alert.actions[0].style, Alert::Action::Style::cancel);
    EXPECT_FALSE(alert.actions[0].handler);  // cancel only closes
    EXPECT_EQ(alert.actions[1].title, "Delete");
    EXPECT_EQ(alert.actions[1].style, Alert::Action::Style::destructive);
    // Choosing the entry only asks; the files are still there.
    EXPECT_TRUE(fs::exists(take->folder()));
    alert.actions[1].handler("");
    // The removal is library work, so its queues have to settle before the disk is checked.
    settle(host->library());
    EXPECT_FALSE(fs::exists(take->folder()));
    EXPECT_TRUE(host->library().takes().empty());
}

// A hand-driven clock and a counted query replace the real ones, so the interval is tested without
// waiting.
TEST_F(RecorderPluginHostTest, TheStorageLineIsAskedAtMostEveryThreeSeconds) {
    auto host = makeHost();
    double clock = 100;
    int queries = 0;
    std::optional<int64_t> answer = 12'300'000'000;
    host->now = [&] { return clock; };
    host->availableCapacity = [&](const fs::path&) {
        ++queries;
        return answer;
    };
    EXPECT_EQ(host->storageText(), "");  // no unit: never asked
    EXPECT_EQ(queries, 0);
    host->setAudioUnit(std::make_shared<RecorderAudioUnit>());
    main.drain();
    EXPECT_EQ(host->storageText(), RecordedTake::byteCountText(12'300'000'000) + " free");
    // The clock stands at 102.9, 2.9 s after the query at 100, so the stored text is used and the
    // count stays at 1.
    clock += 2.9;
    host->storageText();
    EXPECT_EQ(queries, 1);
    // Now at 103.1, which is 3.1 s after the query and past the interval, so the next call asks
    // again.
    clock += 0.2;
    answer = std::nullopt;  // a failed query keeps the text
    EXPECT_EQ(host->storageText(), RecordedTake::byteCountText(12'300'000'000) + " free");
    EXPECT_EQ(queries, 2);
}

}  // namespace
}  // namespace ostrel::recorder::test
