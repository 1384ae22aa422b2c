#pragma once
// File services for every program of the suite: where the XDG rules put a user's folders, new
// files that replace what was there without writing through it, atomic replacement, private
// modes, and a reader that reads regular files only.
//
// Links and special files: nothing here writes through a symbolic link or into a FIFO or device,
// and the reader can be told to refuse links too; so a folder someone else can write into can
// never make us change or block on anything outside it.
//
// All of it does file I/O: never call it on an audio thread. Results are errno values, 0 for
// success.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::files {

// ---- Folders ------------------------------------------------------------------------------------
// Relative values of the variables are invalid by the XDG base-directory rules and are ignored.
// None of these functions makes a folder.

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> homeDirectory();

// $XDG_CONFIG_HOME, else home + ".config".
std::optional<std::filesystem::path> configHome();

// $XDG_DATA_HOME, else home + ".local/share".
std::optional<std::filesystem::path> dataHome();

// $XDG_CACHE_HOME, else home + ".cache".
std::optional<std::filesystem::path> cacheHome();

// A user folder found as xdg-user-dir finds it: XDG_<name>_DIR in configHome()/user-dirs.dirs
// (a double-quoted "$HOME/…" or absolute path; "$HOME/" alone is the home folder, any other form
// is ignored, the last valid line wins), else an absolute XDG_<name>_DIR in the environment, else
// home + `fallback`. `name` is the upper-case key part, e.g. "DOCUMENTS".
std::optional<std::filesystem::path> userDirectory(std::string_view name, std::string_view fallback);

// ---- Modes --------------------------------------------------------------------------------------

// For what only the user may read: account data, secrets, settings.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// What keeps `folder` from being a folder of this user's that nobody else may change: a folder
// others could write into, or one of another user's, lets them replace, jam or read what we keep
// there. The entry itself is judged: a link is not a folder. `othersMayEnter` lets group and
// others read and enter it (never write); otherwise it must be closed to them.
enum class FolderFault {
    none,
    unreadable,  // lstat failed: *error holds why
    notAFolder,
    otherOwner,
    othersMayWrite,
    othersMayEnter,
};
FolderFault ownFolderFault(const std::filesystem::path& folder, bool othersMayEnter,
                           int* error = nullptr);

// Creates `path` one level at a time; new levels get `mode` (less the umask), existing ones keep
// theirs. Returns 0, the errno of the first level that could not be made, or ENOTDIR when the
// last level exists and is not a folder.
int makeDirectories(const std::filesystem::path& path, mode_t mode);

// ---- Writing ------------------------------------------------------------------------------------

// Writes all `size` bytes to `fd`, going on after short writes and EINTR; adds what reached the
// file to *written when given.
int writeAll(int fd, const void* data, size_t size, uint64_t* written = nullptr);

// Creates `path` as a new, empty regular file open for writing (*fd, close-on-exec) with `mode`
// less the umask; a private mode (no bits for group or others) is set exactly, so no umask can
// take the owner's own bits away. An entry already at `path` is unlinked first, so a link there
// is replaced, never followed, and a FIFO cannot block us; an entry that cannot be unlinked
// gives its error (EISDIR for a folder). *fd is -1 on failure.
int createFile(const std::filesystem::path& path, mode_t mode, int* fd);

// Replaces `path` with `bytes` so that a reader, or the file after a crash, holds either the old
// content or the new, never a part: the bytes go to a temporary file in the same folder (made by
// createFile), which is flushed to the disk (fsync) and renamed over `path`; then the folder is
// flushed. The temporary file is `temporaryName` in that folder when given, else a name of its
// own (`path` + ".tmp-" + process and counter), so two writers never share one. On failure the
// temporary file is removed and `path` is as it was.
int writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                        std::string_view temporaryName = {});

// ---- Reading ------------------------------------------------------------------------------------

enum class Links {
    Follow,  // a link to a regular file is read
    Refuse,  // a link is not read (ELOOP)
};

// Reads the whole of a regular file into `out`. Anything else is refused without being read
// (EINVAL): a FIFO, whose open would wait for a writer, a device such as /dev/zero, which never
// ends, a folder. The file is opened non-blocking and checked again once open. A file larger than
// `maxBytes`, or one that grows past it while being read, gives EFBIG. `out` is cleared first.
int readRegularFile(const std::filesystem::path& path, std::string& out, size_t maxBytes,
                    Links links);

// Reads a regular file as readRegularFile does and splits it at each '\n' into `lines`, without
// the newlines; a last line without one is kept, no empty line follows a final newline. `lines`
// is cleared first.
int readLines(const std::filesystem::path& path, std::vector<std::string>& lines, size_t maxBytes,
              Links links);

}  // namespace ostrel::files
