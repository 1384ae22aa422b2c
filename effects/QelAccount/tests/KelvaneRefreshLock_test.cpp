// The refresh lock: its attempts and waits on a test clock over a stand-in store (what a held,
// stale, garbage or refused lock does, when the attempts run out, cancelling), and the lock file
// itself (add-if-absent, its modes and folder, breaking and releasing against each other).
#include "KelvaneRefreshLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "MainQueue.h"
#include "MainTimers.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace ostrel::account {
namespace {

namespace fs = std::filesystem;
using Outcome = KelvaneRefreshLock::Outcome;
using Seen = KelvaneLockStore::Seen;

// Seconds from the start of 1970 to the start of 2001. The lock's text counts from 1970, while the
// test clock and the file times count from 2001, so this is added or subtracted wherever the two
// meet.
constexpr double kUnixAt2001 = 978307200;
constexpr double kStart = 700000000;  // the test clock's start, seconds since 2001

// One lock in memory; its holder's release removes it only while it is still that holder's.
class FakeLockStore final : public KelvaneLockStore {
public:
    explicit FakeLockStore(std::function<double()> now) : now_(std::move(now)) {}

    // The generation is the number the lock had when this holder took it. The holder keeps a plain
    // pointer to the store, so the store must outlive it.
    struct FakeHeld final : Held {
        FakeHeld(FakeLockStore* s, int g) : store(s), generation(g) {}
        ~FakeHeld() override {
            // Both tests matter. The lock may already be gone, or it may have been broken and
            // taken by another, and then its generation is higher and it must stay.
            if (store->lock && store->generation == generation) store->lock.reset();
        }
        FakeLockStore* store;
        int generation;
    };

    AddResult add(const std::string& text) override {
        // Counted before the outcome is known, so refused and failed attempts are in the total
        // that the tests compare.
        ++adds;
        if (refuse) return {AddStatus::refused, nullptr, "refused by the test"};
        if (lock) return {AddStatus::exists, nullptr, {}};
        // The file time is taken from the test clock, which lets the age of a lock with unreadable
        // text be judged without real waiting.
        lock = Seen{text, now_()};
        return {AddStatus::added, std::make_unique<FakeHeld>(this, ++generation), {}};
    }
    Inspection breakIfStale(const std::function<bool(const Seen&)>& stale) override {
        // The lock can vanish between a failed add and this call. That is reported apart from
        // "kept", without asking the predicate.
        if (!lock) return Inspection::unreadable;
        if (!stale(*lock)) return Inspection::kept;
        lock.reset();
        ++broken;
        return Inspection::broken;
    }
    // Someone else's lock.
    void put(Seen seen) {
        lock = std::move(seen);
        // Raising the generation disowns an earlier holder, so its late release cannot remove the
        // lock planted here.
        ++generation;
    }

    std::optional<Seen> lock;
    bool refuse = false;
    int adds = 0, broken = 0, generation = 0;

private:
    std::function<double()> now_;
};

class KelvaneRefreshLockTable : public ::testing::Test {
protected:
    double now() const { return kStart + timers.now(); }
    // The lock's text for a time `ago` seconds before the start.
    static std::string textAgo(double ago) {
        // A negative value gives a time in the future, which the rows for a clock set back use.
        return KelvaneRefreshLock::timeText(kStart + kUnixAt2001 - ago);
    }

    struct Result {
        std::optional<Outcome> outcome;
        double at = -1;  // test-clock seconds
        std::unique_ptr<KelvaneLockStore::Held> held;
    };
    // The callback writes into the caller's result by reference, so the result must live until the
    // acquisition ends or can no longer run.
    std::shared_ptr<KelvaneRefreshLock::Acquisition> acquire(Result& r) {
        return lock.acquire([this, &r](Outcome o, std::unique_ptr<KelvaneLockStore::Held> held) {
            r.outcome = o;
            r.at = timers.now();
            r.held = std::move(held);
        });
    }

    // The order of these members matters. The lock points at the store and the timers and is
    // declared last, so it is destroyed first.
    platform::ScopedDrainableMainQueue main;
    platform::ManualMainTimers timers;
    FakeLockStore store{[this] { return now(); }};
    KelvaneRefreshLock lock{{&store, &timers, [this] { return now(); }, {}, "org.ostrel.account"}};
};

TEST_F(KelvaneRefreshLockTable, EachKindOfLockEndsAsItShould) {
    struct Case {
        const char* name;
        std::optional<Seen> present;  // the lock found at the start
        bool refuse = false;
        Outcome outcome;
        // The limit is 150 attempts with a wait of 0.2 s after each, the last included. The last
        // attempt is made at 29.8 s and the failure is reported at 30.0 s.
        double at;  // when it ends, test-clock seconds
        // Breaking a stale lock costs one extra add within the same attempt: the first add finds
        // the lock, the break removes it and a second add takes it. A lock that is stale at the
        // start therefore gives 2.
        int adds;
        int broken = 0;
    };
    // A lock is stale once its time is more than 60 s from now, in either direction. The lock aged
    // 40.1 s is 59.9 s old at 19.8 s and kept, then 60.1 s old at 20.0 s and broken: 101 attempts
    // and the extra add make 102. Text that is not a finite number hands the judgement to the
    // file's own time, so an empty but fresh lock is still respected.
    const Case cases[] = {
        {"free", std::nullopt, false, Outcome::acquired, 0, 1},
        {"taken now", Seen{textAgo(0), kStart}, false, Outcome::timedOut, 30.0, 150},
        {"exactly 60.000 s old: held, then stale by the next attempt", Seen{textAgo(60), kStart},
         false, Outcome::acquired, 0.2, 3, 1},
        {"60.001 s old: broken at once", Seen{textAgo(60.001), kStart}, false, Outcome::acquired, 0,
         2, 1},
        {"40.1 s old: stale after 20 s of waiting", Seen{textAgo(40.1), kStart}, false,
         Outcome::acquired, 20.0, 102, 1},
        {"not a number, its file 60.000 s old", Seen{"garbage", kStart - 60}, false,
         Outcome::acquired, 0.2, 3, 1},
        {"not a number, its file 60.001 s old", Seen{"garbage", kStart - 60.001}, false,
         Outcome::acquired, 0, 2, 1},
        {"empty (its holder died before writing), a fresh file", Seen{"", kStart}, false,
         Outcome::timedOut, 30.0, 150},
        {"a time 60 s ahead: held", Seen{textAgo(-60), kStart}, false, Outcome::timedOut, 30.0,
         150},
        {"a time 61 s ahead (a clock set back): broken", Seen{textAgo(-61), kStart}, false,
         Outcome::acquired, 0, 2, 1},
        {"not finite", Seen{"inf", kStart - 61}, false, Outcome::acquired, 0, 2, 1},
        {"refused", std::nullopt, true, Outcome::unavailable, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock and store for each case.
        platform::ManualMainTimers caseTimers;
        // The store and the lock must read the same clock, or a lock just added would seem old or
        // in the future.
        FakeLockStore caseStore{[&] { return kStart + caseTimers.now(); }};
        KelvaneRefreshLock caseLock{
            {&caseStore, &caseTimers, [&] { return kStart + caseTimers.now(); }, {}, "test"}};
        if (c.present) caseStore.put(*c.present);
        caseStore.refuse = c.refuse;
        Result r;
        // The handle that is returned is dropped here, and the attempts must go on without it.
        caseLock.acquire([&](Outcome o, std::unique_ptr<KelvaneLockStore::Held> held) {
            r.outcome = o;
            r.at = caseTimers.now();
            r.held = std::move(held);
        });
        // In 10 ms steps, so an early or late end shows.
        for (int i = 0; i < 3100 && !r.outcome; ++i) caseTimers.advance(0.01);
        // The loop covers 31 s, a little more than the 30 s limit. An acquisition that never ends
        // leaves the outcome unset and fails here instead of looping for ever.
        ASSERT_EQ(r.outcome, c.outcome);
        EXPECT_NEAR(r.at, c.at, 1e-6);
        EXPECT_EQ(caseStore.adds, c.adds);
        EXPECT_EQ(caseStore.broken, c.broken);
        // Only a successful acquisition hands over a holder; with the other outcomes there is
        // nothing to release.
        EXPECT_EQ(r.held != nullptr, c.outcome == Outcome::acquired);
        if (c.outcome == Outcome::acquired) {
            ASSERT_TRUE(caseStore.lock);
            // The text is the time it was taken, in seconds since 1970.
            const auto taken = KelvaneRefreshLock::parseTime(caseStore.lock->text);
            ASSERT_TRUE(taken);
            // For the lock taken after 20 s this is 700000000 + 20 + 978307200 = 1678307220, so
            // the text carries the time of the successful attempt and not that of the first.
            EXPECT_NEAR(*taken, kStart + c.at + kUnixAt2001, 1e-3);
            r.held.reset();
            EXPECT_FALSE(caseStore.lock) << "released";
        }
        // No wait may be left scheduled once the outcome has been reported.
        EXPECT_EQ(caseTimers.pending(), 0u);
    }
}

TEST_F(KelvaneRefreshLockTable, TheTextIsTheShortestDecimalOfTheTimeWithItsFraction) {
    EXPECT_EQ(KelvaneRefreshLock::timeText(1766770670.25), "1766770670.25");
    // A whole number still gets ".0", so the text always shows a fraction. For 0.1 the fewest
    // digits that read back to the same value are used, not the long binary expansion.
    EXPECT_EQ(KelvaneRefreshLock::timeText(1766770670), "1766770670.0");
    EXPECT_EQ(KelvaneRefreshLock::timeText(0.1), "0.1");
    EXPECT_EQ(KelvaneRefreshLock::parseTime("1766770670.25"), 1766770670.25);
    EXPECT_EQ(KelvaneRefreshLock::parseTime("1.5e9"), 1.5e9);
    // The whole text must be one finite decimal number. Spaces, trailing letters, hexadecimal and
    // a decimal comma are refused, while an exponent is accepted above.
    for (const char* bad : {"", " 1", "1 ", "12abc", "nan", "inf", "0x10", "1,5", "\xff"})
        EXPECT_EQ(KelvaneRefreshLock::parseTime(bad), std::nullopt) << bad;
}

TEST_F(KelvaneRefreshLockTable, ACancelledAcquisitionSkipsItsWaitsAndStillEnds) {
    store.put(Seen{textAgo(0), kStart});
    Result r;
    auto acquisition = acquire(r);
    // The first attempt is made inside acquire, and the waits ending at 0.2, 0.4, 0.6, 0.8 and 1.0
    // s add five more, which makes six.
    timers.advance(1.05);  // five waits
    EXPECT_FALSE(r.outcome);
    EXPECT_EQ(store.adds, 6);
    // Cancelling does not abandon the acquisition; it only removes the waiting. The remaining 144
    // attempts run when the queue is drained, and as the lock is then just 1.05 s old, they all
    // find it held.
    acquisition->cancel();
    EXPECT_FALSE(r.outcome) << "on the main queue, not inside cancel()";
    main.drain();
    ASSERT_EQ(r.outcome, Outcome::timedOut);
    EXPECT_EQ(store.adds, 150);
    EXPECT_NEAR(r.at, 1.05, 1e-9) << "no more waiting";
    // The wait that was pending at the cancel still has its timer. When it fires it must not start
    // another attempt or report a second time.
    timers.advance(1.0);  // the cancelled wait's timer finds nothing to do
    EXPECT_EQ(store.adds, 150);

    // Cancelled while its holder lets go: the next attempt takes it at once.
    store.put(Seen{textAgo(0), kStart});
    Result second;
    auto again = acquire(second);
    // The first attempt has already failed by now, so only the attempt brought forward by the
    // cancel can find the lock free.
    store.lock.reset();
    again->cancel();
    main.drain();
    EXPECT_EQ(second.outcome, Outcome::acquired);
}

TEST_F(KelvaneRefreshLockTable, AnAcquisitionOfALockThatIsGoneNeverEnds) {
    store.put(Seen{textAgo(0), kStart});
    bool ended = false;
    {
        KelvaneRefreshLock shortLived{{&store, &timers, [this] { return now(); }, {}, "test"}};
        // This makes one attempt, finds the lock held and leaves a wait on timers that outlive the
        // lock object.
        shortLived.acquire([&](Outcome, std::unique_ptr<KelvaneLockStore::Held>) { ended = true; });
    }
    // With the lock free, a single further attempt would succeed and set the flag. Advancing 31 s
    // also passes the time limit, so a late timeout would show too.
    store.lock.reset();
    timers.advance(31);
    main.drain();
    EXPECT_FALSE(ended);
    EXPECT_EQ(store.adds, 1);
}

// ---- The lock file

class KelvaneLockFile : public ::testing::Test {
protected:
    // Reads the lock without changing it: the predicate notes what it is shown and answers "not
    // stale", so the file stays. If the predicate is not asked, the result is a default value.
    static Seen seenBy(KelvaneFileLockStore& s) {
        Seen seen;
        s.breakIfStale([&](const Seen& v) {
            seen = v;
            return false;
        });
        return seen;
    }

    ostrel::testing::TempDir dir{"ostrel-refresh-lock"};
    // Neither "run" nor the folder inside it exists yet, so the first add has to create both.
    fs::path folder = dir / "run" / "KelvaneAccount";
    KelvaneFileLockStore store{folder};
};

TEST_F(KelvaneLockFile, ItIsMadeOnlyWhenAbsentPrivateAndGoesWithItsHolder) {
    auto first = store.add("1766770670.25");
    ASSERT_EQ(first.status, KelvaneLockStore::AddStatus::added) << first.problem;
    EXPECT_EQ(store.add("other").status, KelvaneLockStore::AddStatus::exists);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The folder is open to its owner alone, and the file below is readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Seen seen = seenBy(store);
    EXPECT_EQ(seen.text, "1766770670.25");
    const double unixNow = double(::time(nullptr));
    // The file time has been shifted to count from 2001, so the present time is shifted the same
    // way. The 5 s allow for a slow run and whole-second rounding.
    EXPECT_NEAR(seen.modified_s, unixNow - kUnixAt2001, 5);
    first.held.reset();
    EXPECT_FALSE(fs::exists(store.path()));
    // The holder in this temporary result goes at the end of the statement, so this lock is
    // released again at once.
    EXPECT_EQ(store.add("again").status, KelvaneLockStore::AddStatus::added);
}

TEST_F(KelvaneLockFile, AFolderThatCannotBeMadeRefusesTheLock) {
    { std::ofstream(dir / "file") << "x"; }
    // The path runs through a regular file, so the folder cannot be created by anyone, not even by
    // root. The failure must come back as a refusal with a reason, not as an exception.
    KelvaneFileLockStore blocked(dir / "file" / "KelvaneAccount");
    const auto r = blocked.add("1");
    EXPECT_EQ(r.status, KelvaneLockStore::AddStatus::refused);
    EXPECT_FALSE(r.problem.empty());
}

TEST_F(KelvaneLockFile, AHolderWhoseLockWasBrokenLeavesItsSuccessorsLock) {
    auto slow = store.add("1.0");  // taken long ago
    ASSERT_EQ(slow.status, KelvaneLockStore::AddStatus::added);
    // Breaking removes the file while the first holder still exists, as happens when a slow
    // refresh outlasts the stale limit.
    EXPECT_EQ(store.breakIfStale([](const Seen&) { return true; }),
              KelvaneLockStore::Inspection::broken);
    auto next = store.add("2.0");
    ASSERT_EQ(next.status, KelvaneLockStore::AddStatus::added);
    // The release must recognise that the file now at this path is not the one it made. Removing
    // by name alone would delete the second holder's lock and let a third in beside it.
    slow.held.reset();  // the slow holder finishes at last
    ASSERT_TRUE(fs::exists(store.path()));
    EXPECT_EQ(seenBy(store).text, "2.0");
    next.held.reset();
    EXPECT_FALSE(fs::exists(store.path()));
}

TEST_F(KelvaneLockFile, ALockBeingJudgedElsewhereIsKeptAndAGoneOneIsUnreadable) {
    auto held = store.add("1.0");
    ASSERT_EQ(held.status, KelvaneLockStore::AddStatus::added);
    // Another waiter (another open of the file) holds the flock while it judges the lock.
    const int other = ::open(store.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    bool asked = false;
    // The predicate would both record the call and vote to break. The lock must be reported as
    // kept without the question being put, since another waiter is already deciding.
    EXPECT_EQ(store.breakIfStale([&](const Seen&) { return asked = true; }),
              KelvaneLockStore::Inspection::kept);
    EXPECT_FALSE(asked);
    ::close(other);
    EXPECT_TRUE(fs::exists(store.path()));

    held.held.reset();
    // Even a predicate that always says stale cannot break a lock that is no longer there.
    EXPECT_EQ(store.breakIfStale([](const Seen&) { return true; }),
              KelvaneLockStore::Inspection::unreadable);
}

// Whatever else is at the lock's name is no lock and jams nobody: it is set aside at once (never
// followed), and the lock is taken.
TEST_F(KelvaneLockFile, AnEntryAtItsNameThatIsNotAFileIsSetAsideNotFollowed) {
    // The entries are planted before the first add, so the folder has to be made here, with the
    // private mode that the store demands.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path target = dir / "elsewhere";
    struct Case {
        const char* name;
        std::function<void(const fs::path& at)> plant;
        bool leftAside;  // a folder with something in it stays, under another name
    };
    // Rows with links fail if the store opens through them. The FIFO matters because a plain open
    // for reading waits for a writer and would hang the refresh.
    const Case cases[] = {
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(target, at); }, false},
        {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(dir / "nothing", at); },
         false},
        {"a link to a folder",
         [&](const fs::path& at) { fs::create_directory_symlink(dir.path(), at); }, false},
        {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }, false},
        {"a folder with a file",
         [](const fs::path& at) {
             fs::create_directory(at);
             std::ofstream(at / "inside") << "x";
         },
         true},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases) {
        { std::ofstream(target) << "1.0"; }
        // The target holds "1.0", a time long past, and is written anew for each row. Following
        // the link would read it as a stale lock and call the predicate, which must not happen.
        c.plant(store.path());
        bool asked = false;
        EXPECT_EQ(store.breakIfStale([&](const Seen&) { return asked = true; }),
                  KelvaneLockStore::Inspection::broken)
            << c.name;
        EXPECT_FALSE(asked) << c.name;
        auto taken = store.add("2.0");
        ASSERT_EQ(taken.status, KelvaneLockStore::AddStatus::added)
            << c.name << ": " << taken.problem;
        // The status is read without following links, so a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store.path()))) << c.name;
        // Creating a file through the dangling link would bring its missing target into being.
        EXPECT_FALSE(fs::exists(dir / "nothing")) << c.name;
        std::ifstream in(target);
        // The old content shows that "2.0" went into a new file and not through the link.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1.0") << c.name;
        taken.held.reset();
        size_t aside = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            aside += 1;
            // After the release only a folder that could not be removed may remain, under its new
            // name and with its content intact. It is deleted here so that the count for the next
            // row starts at zero.
            EXPECT_TRUE(fs::exists(e.path() / "inside")) << c.name << ": " << e.path();
            fs::remove_all(e.path());
        }
        EXPECT_EQ(aside, c.leftAside ? 1u : 0u) << c.name;
    }
}

// The lock's folder is checked as the single running copy checks its socket's: a link, another
// user's folder, or one others may write into holds no lock (the refresh goes on without one).
TEST_F(KelvaneLockFile, OnlyAFolderOfThisUsersThatNobodyElseWritesIntoHoldsIt) {
    const fs::path real = dir / "real";
    struct Case {
        const char* name;
        std::function<void(const fs::path& at)> make;
        bool usable;
    };
    // Others may read the folder, so 0755 is accepted, but a write bit for the group or for
    // everyone rules it out, because whoever can write there can replace the lock. The modes are
    // set explicitly since the umask would otherwise change them. A link is refused even though
    // the folder behind it would pass.
    const Case cases[] = {
        {"made here", [](const fs::path&) {}, true},
        {"the user's, 0755",
         [](const fs::path& at) { fs::create_directory(at), fs::permissions(at, fs::perms(0755)); },
         true},
        {"a link to a private folder",
         [&](const fs::path& at) {
             fs::create_directory(real), fs::permissions(real, fs::perms::owner_all);
             fs::create_directory_symlink(real, at);
         },
         false},
        {"open to all, 0777",
         [](const fs::path& at) { fs::create_directory(at), fs::permissions(at, fs::perms::all); },
         false},
        {"group may write, 0770",
         [](const fs::path& at) { fs::create_directory(at), fs::permissions(at, fs::perms(0770)); },
         false},
        {"another user's",
         [](const fs::path& at) {
             fs::create_directory(at), fs::permissions(at, fs::perms::owner_all);
             ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 4242, ::getegid()), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "another user's" && ::geteuid() != 0)
            continue;  // only root gives folders away
        // Each row gets its own parent folder, and the last part is left to the row, so "made
        // here" has the store create it.
        const fs::path at = dir / "run" / c.name / "KelvaneAccount";
        fs::create_directories(at.parent_path());
        c.make(at);
        KelvaneFileLockStore there(at);
        auto r = there.add("1.0");
        if (c.usable) {
            EXPECT_EQ(r.status, KelvaneLockStore::AddStatus::added) << c.name << ": " << r.problem;
        } else {
            EXPECT_EQ(r.status, KelvaneLockStore::AddStatus::refused) << c.name;
            // The reason has to name the folder, or the refusal could not be traced to it.
            EXPECT_NE(r.problem.find(at.string()), std::string::npos)
                << c.name << ": " << r.problem;
            // For the linked folder this path leads into the private folder behind it, so it also
            // shows that nothing was written there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(at / "refresh-lock"))) << c.name;
        }
        fs::remove_all(real);
    }
}

TEST_F(KelvaneLockFile, WhileOneWaiterJudgesALockNoOtherCanBreakOrReplaceIt) {
    auto stale = store.add("1.0");
    ASSERT_EQ(stale.status, KelvaneLockStore::AddStatus::added);
    KelvaneFileLockStore otherWaiter(folder);
    KelvaneLockStore::Inspection theirs{};
    KelvaneLockStore::AddStatus theirAdd{};
    // The second waiter acts inside the first one's predicate, at the moment when the lock is
    // judged but not yet removed. Its break must yield, and its add must still see the file, so
    // the two cannot both clear the lock and take it.
    const auto mine = store.breakIfStale([&](const Seen&) {
        theirs = otherWaiter.breakIfStale([](const Seen&) { return true; });
        theirAdd = otherWaiter.add("2.0").status;
        return true;
    });
    EXPECT_EQ(theirs, KelvaneLockStore::Inspection::kept);
    EXPECT_EQ(theirAdd, KelvaneLockStore::AddStatus::exists);
    EXPECT_EQ(mine, KelvaneLockStore::Inspection::broken);
    EXPECT_FALSE(fs::exists(store.path()));
    // The stale holder's release, when it comes at last, finds nothing of its own to remove.
    auto next = otherWaiter.add("3.0");
    ASSERT_EQ(next.status, KelvaneLockStore::AddStatus::added);
    stale.held.reset();
    // Still reading "3.0" proves that the late release left the new lock in place.
    EXPECT_EQ(seenBy(store).text, "3.0");
}

TEST_F(KelvaneLockFile, ItsFolderIsTheRuntimeFoldersElseTheDataFolders) {
    {
        ostrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1234");
        EXPECT_EQ(KelvaneFileLockStore::defaultFolder(fs::path("/data")),
                  fs::path("/run/user/1234/KelvaneAccount"));
    }
    // An empty or relative runtime folder counts as none, since a relative path would depend on
    // the working directory and two processes could end up with different locks.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        ostrel::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(KelvaneFileLockStore::defaultFolder(fs::path("/data")),
                  fs::path("/data/KelvaneAccount"));
        // With no data folder either, there is no place for the lock, and the answer is nullopt
        // instead of a guessed path.
        EXPECT_EQ(KelvaneFileLockStore::defaultFolder(std::nullopt), std::nullopt);
    }
}

}  // namespace
}  // namespace ostrel::account
