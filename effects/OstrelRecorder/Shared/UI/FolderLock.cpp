#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ostrel::recorder {

namespace {

int openLockFile(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int flockRetry(int fd, int operation) {
    int r;
    do r = ::flock(fd, operation);
    while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

int moveEntryNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check, then move (our own copies are kept apart by the
    // change lock).
    std::error_code ec;
    if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

FolderChangeLock::FolderChangeLock(const std::filesystem::path& folder) {
    fd_ = openLockFile(folder / ".library.lock");
    if (fd_ >= 0 && flockRetry(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderChangeLock::~FolderChangeLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

FolderPresence::FolderPresence(const std::filesystem::path& folder) : path_(folder / ".instances.lock") {
    fd_ = openLockFile(path_);
    if (fd_ >= 0 && flockRetry(fd_, LOCK_SH) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderPresence::~FolderPresence() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderPresence::beginSole() {
    if (fd_ < 0) {
        fd_ = openLockFile(path_);  // the folder may have appeared since
        if (fd_ < 0) return true;
    }
    // A shared lock of our own would block an exclusive one on a second descriptor, and a
    // failed conversion of this one may drop it; so release, try, and take it back on failure.
    flockRetry(fd_, LOCK_UN);
    if (flockRetry(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    flockRetry(fd_, LOCK_SH);
    return false;
}

void FolderPresence::endSole() {
    if (fd_ >= 0) flockRetry(fd_, LOCK_SH);
}

}  // namespace ostrel::recorder
