#include "KelvaneRefreshLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files.h"
#include "MainQueue.h"
#include "MainTimers.h"

namespace ostrel::account {

namespace {

constexpr double kUnixSecondsAt2001 = 978307200;
constexpr size_t kMaxLockBytes = 64;  // a time is some 20 characters; more is not ours
const log::Logger kFileLog("org.ostrel.account", "refresh");

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock this process made: its file stays open so that the release can tell whether the name
// still leads to it.
class FileHeld final : public KelvaneLockStore::Held {
public:
    FileHeld(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~FileHeld() override {
        // A waiter judging the lock holds the flock for a moment only; wait for it, so the name is
        // not taken from under its judgement.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat mine {
        }, there{};
        if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &there) == 0 &&
            sameFile(mine, there))
            ::unlink(path_.c_str());
        ::close(fd_);  // and the flock with it
    }

private:
    int fd_;
    std::filesystem::path path_;
};

}  // namespace

// ---- The lock file

KelvaneFileLockStore::KelvaneFileLockStore(std::filesystem::path folder)
    : folder_(std::move(folder)), path_(folder_ / "refresh-lock") {}

std::optional<std::filesystem::path> KelvaneFileLockStore::defaultFolder(
    const std::optional<std::filesystem::path>& dataHome) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path folder(runtime);
        if (folder.is_absolute()) return folder / "KelvaneAccount";
    }
    if (dataHome) return *dataHome / "KelvaneAccount";
    return std::nullopt;
}

// Why `folder` cannot hold the lock, checked as the single running copy checks its socket's
// folder: a link, or a folder of another user's or one others may write into, would let someone
// else take, jam or replace the suite's lock. Empty when it can.
std::string folderProblem(const std::filesystem::path& folder) {
    int error = 0;
    switch (files::ownFolderFault(folder, /*othersMayEnter=*/true, &error)) {
    case files::FolderFault::none:
    case files::FolderFault::othersMayEnter:
        return {};
    case files::FolderFault::unreadable:
        return "cannot look at " + folder.string() + ": " + std::strerror(error);
    case files::FolderFault::notAFolder:
        return folder.string() + " is not a folder";
    case files::FolderFault::otherOwner:
        return folder.string() + " belongs to another user";
    case files::FolderFault::othersMayWrite:
        return "others may write into " + folder.string();
    }
    return {};
}

KelvaneLockStore::AddResult KelvaneFileLockStore::add(const std::string& text) {
    if (const int error = files::makeDirectories(folder_, files::kPrivateFolderMode))
        return {AddStatus::refused, nullptr,
                "cannot make " + folder_.string() + ": " + std::strerror(error)};
    if (std::string problem = folderProblem(folder_); !problem.empty())
        return {AddStatus::refused, nullptr, std::move(problem)};
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          files::kPrivateFileMode);
    if (fd < 0) {
        if (errno == EEXIST) return {AddStatus::exists, nullptr, {}};
        return {AddStatus::refused, nullptr,
                "cannot make " + path_.string() + ": " + std::strerror(errno)};
    }
    // A text that did not reach the file leaves a lock without a time, which ages by its file.
    (void)files::writeAll(fd, text.data(), text.size());
    return {AddStatus::added, std::make_unique<FileHeld>(fd, path_), {}};
}

KelvaneLockStore::Inspection KelvaneFileLockStore::setAside(const struct stat& judged) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path aside =
        folder_ /
        ("refresh-lock.aside-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
        return Inspection::kept;
    struct stat moved {};
    if (::lstat(aside.c_str(), &moved) != 0 || !sameFile(moved, judged)) {
        // Between the look and the move the name came to lead elsewhere (someone's lock): back.
        (void)::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
        return Inspection::kept;
    }
    // Gone when it can go; a folder with something in it stays aside, out of the lock's way.
    if ((S_ISDIR(moved.st_mode) ? ::rmdir(aside.c_str()) : ::unlink(aside.c_str())) != 0)
        kFileLog.error("Not a lock at %s: set aside as %s", path_.c_str(), aside.c_str());
    return Inspection::broken;
}

KelvaneLockStore::Inspection KelvaneFileLockStore::breakIfStale(
    const std::function<bool(const Seen&)>& stale) {
    // No lock of ours is anything but a regular file: a link, folder, FIFO or the like there is
    // none, only a jam of every refresh, and is set aside at once.
    struct stat entry {};
    if (::lstat(path_.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) return setAside(entry);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Inspection::unreadable;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // releases the flock too
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return Inspection::unreadable;
    // Whoever holds the flock is judging or releasing this very file: leave it to them.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Inspection::kept;
    // Under the flock the name can only lose this file to us; it may already lead to a newer one.
    struct stat named {};
    if (::lstat(path_.c_str(), &named) != 0 || !sameFile(opened, named)) return Inspection::kept;
    char buffer[kMaxLockBytes];
    ssize_t got;
    do {
        got = ::pread(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Inspection::unreadable;
    Seen seen;
    seen.text.assign(buffer, size_t(got));
    seen.modified_s =
        double(named.st_mtim.tv_sec) + double(named.st_mtim.tv_nsec) * 1e-9 - kUnixSecondsAt2001;
    if (!stale(seen)) return Inspection::kept;
    if (::unlink(path_.c_str()) != 0) return Inspection::kept;
    return Inspection::broken;
}

// ---- Taking it

struct KelvaneRefreshLock::Attempt final : Acquisition, std::enable_shared_from_this<Attempt> {
    std::weak_ptr<int> owner;
    KelvaneRefreshLock* lock = nullptr;
    Done done;
    int made = 0;            // attempts so far
    bool cancelled = false;  // waits end at once
    bool waiting = false;
    unsigned generation = 0;  // of the wait under way; a cancelled wait's timer finds a newer one

    void cancel() override {
        if (cancelled) return;
        cancelled = true;
        if (!waiting || !done) return;
        // The wait under way ends now; its timer, when it fires, finds itself outdated.
        waiting = false;
        ++generation;
        std::weak_ptr<Attempt> weak = shared_from_this();
        platform::mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            auto alive = self->owner.lock();
            if (alive && self->done && !self->waiting) self->lock->step(self);
        });
    }
};

KelvaneRefreshLock::KelvaneRefreshLock(Environment environment)
    : environment_(std::move(environment)), log_(environment_.logSubsystem.c_str(), "refresh") {}

KelvaneRefreshLock::~KelvaneRefreshLock() = default;

std::string KelvaneRefreshLock::timeText(double unixSeconds) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, unixSeconds);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eE") == std::string::npos && std::isfinite(unixSeconds)) text += ".0";
    return text;
}

std::optional<double> KelvaneRefreshLock::parseTime(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool KelvaneRefreshLock::isStale(const KelvaneLockStore::Seen& seen, double now_s) const {
    const std::optional<double> unix = parseTime(seen.text);
    const double taken_s = unix ? *unix - kUnixSecondsAt2001 : seen.modified_s;
    const double limit = environment_.limits.stale_s;
    return now_s - taken_s > limit || taken_s - now_s > limit;
}

std::shared_ptr<KelvaneRefreshLock::Acquisition> KelvaneRefreshLock::acquire(Done done) {
    auto attempt = std::make_shared<Attempt>();
    attempt->owner = alive_;
    attempt->lock = this;
    attempt->done = std::move(done);
    step(attempt);
    return attempt;
}

void KelvaneRefreshLock::step(const std::shared_ptr<Attempt>& attempt) {
    auto finish = [&](Outcome outcome, std::unique_ptr<KelvaneLockStore::Held> held) {
        Done done = std::move(attempt->done);
        attempt->done = nullptr;
        if (done) done(outcome, std::move(held));
    };
    const Limits& limits = environment_.limits;
    for (;;) {
        if (attempt->made >= limits.attempts) {
            log_.error("Refresh lock still held after %d attempts", attempt->made);
            return finish(Outcome::timedOut, nullptr);
        }
        ++attempt->made;
        const double now_s = environment_.now();
        auto added = environment_.store->add(timeText(now_s + kUnixSecondsAt2001));
        if (added.status == KelvaneLockStore::AddStatus::added)
            return finish(Outcome::acquired, std::move(added.held));
        if (added.status == KelvaneLockStore::AddStatus::refused) {
            log_.error("Refresh lock unavailable, refreshing without it: %s",
                       added.problem.c_str());
            return finish(Outcome::unavailable, nullptr);
        }
        const auto inspection = environment_.store->breakIfStale(
            [&](const KelvaneLockStore::Seen& seen) { return isStale(seen, now_s); });
        if (inspection == KelvaneLockStore::Inspection::broken) {
            log_.notice("Stale refresh lock broken");
            continue;
        }
        if (attempt->cancelled) continue;  // a cancelled wait counts as a full one
        attempt->waiting = true;
        const unsigned generation = ++attempt->generation;
        platform::MainTimers& timers =
            environment_.timers ? *environment_.timers : platform::mainTimers();
        std::weak_ptr<int> owner = alive_;
        timers.after(limits.wait_s, [owner, attempt, generation] {
            if (owner.expired() || attempt->generation != generation || !attempt->done) return;
            attempt->waiting = false;
            attempt->lock->step(attempt);
        });
        return;
    }
}

}  // namespace ostrel::account
