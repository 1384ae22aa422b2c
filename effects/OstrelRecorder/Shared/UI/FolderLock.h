#pragma once
// Locks that keep two copies of the recorder application (or the application and a second
// library over the same folder) from changing one recordings folder at the same time.
//
// Two lock files live in the folder, both hidden so that take listings skip them:
//  - ".library.lock": held exclusively (flock, waiting) for every change the library makes to
//    the folder: moving takes in, recovering, renaming, deleting. Changes of two copies run one
//    after the other, never interleaved.
//  - ".instances.lock": every library holds it shared for as long as it lives. Recovery repairs
//    folders without a sidecar, and a take another running copy is recording has none yet; so
//    recovery runs only when it can take this lock exclusively without waiting, that is when no
//    other copy has the folder open. Otherwise it is skipped and logged; the copy that owns the
//    folders recovers what it left when it starts again.
// flock locks belong to the open file, so they end with the process, however it ends.
#include <filesystem>

namespace ostrel::recorder {

// Moves `from` to `to` unless something already is at `to` (EEXIST then): a plain rename would
// silently replace an empty folder the recorder just made there. Returns 0 or an errno.
int moveEntryNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Holds the exclusive change lock of a folder while it lives. When the lock file cannot be made
// (read-only folder) nothing is held and locked() is false; the caller goes on, as the change
// itself will then fail on its own.
class FolderChangeLock {
public:
    explicit FolderChangeLock(const std::filesystem::path& folder);
    ~FolderChangeLock();
    FolderChangeLock(const FolderChangeLock&) = delete;
    FolderChangeLock& operator=(const FolderChangeLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A library's presence in a folder (the shared ".instances.lock").
class FolderPresence {
public:
    explicit FolderPresence(const std::filesystem::path& folder);
    ~FolderPresence();
    FolderPresence(const FolderPresence&) = delete;
    FolderPresence& operator=(const FolderPresence&) = delete;

    // Tries to become the only user of the folder without waiting. True: the presence is
    // exclusive until endSole(). False: another library holds it (the shared presence is kept).
    // Also true when the lock file could not be made (nothing to be shared with then).
    bool beginSole();
    // Back to a shared presence.
    void endSole();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace ostrel::recorder
