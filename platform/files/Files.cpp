/*
 * Finds a user's folders from environment variables and user-dirs.dirs, and creates, replaces and
 * reads files by direct POSIX calls. Folder lookups fall back step by step and end in nullopt when
 * no home is known. Writing builds up in layers: writeFileAtomically gets a fresh file from
 * createFile, fills it with writeAll and renames it into place. Reading goes through
 * readRegularFile, which both readLines and the user-dirs.dirs parser use. File calls return errno
 * values, so errno is saved before any cleanup call can overwrite it.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ostrel::files {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* v = std::getenv(name);
    // An unset, empty or relative value fails this test and counts as absent.
    if (v && *v == '/') return fs::path(v);
    return std::nullopt;
}

std::optional<fs::path> baseDirectory(const char* variable, const char* fallback) {
    // The home folder is consulted only when the variable gives nothing usable.
    if (auto v = absoluteVariable(variable)) return v;
    if (auto h = homeDirectory()) return *h / fallback;
    return std::nullopt;
}

// The value of `key` in user-dirs.dirs. The file is a shell fragment, but only a double-quoted
// "$HOME/…" or absolute path is defined for it; anything else is ignored.
std::optional<fs::path> fromUserDirs(const fs::path& file, const std::string& key,
                                     const std::optional<fs::path>& home) {
    std::string text;
    // A missing, unreadable or over 1 MiB file counts as having no entry, so userDirectory goes on
    // to the environment. Links are followed, so a linked configuration file works.
    if (readRegularFile(file, text, 1u << 20, Links::Follow) != 0) return std::nullopt;
    std::istringstream in(text);
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The key ends in '=', so a longer name that starts alike cannot match, nor can a line
        // with a space before the '='.
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        // The size test rejects a lone quote, which would otherwise pass as both the opening and
        // the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            if (!home) continue;
            // "$HOME" is 5 characters long. For "$HOMEX/a" the rest is "X/a", which names another
            // variable and is skipped.
            std::string rest = value.substr(5);
            if (!rest.empty() && rest[0] != '/') continue;
            // "$HOME/" alone means the folder was switched off: the home folder itself.
            found = rest.find_first_not_of('/') == std::string::npos ? *home : *home / rest.substr(1);
        } else if (!value.empty() && value[0] == '/') {
            found = fs::path(value);
        }
    }
    // The loop does not stop at a match, so a later valid line replaces an earlier one, and an
    // invalid one leaves it alone.
    return found;
}

// Only the uniqueness of each number matters, so relaxed increments are enough.
std::atomic<uint64_t> temporaryCounter{0};

}  // namespace

std::optional<fs::path> homeDirectory() { return absoluteVariable("HOME"); }

std::optional<fs::path> configHome() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> dataHome() { return baseDirectory("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> cacheHome() { return baseDirectory("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> userDirectory(std::string_view name, std::string_view fallback) {
    const std::string variable = "XDG_" + std::string(name) + "_DIR";
    const auto home = homeDirectory();
    if (auto config = configHome())
        if (auto found = fromUserDirs(*config / "user-dirs.dirs", variable + "=", home)) return found;
    // As with xdg-user-dir, a value already in the environment counts when the file has none.
    if (auto v = absoluteVariable(variable.c_str())) return v;
    if (home) return *home / fallback;
    return std::nullopt;
}

FolderFault ownFolderFault(const fs::path& folder, bool othersMayEnter, int* error) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder ends as notAFolder below.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (error) *error = errno;
        return FolderFault::unreadable;
    }
    if (!S_ISDIR(st.st_mode)) return FolderFault::notAFolder;
    if (st.st_uid != ::geteuid()) return FolderFault::otherOwner;
    // Write access is tested before entry, so the graver fault is the one reported: 0775 gives
    // othersMayWrite, 0755 gives othersMayEnter unless that is allowed, and 0700 gives none.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderFault::othersMayWrite;
    if (!othersMayEnter && (st.st_mode & 077) != 0) return FolderFault::othersMayEnter;
    return FolderFault::none;
}

int makeDirectories(const fs::path& path, mode_t mode) {
    const std::string text = path.string();
    if (text.empty()) return ENOENT;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" once find
        // returns npos, which also ends the loop.
        pos = text.find('/', pos + 1);
        const std::string level = text.substr(0, pos);
        if (level.empty() || level == "/") continue;
        // EEXIST is accepted whatever the entry is. A plain file in the middle makes the next
        // mkdir fail with ENOTDIR; one at the end is caught by the stat below, which accepts a
        // link to a folder.
        if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int writeAll(int fd, const void* data, size_t size, uint64_t* written) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // Nothing was written by an interrupted call, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= size_t(n);
        if (written) *written += uint64_t(n);
    }
    return 0;
}

int createFile(const fs::path& path, mode_t mode, int* fd) {
    *fd = -1;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    // O_EXCL never follows a link and fails on anything that appeared since the unlink.
    const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (opened < 0) return errno;
    // open applies the umask: with 0277, a mode of 0600 would become 0400. fchmod ignores the
    // umask and restores 0600.
    if ((mode & 077) == 0 && ::fchmod(opened, mode) != 0) {
        const int error = errno;
        ::close(opened);
        ::unlink(path.c_str());
        return error;
    }
    *fd = opened;
    return 0;
}

int writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode, std::string_view temporaryName) {
    const fs::path folder = path.parent_path();
    // The process id separates processes and the counter separates threads, as in
    // "name.tmp-812-3". The file sits beside its target because rename cannot cross file systems.
    const fs::path temporary =
        !temporaryName.empty()
            ? folder / temporaryName
            : fs::path(path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(temporaryCounter.fetch_add(1, std::memory_order_relaxed)));
    int fd = -1;
    int error = createFile(temporary, mode, &fd);
    if (error != 0) return error;
    error = writeAll(fd, bytes.data(), bytes.size());
    // Flushed before the rename; otherwise a crash could leave the new name on incomplete data.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // close runs even after a failure, so the descriptor is not leaked, but the first error is the
    // one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename lives in the folder: flush it too. A folder that cannot be flushed (some file
    // systems refuse) still holds the new file.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place by now, so a failed flush of the folder is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

int readRegularFile(const fs::path& path, std::string& out, size_t maxBytes, Links links) {
    out.clear();
    // Checked before opening, so that a device is never opened at all, and again once open, in
    // case the entry was replaced in between.
    struct stat st {};
    if ((links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    // Only lstat can report a link, so this applies to Links::Refuse alone.
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (uint64_t(st.st_size) > maxBytes) return EFBIG;
    // These flags cover an entry swapped since the check: O_NONBLOCK keeps open from waiting on a
    // FIFO, and O_NOFOLLOW makes it fail on a link.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (uint64_t(st.st_size) > maxBytes)
        error = EFBIG;
    if (error == 0) {
        out.reserve(size_t(st.st_size));
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;
            // The size from fstat is only a snapshot: the file may grow, and some, as in /proc,
            // report 0. The limit is therefore applied to the bytes read.
            if (out.size() + size_t(n) > maxBytes) {
                error = EFBIG;
                break;
            }
            out.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    // Callers never see part of a file after an error.
    if (error != 0) out.clear();
    return error;
}

int readLines(const fs::path& path, std::vector<std::string>& lines, size_t maxBytes, Links links) {
    lines.clear();
    std::string text;
    if (const int error = readRegularFile(path, text, maxBytes, links)) return error;
    size_t begin = 0;
    // "a\n\nb" gives "a", "" and "b". For "a\n", begin reaches the text's size after "a", so no
    // empty line follows.
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return 0;
}

}  // namespace ostrel::files
