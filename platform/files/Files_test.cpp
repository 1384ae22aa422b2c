// The file services on real folders: XDG lookups under a scripted environment, and links, FIFOs,
// devices and folders placed where files are written and read.
#include "Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace ostrel::files {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::ScopedEnv;
using ostrel::testing::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test goes on to read or replace it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const fs::path& path) {
    // lstat() describes a link itself rather than its target, so a link still in place would not
    // pass for the file behind it.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

mode_t currentUmask() {
    // umask() hands back the old mask only while setting a new one, so the mask is 0 for a moment
    // and put back at once. It belongs to the whole process: no other thread may create files in
    // between.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(FilesXdg, BaseFoldersTakeAbsoluteVariablesElseTheHomeDefaults) {
    // A null variable is one left unset, and a nullopt expectation is a folder that cannot be
    // named. Relative or empty XDG values count as unset, so "relative" falls back to
    // /home/u/.config. Without an absolute HOME only an absolute XDG value helps, as /cfg does in
    // the fourth row.
    const struct {
        const char* home;
        const char* config;
        const char* data;
        const char* cache;
        std::optional<std::string> expectedConfig, expectedData, expectedCache;
    } cases[] = {
        {"/home/u", nullptr, nullptr, nullptr, "/home/u/.config", "/home/u/.local/share",
         "/home/u/.cache"},
        {"/home/u", "/cfg", "/dat", "/cch", "/cfg", "/dat", "/cch"},
        {"/home/u", "relative", "", "rel", "/home/u/.config", "/home/u/.local/share",
         "/home/u/.cache"},  // ignored
        {nullptr, "/cfg", nullptr, nullptr, "/cfg", std::nullopt, std::nullopt},
        {"not/absolute", nullptr, nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)"));
        ScopedEnv h("HOME", c.home), x("XDG_CONFIG_HOME", c.config), d("XDG_DATA_HOME", c.data),
            k("XDG_CACHE_HOME", c.cache);
        auto config = configHome();
        auto data = dataHome();
        auto cache = cacheHome();
        EXPECT_EQ(config ? std::optional(config->string()) : std::nullopt, c.expectedConfig);
        EXPECT_EQ(data ? std::optional(data->string()) : std::nullopt, c.expectedData);
        EXPECT_EQ(cache ? std::optional(cache->string()) : std::nullopt, c.expectedCache);
    }
}

TEST(FilesXdg, UserFolderFromUserDirsThenEnvironmentThenFallback) {
    TempDir dir;
    const std::string home = (dir / "home").string();
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv c("XDG_CONFIG_HOME", (dir / "config").c_str());
    // A value set for the user running the test must be out of the way, or the first lookup could
    // return it instead of the fallback.
    ScopedEnv e("XDG_MUSIC_DIR", nullptr);
    fs::create_directories(dir / "config");
    EXPECT_EQ(userDirectory("MUSIC", "Music")->string(), home + "/Music");
    writeText(dir / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EXPECT_EQ(userDirectory("MUSIC", "Music")->string(), home + "/Musik");
    EXPECT_EQ(userDirectory("DOCUMENTS", "Documents")->string(), home + "/Docs");
    writeText(dir / "config/user-dirs.dirs", "XDG_MUSIC_DIR=\"relative\"\n");
    ScopedEnv fromEnvironment("XDG_MUSIC_DIR", "/env/music");
    EXPECT_EQ(userDirectory("MUSIC", "Music")->string(), "/env/music");
    ScopedEnv noHome("HOME", nullptr);
    ScopedEnv noEnvironment("XDG_MUSIC_DIR", nullptr);
    // The file can still be located through XDG_CONFIG_HOME, but its one entry is relative. With
    // no HOME to put the fallback under either, there is no folder to name.
    EXPECT_FALSE(userDirectory("MUSIC", "Music"));
}

TEST(FilesFolders, MakeDirectoriesLevelByLevel) {
    TempDir dir;
    EXPECT_EQ(makeDirectories(dir / "a/b/c", 0755), 0);
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_EQ(makeDirectories(dir / "a/b/c", 0755), 0);  // existing levels are fine
    writeText(dir / "file", "x");
    // A file in the middle of the path has to fail, whatever the code; a file as the last level
    // must give ENOTDIR and not pass for an existing folder.
    EXPECT_NE(makeDirectories(dir / "file/sub", 0755), 0);
    EXPECT_EQ(makeDirectories(dir / "file", 0755), ENOTDIR);
}

TEST(FilesFolders, PrivateFoldersAreTheUsersAlone) {
    TempDir dir;
    ASSERT_EQ(makeDirectories(dir / "p/q", kPrivateFolderMode), 0);
    // The parent created on the way gets the private mode too, not just the last level. The umask
    // can only take bits away: under 022, 0700 stays 0700.
    EXPECT_EQ(modeOf(dir / "p"), 0700u & ~currentUmask());
    EXPECT_EQ(modeOf(dir / "p/q"), 0700u & ~currentUmask());
    EXPECT_EQ(modeOf(dir / "p/q") & 077, 0u);
}

TEST(FilesFolders, AnOwnFolderIsOneNobodyElseMayChange) {
    TempDir dir;
    auto folder = [&](const char* name, mode_t mode) {
        const fs::path path = dir / name;
        fs::create_directory(path);
        ::chmod(path.c_str(), mode);  // exactly, whatever the umask
        return path;
    };
    writeText(dir / "file", "x");
    // folder() creates the private folder while the argument is built, so the first row below can
    // name it by path alone.
    fs::create_directory_symlink(folder("private", 0700), dir / "link");
    struct Case {
        fs::path path;
        FolderFault closed, enterable;  // othersMayEnter false, true
    };
    // Write access by others is a fault whether or not they may enter, and the sticky bit of 01777
    // does not excuse it. With 0755 only the strict question finds fault. The link leads to a
    // private folder, yet is refused because the name itself is not a folder.
    const Case cases[] = {
        {dir / "private", FolderFault::none, FolderFault::none},
        {folder("readable", 0755), FolderFault::othersMayEnter, FolderFault::none},
        {folder("group-writable", 0770), FolderFault::othersMayWrite, FolderFault::othersMayWrite},
        {folder("world-writable", 01777), FolderFault::othersMayWrite, FolderFault::othersMayWrite},
        {dir / "link", FolderFault::notAFolder, FolderFault::notAFolder},
        {dir / "file", FolderFault::notAFolder, FolderFault::notAFolder},
        {dir / "missing", FolderFault::unreadable, FolderFault::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        int error = 0;
        EXPECT_EQ(ownFolderFault(c.path, false, &error), c.closed);
        EXPECT_EQ(ownFolderFault(c.path, true), c.enterable);
        if (c.closed == FolderFault::unreadable) {
            EXPECT_EQ(error, ENOENT);
        }
    }
    // Another user's folder, where this test may hand one over.
    const fs::path theirs = folder("theirs", 0700);
    // Giving a folder away takes privilege, so chown() fails for an ordinary user and the check is
    // left out. Mode 0700 leaves the owner as the only thing to object to.
    if (::chown(theirs.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(ownFolderFault(theirs, true), FolderFault::otherOwner);
    }
}

// What sits at the name a file is created under: each is replaced and its target left alone.
TEST(FilesCreate, ReplacesWhateverIsThereWithoutWritingThroughIt) {
    TempDir dir;
    writeText(dir / "outside", "precious");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    fs::create_symlink(dir / "outside", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    writeText(dir / "old", "old content");
    fs::create_hard_link(dir / "outside", dir / "hardlink");
    for (const char* name : {"link", "dangling", "fifo", "old", "hardlink", "new"}) {
        SCOPED_TRACE(name);
        int fd = -1;
        // ASSERT ends the test on failure, since fd would be unusable below. Opening the old
        // object for writing instead would change outside through link and hardlink, create
        // nowhere through dangling, and could wait for a reader on fifo.
        ASSERT_EQ(createFile(dir / name, 0644, &fd), 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writeAll(fd, "fresh", 5), 0);
        ::close(fd);
        // symlink_status() looks at the name itself; status() would call a link to a regular file
        // regular.
        EXPECT_EQ(fs::symlink_status(dir / name).type(), fs::file_type::regular);
        EXPECT_EQ(readText(dir / name), "fresh");
    }
    EXPECT_EQ(readText(dir / "outside"), "precious");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    fs::create_directory(dir / "folder");
    // Starts as 0, a valid descriptor, so the -1 expected below must have been set by
    // createFile().
    int fd = 0;
    EXPECT_EQ(createFile(dir / "folder", 0644, &fd), EISDIR);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(createFile(dir / "missing/file", 0644, &fd), ENOENT);
}

TEST(FilesAtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
    TempDir dir;
    writeText(dir / "settings.ini", "old");
    ASSERT_EQ(writeFileAtomically(dir / "settings.ini", "new", kPrivateFileMode), 0);
    EXPECT_EQ(readText(dir / "settings.ini"), "new");
    EXPECT_EQ(modeOf(dir / "settings.ini"), 0600u & ~currentUmask());
    std::vector<std::string> names;
    // The whole folder is listed because the default temporary name is not known here: a leftover
    // under any name shows up as a second entry.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});

    {
        const mode_t saved = ::umask(0277);  // would take the owner's write bit away
        // Under this mask 0600 would come out as 0400, yet the private mode has to arrive whole.
        // EXPECT lets the test run on after a failure, so the umask is restored either way.
        EXPECT_EQ(writeFileAtomically(dir / "secret", "s", kPrivateFileMode), 0);
        ::umask(saved);
        EXPECT_EQ(modeOf(dir / "secret"), 0600u);
        fs::remove(dir / "secret");
    }
    ASSERT_EQ(writeFileAtomically(dir / "public.json", "{}", 0644), 0);
    // An ordinary mode does follow the umask: 0644 under 027 gives 0640.
    EXPECT_EQ(modeOf(dir / "public.json"), 0644u & ~currentUmask());
    EXPECT_EQ(writeFileAtomically(dir / "missing/x", "x", 0644), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(FilesAtomicWrite, LinksAtTheTargetOrTheTemporaryNameAreNeverWrittenThrough) {
    TempDir dir;
    writeText(dir / "outside", "precious");
    fs::create_symlink(dir / "outside", dir / "target");
    fs::create_symlink(dir / "outside", dir / ".target.tmp");
    ASSERT_EQ(writeFileAtomically(dir / "target", "mine", 0644, ".target.tmp"), 0);
    EXPECT_EQ(fs::symlink_status(dir / "target").type(), fs::file_type::regular);
    EXPECT_EQ(readText(dir / "target"), "mine");
    // Asks about the link itself; exists() on the plain path would follow it to outside and find
    // that file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".target.tmp")));
    EXPECT_EQ(readText(dir / "outside"), "precious");
}

TEST(FilesAtomicWrite, AFailedWriteKeepsTheOldContent) {
    TempDir dir;
    writeText(dir / "target", "old");
    fs::create_directory(dir / "busy.tmp");  // the temporary name cannot be made
    EXPECT_EQ(writeFileAtomically(dir / "target", "new", 0644, "busy.tmp"), EISDIR);
    EXPECT_EQ(readText(dir / "target"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "busy.tmp"));

    fs::create_directory(dir / "folder");  // a folder cannot be replaced by a file
    writeText(dir / "folder/inside", "x");
    // Only failure is required here, not a particular code. The default temporary name is in use,
    // so the count below also shows that nothing was left under it.
    EXPECT_NE(writeFileAtomically(dir / "folder", "new", 0644), 0);
    EXPECT_EQ(readText(dir / "folder/inside"), "x");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u);  // target, busy.tmp, folder: no temporary left behind
}

TEST(FilesRead, ReadsRegularFilesOnly) {
    TempDir dir;
    writeText(dir / "file", "content");
    writeText(dir / "big", std::string(1000, 'x'));
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // no writer: a blocking open would hang
    fs::create_symlink("/dev/zero", dir / "zero");          // never ends
    // "content" is 7 bytes, so a limit of 7 passes and 6 gives EFBIG: the limit is the largest
    // size accepted. Links::Follow still demands a regular file at the end, so zero leads to a
    // device and gives EINVAL, while a refused link gives ELOOP.
    const struct {
        const char* name;
        Links links;
        size_t maxBytes;
        int expected;
        const char* content;
    } cases[] = {
        {"file", Links::Refuse, 100, 0, "content"},
        {"file", Links::Refuse, 7, 0, "content"},
        {"file", Links::Refuse, 6, EFBIG, ""},
        {"big", Links::Follow, 999, EFBIG, ""},
        {"link", Links::Follow, 100, 0, "content"},
        {"link", Links::Refuse, 100, ELOOP, ""},
        {"folder", Links::Follow, 100, EINVAL, ""},
        {"fifo", Links::Follow, 100, EINVAL, ""},
        {"zero", Links::Follow, 100, EINVAL, ""},
        {"missing", Links::Follow, 100, ENOENT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.maxBytes));
        // Old text in the output shows that a failure empties it, just as a success replaces it.
        std::string out = "stale";
        EXPECT_EQ(readRegularFile(dir / c.name, out, c.maxBytes, c.links), c.expected);
        EXPECT_EQ(out, c.content);
    }
}

TEST(FilesRead, LinesSplitAtNewlinesWithoutATrailingEmptyOne) {
    TempDir dir;
    // A newline ends a line rather than separating two, so "a\n" is one line and "a\r\n\n" is two,
    // the second empty. A carriage return stays part of its line.
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\n", {"a\r", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(dir / "file", c.text);
        std::vector<std::string> lines{"stale"};
        EXPECT_EQ(readLines(dir / "file", lines, 100, Links::Refuse), 0);
        EXPECT_EQ(lines, c.lines);
    }
    std::vector<std::string> lines{"stale"};
    EXPECT_EQ(readLines(dir / "missing", lines, 100, Links::Follow), ENOENT);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace ostrel::files
