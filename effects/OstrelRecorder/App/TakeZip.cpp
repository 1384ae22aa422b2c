// The take archive: written by libzip straight from the checked track files into a private
// folder.
#include "TakeZip.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "Files.h"
#include "Log.h"
#include "RecordedTake.h"
#include "TakeFormat.h"

namespace ostrel::recorder {
namespace fs = std::filesystem;
namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "TakeZip");

// Room for ".zip" in a 255-byte file name.
constexpr size_t kMaxNameBytes = 250;
// Ties three steps together: buildTakeZip names its work folders with it, while removeTakeZip and
// removeStaleTakeZips delete only folders whose names begin with it. Changed in one place alone,
// finished archives would never be cleared away.
constexpr const char* kFolderPrefix = "zip-";

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
std::string cutUtf8(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte to be dropped; while it is a continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back. "aé" is 61 C3 A9: cut to 2 bytes, text[2] is
    // A9, so end becomes 1 and "a" remains.
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// "«A 1.wav» of «Take 3»" for the messages.
std::string shown(const std::string& take, const std::string& file) {
    return "\u00AB" + file + "\u00BB of \u00AB" + take + "\u00BB";
}

// Opens `path` for reading when it is a regular file itself: a link is not followed (ELOOP),
// and nothing else is opened at all (EINVAL), so a FIFO cannot block and a device cannot
// stream. Checked again once open, in case the entry was replaced in between. -1 on failure,
// with errno set.
int openRegular(const fs::path& path, struct stat* st) {
    if (::lstat(path.c_str(), st) != 0) return -1;
    if (S_ISLNK(st->st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // The entry may change after lstat: O_NOFOLLOW then fails with ELOOP on a link, and O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Refills st from the descriptor, so the device, inode and size the caller gets belong to the
    // file that is open, not to what lstat saw.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Takes errno values as openRegular leaves them; ELOOP and EINVAL get their own wording because
// there they mean a link and a non-regular file.
std::string whyNot(int error, const std::string& what) {
    if (error == ELOOP) return what + " is a link, not a file of the take.";
    if (error == EINVAL) return what + " is not a regular file.";
    return what + " cannot be read: " + std::strerror(error) + ".";
}

// The first failure of a build, in the user's words.
struct Failure {
    std::string text;
    // Later calls change nothing once a text is set. So the precise reason given by readTrack or
    // addTrack survives the general message that writeArchive adds when libzip then reports
    // failure.
    void set(std::string why) {
        if (text.empty()) text = std::move(why);
    }
};

// One track file as libzip reads it: checked when added (size and identity kept), opened and
// checked again when libzip starts reading, read up to the size it had when added.
struct TrackSource {
    fs::path path;
    std::string what;  // for messages
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    time_t mtime = 0;
    int fd = -1;
    uint64_t done = 0;
    zip_error_t error{};
    // Borrowed from buildTakeZip, whose Failure outlives the archive: writeArchive closes or
    // discards it before returning.
    Failure* failure = nullptr;

    // Records the error for ZIP_SOURCE_ERROR as well as for the user, and returns the -1 by which
    // a source callback reports failure.
    int64_t fail(int zipError, int systemError, std::string why) {
        zip_error_set(&error, zipError, systemError);
        failure->set(std::move(why));
        return -1;
    }
};

// The callback through which libzip drives one TrackSource. Most of its work happens inside
// zip_close: open, reads until 0, close. ZIP_SOURCE_FREE comes last and deletes the state, so
// nothing may touch it afterwards.
zip_int64_t readTrack(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<TrackSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: {
            struct stat st {};
            s->fd = openRegular(s->path, &st);
            if (s->fd < 0) return s->fail(ZIP_ER_OPEN, errno, whyNot(errno, s->what));
            // Another file moved to the same path has a different device and inode pair. A changed
            // size is not checked here; the read step deals with it.
            if (st.st_dev != s->device || st.st_ino != s->inode) {
                ::close(s->fd);
                s->fd = -1;
                return s->fail(ZIP_ER_CHANGED, 0,
                               s->what + " was replaced while the archive was made.");
            }
            // Each open starts from the beginning of the file, so the count must restart with it.
            s->done = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            // Never goes past the size noted by addTrack, so data appended since is left out. With
            // size 10000 and requests of 8192, the calls return 8192, 1808 and then 0, which
            // libzip takes as the end.
            const uint64_t want = std::min<uint64_t>(length, s->size - s->done);
            auto* out = static_cast<char*>(data);
            uint64_t got = 0;
            while (got < want) {
                const ssize_t n = ::read(s->fd, out + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return s->fail(ZIP_ER_READ, errno, whyNot(errno, s->what));
                // want stays within the noted size, so an end of file here means that the file has
                // shrunk.
                if (n == 0)
                    return s->fail(ZIP_ER_READ, 0,
                                   s->what + " became shorter while the archive was made.");
                got += uint64_t(n);
            }
            s->done += got;
            return zip_int64_t(got);
        }
        case ZIP_SOURCE_CLOSE:
            if (s->fd >= 0) ::close(s->fd);
            s->fd = -1;
            return 0;
        // Answers from the values kept by addTrack without touching the file, so the size told to
        // libzip is the same one that limits the reads.
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size;
            st->mtime = s->mtime;
            // libzip looks only at the fields flagged as valid.
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            if (s->fd >= 0) ::close(s->fd);
            zip_error_fini(&s->error);
            delete s;
            return 0;
        // The list ends with -1. No seek command is offered, so libzip reads the source strictly
        // from front to back.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Checks the file and adds it as `entry`; false (with the failure said) when it cannot be.
bool addTrack(zip_t* archive, const fs::path& file, const std::string& entry,
              const std::string& what, Failure& failure) {
    struct stat st {};
    const int fd = openRegular(file, &st);
    if (fd < 0) {
        failure.set(whyNot(errno, what));
        return false;
    }
    ::close(fd);
    auto* state = new TrackSource;
    state->path = file;
    state->what = what;
    state->device = st.st_dev;
    state->inode = st.st_ino;
    state->size = uint64_t(st.st_size);
    state->mtime = st.st_mtime;
    state->failure = &failure;
    zip_error_init(&state->error);
    // From success on, the source owns state and frees it through ZIP_SOURCE_FREE. On failure that
    // command never comes, so state is released by hand below.
    zip_source_t* source = zip_source_function(archive, readTrack, state);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        failure.set("The archive cannot be made: " + std::string(zip_strerror(archive)) + ".");
        return false;
    }
    // On success the archive takes over the source. On failure it stays ours, and zip_source_free
    // also deletes state through readTrack; the message is built first.
    if (zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        failure.set("The archive cannot take " + what + ": " + zip_strerror(archive) + ".");
        zip_source_free(source);
        return false;
    }
    return true;
}

// Take folder → (entry file name → file), both in name order as the archive lists them.
using Layout = std::map<std::string, std::map<std::string, fs::path>>;

bool writeArchive(const fs::path& archivePath, const std::string& root, const Layout& layout,
                  Failure& failure) {
    // Created here, private, so that libzip (which keeps an existing archive's mode for the file
    // it writes and renames over it) writes a private file too.
    int fd = -1;
    if (const int error = files::createFile(archivePath, files::kPrivateFileMode, &fd);
        error != 0) {
        failure.set("The archive cannot be created: " + std::string(std::strerror(error)) + ".");
        return false;
    }
    ::close(fd);
    int error = 0;
    // The file just created is empty, so ZIP_TRUNCATE has libzip disregard its content and start a
    // new archive.
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        failure.set("The archive cannot be created: " + std::string(zip_error_strerror(&e)) + ".");
        zip_error_fini(&e);
        return false;
    }
    // The root folder is an entry of its own, so even a layout without takes gives an archive with
    // something in it; libzip writes no file for an archive without entries.
    bool ok = zip_dir_add(archive, (root + "/").c_str(), ZIP_FL_ENC_UTF_8) >= 0;
    for (auto take = layout.begin(); ok && take != layout.end(); ++take) {
        const std::string folder = root + "/" + take->first + "/";
        ok = zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
        if (!ok) break;
        for (const auto& [name, file] : take->second) {
            ok = addTrack(archive, file, folder + name, shown(take->first, name), failure);
            if (!ok) break;
        }
    }
    if (!ok) {
        failure.set("The archive cannot be made: " + std::string(zip_strerror(archive)) + ".");
        zip_discard(archive);
        return false;
    }
    // The files are read and compressed here.
    if (zip_close(archive) != 0) {
        failure.set("The archive cannot be written: " + std::string(zip_strerror(archive)) + ".");
        zip_discard(archive);
        return false;
    }
    return true;
}

}  // namespace

// Makes one path component that cannot add a level or climb out of its folder: "a/b" becomes
// "a-b", ".." becomes "__" and an empty name "_". The result is never empty.
std::string takeZipEntryComponent(std::string_view name) {
    std::string clean = validUtf8(name);
    for (char& c : clean) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/')
            c = '-';
        else if (u < 0x20 || u == 0x7F)
            c = '_';
    }
    if (clean.empty()) return "_";
    if (clean == "." || clean == "..") return std::string(clean.size(), '_');
    return clean;
}

// The result is both the archive's file name and its root folder. Trailing blanks go after the
// cut, since cutting can expose a new one; an empty or dot-led name becomes "Take".
std::string takeZipName(std::string_view name) {
    const std::string cleaned = RecordedTake::cleanName(name);
    if (cleaned.empty() || cleaned[0] == '.') return "Take";
    std::string clean = cutUtf8(takeZipEntryComponent(cleaned), kMaxNameBytes);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '\t')) clean.pop_back();
    return clean.empty() ? "Take" : clean;
}

// Lays out the entries under cleaned names, then has writeArchive fill a fresh folder, giving for
// example zip-XXXXXX/Take 3.zip with "Take 3/" inside. On success that folder stays until
// removeTakeZip; on failure it is removed here and only error is set.
TakeZipResult buildTakeZip(const TakeZipJob& job) {
    TakeZipResult result;
    const std::string name = takeZipName(job.name);
    if (job.temporaryDirectory.empty()) {
        result.error = "There is no private folder to make the archive in.";
        return result;
    }
    if (const int error = files::makeDirectories(job.temporaryDirectory, files::kPrivateFolderMode);
        error != 0) {
        result.error = "The folder " + job.temporaryDirectory.string() +
                       " cannot be made: " + std::strerror(error) + ".";
        return result;
    }
    std::string pattern =
        (job.temporaryDirectory / (std::string(kFolderPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the X's in pattern itself and creates the folder for this user only, so
    // pattern holds the real path only after this call.
    if (!::mkdtemp(pattern.data())) {
        result.error = "No folder for the archive can be made in " +
                       job.temporaryDirectory.string() + ": " + std::strerror(errno) + ".";
        return result;
    }
    const fs::path work = pattern;

    Layout layout;
    for (const TakeZipEntry& entry : job.entries) {
        // Entries whose folder names clean to the same text share one folder, and within it a
        // later file of the same cleaned name takes the place of the earlier.
        auto& files = layout[takeZipEntryComponent(entry.folderName)];
        for (const fs::path& file : entry.files)
            files[takeZipEntryComponent(file.filename().string())] = file;
    }

    Failure failure;
    const fs::path archive = work / (name + ".zip");
    if (!writeArchive(archive, name, layout, failure)) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        kLog.error("no archive %s: %s", name.c_str(), failure.text.c_str());
        result.error = failure.text;
        return result;
    }
    result.archive = archive;
    return result;
}

// Deletes the archive's whole parent folder, so the prefix check matters: a path outside a zip-
// folder is left alone.
void removeTakeZip(const fs::path& archive) {
    const fs::path folder = archive.parent_path();
    if (folder.filename().string().rfind(kFolderPrefix, 0) != 0) return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Removes every zip- folder it finds, finished or not, so it must run before archives in use exist
// there. A folder that cannot be opened yields no entries.
void removeStaleTakeZips(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code each;
        if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0) continue;
        // symlink_status looks at the entry itself, so a link with a matching name is skipped
        // rather than taken for the directory it points to.
        if (entry.symlink_status(each).type() != fs::file_type::directory) continue;
        fs::remove_all(entry.path(), each);
    }
}

TakeZipKeeper::~TakeZipKeeper() {
    for (const fs::path& archive : kept_) removeTakeZip(archive);
}

// Cleans each folder once per keeper; a second pass would delete the archives made since. An empty
// path is ignored.
void TakeZipKeeper::prepare(const fs::path& folder) {
    if (folder.empty() || std::find(prepared_.begin(), prepared_.end(), folder) != prepared_.end())
        return;
    prepared_.push_back(folder);
    removeStaleTakeZips(folder);
}

// Holds one archive per file name: keeping a new "Take 3.zip" deletes the earlier one with its
// folder. The archive passed must not be in the list already, as it would be deleted itself.
void TakeZipKeeper::keep(const fs::path& archive) {
    std::erase_if(kept_, [&](const fs::path& old) {
        if (old.filename() != archive.filename()) return false;
        removeTakeZip(old);
        return true;
    });
    kept_.push_back(archive);
}

}  // namespace ostrel::recorder
