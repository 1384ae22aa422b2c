/*
 * Drives a take library over real folders in a temporary directory and checks its list, selection,
 * checked names, revision and the files left on disk. Reloads and recoveries run in two halves:
 * work on the library's queue, which waitForQueue waits for, then a part on the main queue, which
 * runs when the test drains it. Tests stop between the halves to change the disk or to see that
 * nothing has moved yet. Deletes and renames are checked straight after the call, with no
 * draining.
 */
#include "TakeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "LogCapture.h"
#include "TakeFixtures.h"
#include "TempDir.h"

namespace ostrel::recorder::test {
namespace {

constexpr double kBase = 1741381495.0;

// Gives each test its own temporary folders, a main queue drained by hand and a count of onChange
// calls. SetUp only forms the paths: the recordings folder appears when a library is created or a
// take is written, the plugin folder when a test writes into it.
class TakeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        recordings = dir.path() / "Documents" / "Recordings";
        plugin = dir.path() / "group" / "Recordings";
    }

    std::shared_ptr<TakeLibrary> make(bool withPlugin = false) {
        auto lib = TakeLibrary::create(recordings, withPlugin ? std::optional(plugin) : std::nullopt,
                                       "org.ostrel.test.library", &main.queue());
        lib->onChange = [this] { ++changes; };
        return lib;
    }

    // Runs a reload to its end: the queue's work, then the main thread's part (and any reload
    // that asks for another).
    void settle(TakeLibrary& lib) {
        // The queue is waited for first because its work posts the main thread's part. A reload
        // requested meanwhile starts during the drain, hence the loop. The limit of 10 rounds
        // keeps a library that never stops reloading from hanging the test.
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

    // Takes "T1" … "Tn", T1 the oldest.
    void writeTakes(int n) {
        for (int i = 1; i <= n; ++i) writeTake(recordings, "T" + std::to_string(i), kBase + i);
    }

    ostrel::testing::TempDir dir;
    // A fixture member, so it outlives the libraries made in a test body, which were given a
    // pointer to its queue.
    ostrel::platform::ScopedDrainableMainQueue main;
    fs::path recordings, plugin;
    int changes = 0;
};

TEST_F(TakeLibraryTest, CreateMakesTheFolderAndLoadsNothing) {
    auto lib = make();
    EXPECT_TRUE(fs::is_directory(recordings));
    EXPECT_EQ(lib->revision(), 0);
    EXPECT_EQ(lib->selected(), -1);
    EXPECT_TRUE(lib->takes().empty());
    // Creation posts nothing, so a list appears only after an explicit reload.
    EXPECT_EQ(main.queue().pending(), 0u);
}

TEST_F(TakeLibraryTest, ReloadListsFinishedTakesNewestFirstOnTheMainThreadOnly) {
    writeTakes(3);
    fs::create_directories(recordings / "Unfinished Take 9");           // no sidecar
    fs::create_directories(recordings / ".hidden");                     // hidden
    writeTake(recordings / ".hidden", "..", kBase);                     // never looked into
    writeBytes(recordings / "notes.txt", "x");                          // not a folder
    // If followed, the link would list T1 a second time, since its target holds a valid sidecar.
    fs::create_directory_symlink(recordings / "T1", recordings / "Link");  // a link is no take
    auto lib = make();
    lib->reload();
    lib->waitForQueue();
    EXPECT_TRUE(lib->takes().empty());  // nothing changes before the main thread runs
    EXPECT_EQ(lib->revision(), 0);
    main.drain();
    EXPECT_EQ(names(*lib), (std::vector<std::string>{"T3", "T2", "T1"}));
    EXPECT_EQ(lib->revision(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(lib->reloading());
}

TEST_F(TakeLibraryTest, EqualCreationTimesKeepTheListingOrder) {
    for (const char* n : {"b", "c", "a", "e", "d"}) writeTake(recordings, n, kBase);
    writeTake(recordings, "newest", kBase + 1);
    // Directory order is unspecified, so the expected order is read from the disk instead of
    // assumed. Takes with equal times must keep it, while "newest" moves to the front by its later
    // time.
    std::vector<std::string> listing = {"newest"};
    for (const auto& e : fs::directory_iterator(recordings))
        if (e.path().filename() != "newest" && e.path().filename().string()[0] != '.')
            listing.push_back(e.path().filename().string());
    auto lib = make();
    lib->reload();
    settle(*lib);
    EXPECT_EQ(names(*lib), listing);
}

TEST_F(TakeLibraryTest, RequestsDuringAReloadCollapseIntoOneMoreThatKeepsTheSelection) {
    writeTakes(3);
    auto lib = make();
    lib->reload(recordings / "T2");
    EXPECT_TRUE(lib->reloading());
    lib->reload(recordings / "T1");  // its folder is dropped
    lib->reload();
    lib->waitForQueue();
    // Written after waitForQueue, when the first listing is already complete, so its absence from
    // the first result is certain.
    writeTake(recordings, "T4", kBase + 4);  // only the second reload can see it
    main.drainQueued();                       // first result; the second reload starts
    EXPECT_EQ(lib->revision(), 1);
    EXPECT_EQ(names(*lib), (std::vector<std::string>{"T3", "T2", "T1"}));
    // The list is T3 T2 T1, so the folder given to the first reload puts the selection at index 1.
    // Had the later request for T1 counted, it would be 2.
    EXPECT_EQ(lib->selected(), 1);
    EXPECT_TRUE(lib->reloading());
    lib->waitForQueue();
    main.drain();
    EXPECT_FALSE(lib->reloading());
    EXPECT_EQ(lib->revision(), 2);
    EXPECT_EQ(names(*lib), (std::vector<std::string>{"T4", "T3", "T2", "T1"}));
    EXPECT_EQ(lib->selectedTake()->folderName(), "T2");  // followed by name, now index 2
    EXPECT_EQ(lib->selected(), 2);
    lib->waitForQueue();
    EXPECT_EQ(main.drain(), 0u);  // exactly one extra reload
}

// A selected take that is gone leaves its index behind, clamped to the new list: index 5 of six
// becomes 2 when T6 T5 T4 remain. An empty list gives -1 and a null selected take.
TEST_F(TakeLibraryTest, SelectionAfterTakesVanishBehindOurBack) {
    writeTakes(6);
    auto lib = make();
    lib->reload(recordings / "T1");  // the oldest: index 5
    settle(*lib);
    ASSERT_EQ(lib->selected(), 5);
    for (const char* n : {"T1", "T2", "T3"}) fs::remove_all(recordings / n);
    lib->reload();
    settle(*lib);
    EXPECT_EQ(lib->takes().size(), 3u);
    EXPECT_EQ(lib->selected(), 2);  // kept index, clamped

    for (const char* n : {"T4", "T5", "T6"}) fs::remove_all(recordings / n);
    lib->reload();
    settle(*lib);
    EXPECT_EQ(lib->selected(), -1);
    EXPECT_EQ(lib->selectedTake(), nullptr);
}

TEST_F(TakeLibraryTest, UnchangedFoldersKeepTheirObjects) {
    writeTakes(2);
    auto lib = make();
    lib->reload();
    settle(*lib);
    // Holding both references keeps the old objects alive, so a take read again later cannot
    // happen to get the same address and pass for the old one.
    auto t1 = lib->takes()[1], t2 = lib->takes()[0];
    t2->meta.starred = true;  // in memory only: a reread would lose it
    fs::remove(recordings / "T1" / ".take.json");  // no longer finished
    lib->reload();
    settle(*lib);
    ASSERT_EQ(lib->takes().size(), 1u);
    EXPECT_EQ(lib->takes()[0], t2);
    EXPECT_TRUE(lib->takes()[0]->meta.starred);
    writeTake(recordings, "T1", kBase + 1);
    lib->reload();
    settle(*lib);
    ASSERT_EQ(lib->takes().size(), 2u);
    // Dropping out of the list for one reload ends the reuse: the folder has the same name and
    // time as before but gets a new object.
    EXPECT_NE(lib->takes()[1], t1);  // read again
}

TEST_F(TakeLibraryTest, CheckedTakesThatDisappearAreForgotten) {
    writeTakes(3);
    auto lib = make();
    lib->reload();
    settle(*lib);
    lib->toggleChecked(*lib->takes()[0]);
    lib->toggleChecked(*lib->takes()[2]);
    EXPECT_EQ(lib->checked(), (std::set<std::string>{"T1", "T3"}));
    EXPECT_EQ(lib->checkedTakes().size(), 2u);
    // Checked takes come in list order, newest first, although the set of names sorts T1 before
    // T3.
    EXPECT_EQ(lib->checkedTakes()[0]->folderName(), "T3");
    lib->toggleChecked(*lib->takes()[2]);
    EXPECT_EQ(lib->checked(), (std::set<std::string>{"T3"}));
    const int64_t before = lib->revision();
    fs::remove_all(recordings / "T3");
    lib->reload();
    settle(*lib);
    EXPECT_TRUE(lib->checked().empty());
    // Losing the take and its check mark counts as one change.
    EXPECT_EQ(lib->revision(), before + 1);
}

TEST_F(TakeLibraryTest, DeleteKeepsTheSelectedTakeOrClamps) {
    // Indices refer to T5 T4 T3 T2 T1. In the first case T4 is selected and T4 and T3 go, leaving
    // T5 T2 T1, so index 1 now means T2. In the second T5 and T1 go and the selection follows T3
    // from 2 to 1. In the third T2 and T1 go, and index 4 is clamped to 2, which is T3.
    const struct {
        const char* what;
        int selected;
        std::vector<int> doomed;  // indices
        int after;
        const char* selectedName;  // nullptr for none
    } cases[] = {
        {"selected and the one after it", 1, {1, 2}, 1, "T2"},
        {"others around the selected", 2, {0, 4}, 1, "T3"},
        {"the last ones, selected among them", 4, {3, 4}, 2, "T3"},
        {"all", 0, {0, 1, 2, 3, 4}, -1, nullptr},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so each case starts from exactly five takes and a
        // new library.
        fs::remove_all(recordings);
        writeTakes(5);  // list: T5 T4 T3 T2 T1
        auto lib = make();
        lib->reload();
        settle(*lib);
        lib->setSelected(c.selected);
        std::vector<RecordedTakeRef> doomed;
        for (int i : c.doomed) {
            // These references keep the takes alive after the library drops them, so their folders
            // can still be checked below.
            doomed.push_back(lib->takes()[size_t(i)]);
            lib->toggleChecked(*doomed.back());
        }
        const int64_t before = lib->revision();
        lib->remove(doomed);
        // The whole batch raises the revision once, not once for each take.
        EXPECT_EQ(lib->revision(), before + 1) << c.what;
        EXPECT_EQ(lib->selected(), c.after) << c.what;
        if (c.selectedName) {
            EXPECT_EQ(lib->selectedTake()->folderName(), c.selectedName) << c.what;
        }
        EXPECT_TRUE(lib->checked().empty()) << c.what;
        EXPECT_EQ(lib->takes().size(), 5 - c.doomed.size()) << c.what;
        for (const auto& t : doomed) EXPECT_FALSE(fs::exists(t->folder())) << c.what;
    }
}

TEST_F(TakeLibraryTest, DeleteRemovesALinkInsideATakeButNotWhatItPointsTo) {
    writeTakes(1);
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    writeBytes(outside / "keep.wav", "audio");
    // A recursive delete that followed the link would erase keep.wav.
    fs::create_directory_symlink(outside, recordings / "T1" / "link");
    auto lib = make();
    lib->reload();
    settle(*lib);
    lib->remove(lib->takes());
    EXPECT_FALSE(fs::exists(recordings / "T1"));
    EXPECT_EQ(readText(outside / "keep.wav"), "audio");
}

// The library's folder ends in a slash while the reload names its take by a path without one.
// Selecting and deleting must still match the two spellings.
TEST_F(TakeLibraryTest, AFolderGivenWithATrailingSlashWorksTheSame) {
    writeTakes(2);
    auto lib = TakeLibrary::create(recordings.string() + "/", std::nullopt, "org.ostrel.test.library", &main.queue());
    lib->reload(recordings / "T1");
    settle(*lib);
    ASSERT_EQ(lib->takes().size(), 2u);
    EXPECT_EQ(lib->selected(), 1);
    lib->remove({lib->takes()[0]});
    EXPECT_FALSE(fs::exists(recordings / "T2"));
    EXPECT_EQ(lib->selectedTake()->folderName(), "T1");
}

// "X" and "X (2)" are taken, so the plugin's X arrives as "X (3)". Sorting uses the creation times
// in the sidecars, which puts it second, behind Y.
TEST_F(TakeLibraryTest, ReloadMovesFinishedPluginTakesInWithAFreeName) {
    writeTake(recordings, "X", kBase + 1);
    writeTake(recordings, "X (2)", kBase + 2);
    writeTake(plugin, "X", kBase + 3);
    writeTake(plugin, "Y", kBase + 4);
    fs::create_directories(plugin / "Recording Take 7");  // unfinished: stays
    auto lib = make(/*withPlugin=*/true);
    // Names the take where it lies before the move; the selection has to find it at its new place.
    lib->reload(plugin / "Y");
    settle(*lib);
    EXPECT_EQ(names(*lib), (std::vector<std::string>{"Y", "X (3)", "X (2)", "X"}));
    EXPECT_EQ(lib->selected(), 0);
    EXPECT_TRUE(fs::is_directory(plugin / "Recording Take 7"));
    EXPECT_FALSE(fs::exists(plugin / "X"));
    EXPECT_FALSE(fs::exists(recordings / "Recording Take 7"));
    // The moved folder keeps its sidecar's name: only the folder has the suffix.
    EXPECT_EQ(lib->takes()[1]->meta.name, "X");
    EXPECT_EQ(lib->takes()[1]->folder(), recordings / "X (3)");
}

TEST_F(TakeLibraryTest, ARefusedTakeIsReportedOnceAndNotListed) {
    writeTakes(1);
    auto bad = writeTake(recordings, "Bad", kBase + 5);
    std::string text = readText(bad / ".take.json");
    // The 9 characters replaced are Bad.wav with its two quotes. The new name points outside the
    // take folder, which is what gets the take refused.
    text.replace(text.find("\"Bad.wav\""), 9, "\"../x\"");
    writeBytes(bad / ".take.json", text);
    // Captures from before the first reload, because the report comes once and the two later
    // reloads stay silent.
    ostrel::log::LogCapture log;
    auto lib = make();
    for (int i = 0; i < 3; ++i) {
        lib->reload();
        settle(*lib);
    }
    EXPECT_EQ(names(*lib), (std::vector<std::string>{"T1"}));
    int reports = 0;
    for (const auto& line : log.lines())
        if (line.message.find("Take \"Bad\" refused") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(log.contains("file \"../x\" is not a name inside the take folder"));
    EXPECT_TRUE(fs::exists(bad));  // refused, not deleted
}

TEST_F(TakeLibraryTest, RenameThroughTheLibrarySortsAndKeepsTheSelection) {
    writeTakes(3);
    writeTake(recordings, "Taken", kBase);
    auto lib = make();
    lib->reload();
    settle(*lib);
    lib->setSelected(0);
    const int64_t before = lib->revision();
    // A false result means success, a true one carries an error. The spaces are trimmed, and as
    // "Taken" exists the folder becomes "Taken (2)". The creation time stays, so the take keeps
    // index 1.
    ASSERT_FALSE(lib->rename(lib->takes()[1], " Taken "));
    EXPECT_EQ(lib->takes()[1]->folderName(), "Taken (2)");
    EXPECT_EQ(lib->selected(), 0);
    EXPECT_EQ(lib->revision(), before + 1);
    // With the folder gone the rename fails, and a failed rename must leave the revision alone.
    fs::remove_all(lib->takes()[2]->folder());
    EXPECT_TRUE(lib->rename(lib->takes()[2], "Gone"));  // the error comes back
    EXPECT_EQ(lib->revision(), before + 1);
}

// The queue's listing must not read a take's folder while the main thread renames it (the
// ThreadSanitizer build reports the race).
TEST_F(TakeLibraryTest, RenameWhileAReloadListsLeavesOneConsistentList) {
    writeTakes(20);
    auto lib = make();
    lib->reload();
    settle(*lib);
    const RecordedTakeRef take = lib->takes()[5];  // T15: newest first
    ASSERT_EQ(take->folderName(), "T15");
    // Nothing waits between this call and the rename, so the listing may meet either folder name.
    lib->reload();
    ASSERT_FALSE(lib->rename(take, "Renamed"));
    settle(*lib);
    // A second reload starts wholly after the rename, so the list checked below comes from a
    // settled disk: one "Renamed", no "T15", still 20 takes.
    lib->reload();
    settle(*lib);
    const auto listed = names(*lib);
    EXPECT_EQ(listed.size(), 20u);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Renamed"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "T15"), 0);
}

// The completion is where a caller would reload, so staying silent spares a pointless one.
TEST_F(TakeLibraryTest, RecoveryWithNothingToRecoverNeverCallsItsCompletion) {
    writeTakes(2);
    auto lib = make();
    bool called = false;
    lib->recoverUnfinished("Corvalet (recovered)", [&] { called = true; });
    lib->waitForQueue();
    main.drain();
    EXPECT_FALSE(called);
}

TEST_F(TakeLibraryTest, RecoveryRepairsUnfinishedTakesAndLeavesTheReloadToTheCaller) {
    writeTakes(1);
    writeUnfinishedTake(recordings, "2025-03-07 21.04.55 Take 2", 1.0);
    writeUnfinishedTake(recordings, "2025-03-07 21.05.55 Take 3", 0.1);  // too short: removed
    auto lib = make();
    int called = 0;
    lib->recoverUnfinished("Corvalet (recovered)", [&] { ++called; });
    lib->waitForQueue();
    EXPECT_EQ(called, 0);  // the main thread has not run yet
    main.drain();
    EXPECT_EQ(called, 1);
    // Recovery changes the disk but not the list: the repaired take shows up only after the reload
    // below.
    EXPECT_EQ(lib->revision(), 0);
    auto meta = readTakeMeta((recordings / "2025-03-07 21.04.55 Take 2").string());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->source, "Corvalet (recovered)");
    EXPECT_FALSE(fs::exists(recordings / "2025-03-07 21.05.55 Take 3"));
    lib->reload();
    settle(*lib);
    EXPECT_EQ(lib->takes().size(), 2u);
}

// Each living library marks its presence on the folder, and recovery goes ahead only for one that
// is there alone. Otherwise it could treat a recording still being written by another copy as a
// crash.
TEST_F(TakeLibraryTest, RecoveryIsSkippedWhileAnotherLibraryHasTheFolder) {
    writeUnfinishedTake(recordings, "2025-03-07 21.04.55 Take 2", 1.0);
    auto lib = make();
    ostrel::log::LogCapture log;
    {
        auto other = make();  // a second copy over the same folder (its own lock file handle)
        bool called = false;
        lib->recoverUnfinished("Corvalet (recovered)", [&] { called = true; });
        lib->waitForQueue();
        main.drain();
        // A skipped recovery does call its completion, unlike one that finds nothing to recover.
        EXPECT_TRUE(called);
        EXPECT_FALSE(fs::exists(recordings / "2025-03-07 21.04.55 Take 2" / ".take.json"));
        EXPECT_TRUE(log.contains("Recovery skipped: another copy of the application is using"));
    }
    // The other library went with its scope, so this attempt succeeds. An empty completion is
    // allowed, and the sidecar is written on the queue, so no drain is needed.
    lib->recoverUnfinished("Corvalet (recovered)", {});
    lib->waitForQueue();
    EXPECT_TRUE(fs::exists(recordings / "2025-03-07 21.04.55 Take 2" / ".take.json"));
    // Our own presence came back: a newcomer cannot recover under us.
    auto late = make();
    writeUnfinishedTake(recordings, "2025-03-07 21.06.55 Take 4", 1.0);
    late->recoverUnfinished("x", {});
    late->waitForQueue();
    EXPECT_FALSE(fs::exists(recordings / "2025-03-07 21.06.55 Take 4" / ".take.json"));
}

TEST_F(TakeLibraryTest, ChangesWaitForTheFolderLockOfAnotherCopy) {
    writeTake(plugin, "P", kBase);
    fs::create_directories(recordings);
    std::atomic<bool> moved{false};
    std::thread mover;
    {
        FolderChangeLock held(recordings);
        // Checked before the thread starts: a fatal failure returns from the test, and destroying
        // a thread not yet joined would end the process.
        ASSERT_TRUE(held.locked());
        mover = std::thread([&] {
            TakeLibrary::moveTakes(plugin, recordings);
            moved = true;
        });
        // Gives a move that ignored the lock time to finish and be caught by the two checks below.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(moved.load());
        EXPECT_TRUE(fs::exists(plugin / "P"));
    }
    // Joined after the block has released the lock. Joining inside it would wait forever, as the
    // mover needs that lock.
    mover.join();
    EXPECT_TRUE(moved.load());
    EXPECT_TRUE(fs::exists(recordings / "P" / ".take.json"));
}

// A plain POSIX rename replaces an empty directory at the destination, which would take the folder
// of a recording just being started. The move must fail with EEXIST and leave both sides as they
// were; a free name returns 0.
TEST_F(TakeLibraryTest, MovesNeverReplaceAnEmptyFolderMadeAtTheDestination) {
    writeTake(recordings, "A", kBase);
    fs::create_directories(recordings / "B");  // what the engine's mkdir leaves at first
    EXPECT_EQ(moveEntryNoReplace(recordings / "A", recordings / "B"), EEXIST);
    EXPECT_TRUE(fs::exists(recordings / "A" / ".take.json"));
    EXPECT_TRUE(fs::is_empty(recordings / "B"));
    EXPECT_EQ(moveEntryNoReplace(recordings / "A", recordings / "C"), 0);
    EXPECT_TRUE(fs::exists(recordings / "C" / ".take.json"));
}

TEST_F(TakeLibraryTest, ALibraryGoneBeforeItsReloadEndsNotifiesNobody) {
    writeTakes(2);
    auto lib = make();
    lib->reload();
    lib.reset();  // the queue finishes its work as the library goes
    // The main thread's part was still posted and runs, but finds its library gone, so it must not
    // call onChange.
    EXPECT_EQ(main.drain(), 1u);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace ostrel::recorder::test
