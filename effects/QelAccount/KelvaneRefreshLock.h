#pragma once
// The session refresh's lock, shared by every application of the suite: one lock file, created
// only when absent (O_CREAT|O_EXCL), holding the time it was taken. A process that finds it held
// waits (timers on the main queue) and tries again; a lock older than the stale limit belongs to
// a process that died holding it and is broken by the next waiter.
//
//     lock.acquire([](KelvaneRefreshLock::Outcome outcome, std::unique_ptr<KelvaneLockStore::Held>
//     held) {
//         ...  // the refresh; destroying `held` releases the lock
//     });
//
// Breaking and releasing are safe against each other: both take flock() on the lock file and
// remove it only while the name still leads to the file they judged, so a waiter never removes
// a lock another waiter has just taken, and a holder whose lock was broken as stale never
// removes its successor's.
//
// Threads: the main thread. The file calls block for a moment; the waits do not block.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Log.h"

struct stat;

namespace ostrel::platform {
class MainTimers;
}

namespace ostrel::account {

// Where the lock lives. KelvaneFileLockStore below, or a stand-in in tests.
class KelvaneLockStore {
public:
    virtual ~KelvaneLockStore() = default;

    // The lock this process took. Destroying it releases the lock, unless a waiter broke it as
    // stale meanwhile (the lock there now is someone else's and stays).
    class Held {
    public:
        virtual ~Held() = default;
    };

    enum class AddStatus {
        added,    // the lock was free and is now ours (`held`)
        exists,   // someone holds it
        refused,  // the lock cannot be made (`problem` says why)
    };
    struct AddResult {
        AddStatus status = AddStatus::refused;
        std::unique_ptr<Held> held;
        std::string problem;
    };
    // Takes the lock when it is free, writing `text` into it.
    virtual AddResult add(const std::string& text) = 0;

    // A held lock as a waiter sees it.
    struct Seen {
        std::string text;       // what it holds
        double modified_s = 0;  // when it was last written, seconds since 2001-01-01 00:00:00 UTC
    };
    enum class Inspection {
        broken,      // `stale` said so, and the lock was removed; or what was at the lock's
                     // place was no lock (not a regular file) and was set aside
        kept,        // `stale` said no, or the lock is being released or inspected right now
        unreadable,  // no lock to look at (it went meanwhile) or it cannot be read
    };
    // Looks at the lock and removes it when `stale` says so; what is removed is what `stale`
    // judged, never a lock taken after it.
    virtual Inspection breakIfStale(const std::function<bool(const Seen&)>& stale) = 0;
};

// The lock as the file "refresh-lock" in `folder` (made with mode 0700 when missing). The folder
// must be a folder of this user's, not a link, that nobody else may write into; else the lock is
// refused.
class KelvaneFileLockStore final : public KelvaneLockStore {
public:
    explicit KelvaneFileLockStore(std::filesystem::path folder);

    // The suite's folder for it: "KelvaneAccount" in $XDG_RUNTIME_DIR (an absolute path), else in
    // the data folder; none without either.
    static std::optional<std::filesystem::path> defaultFolder(
        const std::optional<std::filesystem::path>& dataHome);

    AddResult add(const std::string& text) override;
    Inspection breakIfStale(const std::function<bool(const Seen&)>& stale) override;

    const std::filesystem::path& path() const { return path_; }

private:
    // Moves the entry judged (`judged`, not a regular file) out of the lock's name.
    Inspection setAside(const struct stat& judged);

    std::filesystem::path folder_, path_;
};

class KelvaneRefreshLock {
public:
    enum class Outcome {
        acquired,     // ours: the `held` handed over releases it
        timedOut,     // every attempt found it held
        unavailable,  // the lock cannot be made; the refresh runs without it
    };

    struct Limits {
        double stale_s = 60;  // a lock older than this (its time, else its file's) is broken
        double wait_s = 0.2;  // between attempts
        int attempts = 150;   // about 30 s of waiting
    };

    struct Environment {
        KelvaneLockStore* store = nullptr;       // must outlive this object
        platform::MainTimers* timers = nullptr;  // none: platform::mainTimers()
        std::function<double()> now;             // seconds since 2001-01-01 00:00:00 UTC
        Limits limits;
        std::string logSubsystem = "org.ostrel.account";
    };

    explicit KelvaneRefreshLock(Environment environment);
    // Acquisitions still waiting end without their `done`.
    ~KelvaneRefreshLock();
    KelvaneRefreshLock(const KelvaneRefreshLock&) = delete;
    KelvaneRefreshLock& operator=(const KelvaneRefreshLock&) = delete;

    // An acquisition on its way. cancel() ends the wait under way and skips the later ones, each
    // counting as a full wait: the attempts left follow at once, and `done` still runs.
    class Acquisition {
    public:
        virtual ~Acquisition() = default;
        virtual void cancel() = 0;
    };

    using Done = std::function<void(Outcome, std::unique_ptr<KelvaneLockStore::Held>)>;
    // Tries to take the lock: at once, and after each wait while it is held. `done` runs once,
    // on the main thread: at once when the first attempt decides, else from a timer.
    std::shared_ptr<Acquisition> acquire(Done done);

    // The lock's text for a time: seconds since 1970 in the shortest decimal form of a double.
    static std::string timeText(double unixSeconds);
    // A lock's time (seconds since 1970) when its text is a finite decimal number; else none.
    static std::optional<double> parseTime(const std::string& text);
    // Whether a lock is stale at `now_s` (seconds since 2001): its time from its text, or its
    // file's when the text is no time, more than the limit behind now (or ahead of it: a clock
    // set back must not keep a dead holder's lock for good).
    bool isStale(const KelvaneLockStore::Seen& seen, double now_s) const;

    const Limits& limits() const { return environment_.limits; }

private:
    struct Attempt;
    void step(const std::shared_ptr<Attempt>& attempt);

    Environment environment_;
    log::Logger log_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ostrel::account
