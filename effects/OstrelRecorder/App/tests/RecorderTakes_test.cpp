// The take menu, rename and delete, and export: the menus' tables, the alerts' words and what
// their buttons do, and the ZIP archives read back with libzip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "FifoWatch.h"
#include "ModelWorld.h"
#include "RecorderModel.h"
#include "TakeFixtures.h"
#include "TakeZip.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;
using testing::ModelWorld;

// Fixture with a model made and empty helpers' lists; m refers to the model owned by w, so a test
// that resets w.model must not use m afterwards.
class Takes : public ::testing::Test {
protected:
    ModelWorld w;
    RecorderModel& m = w.make();

    fs::path recordings() const { return w.dir / "Recordings"; }

    // Takes "A" (oldest) … written into the library and loaded; list order is newest first.
    void addTakes(const std::vector<std::string>& names, const std::vector<test::TrackFixture>& tracks = {{}, {}}) {
        // Each take is one second younger than the one before, so the order never hangs on a tie.
        // Names A, B, C get 1000, 1001, 1002 and are listed as C, B, A, which makes A index 2.
        double created = 1000;
        for (const auto& n : names) test::writeTake(recordings(), n, created++, tracks);
        m.library().reload();
        // The reload hands its result over through the main queue, so the count is right only
        // after the drain.
        w.drain();
        ASSERT_EQ(m.library().takes().size(), names.size());
    }
    // Looks a take up by name, so tests need not work out its index. Returns null for an unknown
    // name.
    RecordedTakeRef take(const std::string& name) {
        for (const auto& t : m.library().takes())
            if (t->meta.name == name) return t;
        return nullptr;
    }
    // The name must be in the library, since the result of take() is used without a test for null.
    void check(const std::string& name) { m.library().toggleChecked(*take(name)); }

    // "title [symbol] enabled" for every command of a menu, sections flattened.
    static std::vector<std::string> rows(const std::vector<MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const MenuEntry& e : entries) {
            if (e.kind == MenuEntry::Kind::section) {
                // Entries of a section are indented by two spaces, so the expected rows also show
                // which commands are grouped.
                for (auto& r : rows(e.children)) out.push_back("  " + r);
                continue;
            }
            out.push_back(e.title + " [" + e.symbol + "]" + (e.enabled ? "" : " disabled") +
                          (e.destructive ? " destructive" : ""));
        }
        return out;
    }
    // Returns the first entry whose title begins with the prefix, looking one section deep. "Star"
    // therefore does not find "Remove Star". The result refers into the menu passed in: a
    // temporary menu lasts to the end of its statement, long enough to call the action there but
    // not to keep the entry.
    static const MenuEntry& find(const std::vector<MenuEntry>& entries, const std::string& prefix) {
        for (const MenuEntry& e : entries) {
            if (e.kind == MenuEntry::Kind::section) {
                for (const MenuEntry& c : e.children)
                    if (c.title.rfind(prefix, 0) == 0) return c;
            } else if (e.title.rfind(prefix, 0) == 0) {
                return e;
            }
        }
        // Ends the test with the wanted title, where a made-up empty entry would let it go on with
        // an action that does nothing.
        throw std::runtime_error("no entry " + prefix);
    }

    // The archive's entry names, in archive order, read back with libzip.
    static std::vector<std::string> listing(const fs::path& zip) {
        std::vector<std::string> names;
        int error = 0;
        // The consistency check makes libzip refuse an archive whose directory and entries
        // disagree, so a listing also shows that the file is well formed.
        zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive) {
            ADD_FAILURE() << zip << " does not open as a ZIP archive (libzip error " << error
                          << ")";
            return names;
        }
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        // Raw names come back as the bytes stored, without conversion, so the tests compare what
        // was really written.
        for (zip_int64_t i = 0; i < count; ++i)
            if (const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW))
                names.emplace_back(name);
        // Closes the archive without writing anything to it.
        zip_discard(archive);
        return names;
    }
    // Uses lstat, so a link would be judged as itself and not by its target. The mask keeps the
    // permission bits and drops the file type.
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // Lists the work folders still in the temporary folder, told by their prefix, so that files
    // planted by a test do not count.
    static std::vector<std::string> workFolders(const fs::path& temp) {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().rfind("zip-", 0) == 0) left.push_back(e.path().filename());
        return left;
    }
};

TEST_F(Takes, TheTakeMenuNamesEachItemAndFlipsTheStar) {
    addTakes({"Morning"});
    const RecordedTakeRef t = take("Morning");
    const Menu menu = m.contextMenu(t, 0);
    EXPECT_EQ(menu.title, "Morning");
    // Delete is indented because it stands in a section of its own.
    EXPECT_EQ(rows(menu.entries), (std::vector<std::string>{
                                      "Play [play.fill]", "Rename… [pencil]", "Star [star]",
                                      "Share… [square.and.arrow.up]", "Export… [folder]", "Show in File Manager [folder]",
                                      "  Delete… [trash] destructive"}));
    find(menu.entries, "Star").action();
    EXPECT_TRUE(t->meta.starred);
    // Opens the take anew from its folder, so this checks the disk and not the object the menu
    // changed.
    EXPECT_TRUE(RecordedTake::open(t->folder())->meta.starred) << "the sidecar holds the star";
    // The title is fixed when a menu is built, so a new one is made after each change.
    const Menu again = m.contextMenu(t, 0);
    EXPECT_EQ(find(again.entries, "Remove Star").symbol, "star.slash");
    find(again.entries, "Remove Star").action();
    EXPECT_EQ(find(m.contextMenu(t, 0).entries, "Star").title, "Star");
}

TEST_F(Takes, ShowInFinderRevealsTheFirstAudioFileOrTheFolderOfATakeWithoutTracks) {
    addTakes({"Two"});
    // Created at 5000, later than the 1000 of "Two", so "Empty" is index 0 and "Two" moves to
    // index 1. It has no tracks, so there is no file to reveal and the folder stands in.
    test::writeTake(recordings(), "Empty", 5000, {});
    m.library().reload();
    w.drain();
    find(m.contextMenu(take("Two"), 1).entries, "Show in File Manager").action();
    find(m.contextMenu(take("Empty"), 0).entries, "Show in File Manager").action();
    ASSERT_EQ(w.revealed.size(), 2u);
    EXPECT_EQ(w.revealed[0], recordings() / "Two" / "Two 1.wav");
    EXPECT_EQ(w.revealed[1], recordings() / "Empty");
}

TEST_F(Takes, PlayFromTheMenuSelectsTheTakeFirst) {
    addTakes({"A", "B"});
    // "A" is the older take and so index 1. The selection must move there even though playing then
    // fails.
    find(m.contextMenu(take("A"), 1).entries, "Play").action();
    EXPECT_EQ(m.library().selected(), 1);
    // Without an audio output the play fails with its own words.
    ASSERT_EQ(w.presenter->errors.size(), 1u);
    EXPECT_EQ(w.presenter->errors[0].first, "Cannot play A");
}

TEST_F(Takes, DeleteAsksInTheTakesWordsAndOnlyDeleteRemoves) {
    addTakes({"Solo", "B", "C", "D"});
    m.confirmDelete({take("Solo")});
    ASSERT_EQ(w.presenter->alerts.size(), 1u);
    // A reference into the presenter's list, used only until the next alert is added to it.
    const Alert& one = w.presenter->alerts[0];
    EXPECT_EQ(one.title, "Delete \u00ABSolo\u00BB?");
    EXPECT_EQ(one.message, "The audio files are deleted from this device.");
    ASSERT_EQ(one.actions.size(), 2u);
    EXPECT_EQ(one.actions[0].title, "Cancel");
    EXPECT_EQ(one.actions[0].style, Alert::Action::Style::cancel);
    EXPECT_EQ(one.actions[1].title, "Delete");
    EXPECT_EQ(one.actions[1].style, Alert::Action::Style::destructive);
    // Cancelling must leave the folder alone; the same take is needed again at the end.
    w.presenter->press("Cancel");
    EXPECT_TRUE(fs::exists(recordings() / "Solo"));

    m.confirmDelete({take("B"), take("C"), take("D")});
    // One take is called by its name, several by their number.
    EXPECT_EQ(w.presenter->alerts.back().title, "Delete 3 takes?");
    w.presenter->press("Delete");
    // The folders are removed and the list is renewed through the queue, so both are checked after
    // the drain.
    w.drain();
    EXPECT_FALSE(fs::exists(recordings() / "B"));
    EXPECT_FALSE(fs::exists(recordings() / "D"));
    ASSERT_EQ(m.library().takes().size(), 1u);
    EXPECT_EQ(m.library().takes()[0]->meta.name, "Solo");

    // The panel's delete button asks for its take.
    m.perform(9, 0, 0);
    EXPECT_EQ(w.presenter->alerts.back().title, "Delete \u00ABSolo\u00BB?");
    m.confirmDelete({});
    EXPECT_EQ(w.presenter->alerts.size(), 3u) << "an empty list asks nothing";
}

TEST_F(Takes, RenameOffersTheNameAndRenamesTheFolder) {
    addTakes({"Old"});
    m.askRename(take("Old"));
    ASSERT_EQ(w.presenter->alerts.size(), 1u);
    const Alert& a = w.presenter->alerts[0];
    EXPECT_EQ(a.title, "Rename Take");
    ASSERT_TRUE(a.field);
    EXPECT_EQ(a.field->text, "Old");
    EXPECT_EQ(a.actions[0].title, "Cancel");
    EXPECT_EQ(a.actions[1].title, "Rename");
    // The colon and the slash each become a hyphen, so the name can serve as a folder name. The
    // take's own name follows the cleaned form, which keeps the two equal.
    w.presenter->press("Rename", "New: day/night");
    w.drain();
    EXPECT_TRUE(fs::exists(recordings() / "New- day-night"));
    EXPECT_EQ(m.library().takes()[0]->meta.name, "New- day-night");
    EXPECT_TRUE(w.presenter->errors.empty());
}

TEST_F(Takes, WithoutAViewNoAlertIsShown) {
    addTakes({"A"});
    w.presenter.reset();  // the panel's view is gone
    // Each of the four calls would need the view. They must return without one, and deletion must
    // not go ahead when nobody could be asked.
    m.askRename(take("A"));
    m.confirmDelete({take("A")});
    m.share({take("A")});
    m.exportTakes({take("A")});
    EXPECT_TRUE(fs::exists(recordings() / "A"));
}

TEST_F(Takes, TheExportMenuFollowsSelectionAndChecks) {
    addTakes({"A", "B", "C"});
    // Nothing is selected or checked, so the commands that need either are disabled, while those
    // for the whole library stay open.
    m.library().setSelected(-1);
    EXPECT_EQ(rows(m.exportMenu().entries),
              (std::vector<std::string>{"  Share Selected Take… [square.and.arrow.up] disabled",
                                        "  Share Checked Takes… [doc.zipper] disabled",
                                        "  Share All Takes as ZIP… [archivebox]",
                                        "  Export Selected Take… [folder] disabled", "  Show in File Manager [macwindow]",
                                        "  Clear Checks [circle] disabled",
                                        "  Delete Checked Takes… [trash] disabled destructive"}));
    find(m.exportMenu().entries, "Show in File Manager").action();
    EXPECT_EQ(w.revealed.back(), recordings());

    // Index 0 is C, the newest, and the check goes to B. With two different takes the test can
    // tell which of them a command acts on: checks come before the selection.
    m.library().setSelected(0);
    check("B");
    Menu one = m.exportMenu();
    EXPECT_TRUE(find(one.entries, "Share Selected").enabled);
    EXPECT_EQ(find(one.entries, "Share Checked").title, "Share Checked Takes…");
    EXPECT_EQ(find(one.entries, "Export").title, "Export Checked Takes…");
    find(one.entries, "Export").action();
    ASSERT_EQ(w.presenter->exports.size(), 1u);
    EXPECT_EQ(w.presenter->exports[0], RecorderModel::audioFiles({take("B")})) << "checked, not selected";
    find(one.entries, "Share Checked").action();
    ASSERT_EQ(w.presenter->shares.size(), 1u) << "one checked take is shared without a ZIP";
    // The take's two tracks are handed over as they are.
    EXPECT_EQ(w.presenter->shares[0].first.size(), 2u);

    // With B already checked this makes three, so the title now counts them and speaks of a ZIP.
    check("A");
    check("C");
    Menu three = m.exportMenu();
    EXPECT_EQ(find(three.entries, "Share 3").title, "Share 3 Checked Takes as ZIP…");
    find(three.entries, "Clear Checks").action();
    EXPECT_TRUE(m.library().checked().empty());
    // The selection was not touched by clearing the checks, so the command speaks of the selected
    // take again.
    EXPECT_EQ(find(m.exportMenu().entries, "Export").title, "Export Selected Take…");
}

TEST_F(Takes, ThreeCheckedTakesShareOneArchiveOfTheirAudioFiles) {
    addTakes({"A", "B", "C"});
    check("A");
    check("B");
    check("C");
    find(m.exportMenu().entries, "Share 3").action();
    // The archive is made in the background, so the share comes later and has to be waited for.
    ASSERT_TRUE(w.until([&] { return !w.presenter->shares.empty(); }));
    const auto& [files, rect] = w.presenter->shares[0];
    ASSERT_EQ(files.size(), 1u);
    // In a private folder of its own inside the model's private folder, itself private.
    EXPECT_EQ(files[0].filename(), "Session Takes 2026-12-17 19.45.11.zip");
    // The path is tmp, then a work folder, then the archive, so the parent's parent must be tmp.
    EXPECT_EQ(files[0].parent_path().parent_path(), w.dir / "tmp");
    // Only the owner may enter the folder, and only the owner may read or write the archive.
    EXPECT_EQ(modeOf(files[0].parent_path()), 0700u);
    EXPECT_EQ(modeOf(files[0]), 0600u);
    // List order is newest first: C, B, A; only the audio files the sidecars list.
    EXPECT_EQ(listing(files[0]), (std::vector<std::string>{
                                     "Session Takes 2026-12-17 19.45.11/", "Session Takes 2026-12-17 19.45.11/A/",
                                     "Session Takes 2026-12-17 19.45.11/A/A 1.wav",
                                     "Session Takes 2026-12-17 19.45.11/A/A 2.wav",
                                     "Session Takes 2026-12-17 19.45.11/B/",
                                     "Session Takes 2026-12-17 19.45.11/B/B 1.wav",
                                     "Session Takes 2026-12-17 19.45.11/B/B 2.wav",
                                     "Session Takes 2026-12-17 19.45.11/C/",
                                     "Session Takes 2026-12-17 19.45.11/C/C 1.wav",
                                     "Session Takes 2026-12-17 19.45.11/C/C 2.wav"}));
    const fs::path archive = files[0];
    EXPECT_TRUE(w.presenter->errors.empty());
    // The archive stays for the program that took it until the model ends (the program quits).
    w.model.reset();
    EXPECT_FALSE(fs::exists(archive.parent_path()));
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
}

TEST_F(Takes, ArchivesAreMadeInPrivateFoldersNoPlantedFileCanTakeOrBlock) {
    addTakes({"A", "B"});
    // What another user could plant in a shared temporary folder: at the archive's old name, and
    // a link at a likely work folder's.
    const fs::path tmp = w.dir / "tmp";
    test::writeTake(w.dir / "elsewhere", "Victim", 1, {{}});
    // Writing to the archive's plain name in the temporary folder would follow this link and
    // overwrite its target.
    fs::create_symlink(w.dir / "elsewhere" / "Victim" / "Victim.wav",
                       tmp / "Session Takes 2026-12-17 19.45.11.zip");
    fs::create_directory(tmp /
                         "zip-planted");  // left by an earlier run: cleared at the first archive
    m.share(m.library().takes());
    ASSERT_TRUE(w.until([&] { return !w.presenter->shares.empty(); }));
    const fs::path first = w.presenter->shares[0].first.at(0);
    EXPECT_NE(first.parent_path(), tmp);
    EXPECT_FALSE(fs::exists(tmp / "zip-planted"));
    // 1000 bytes is the size the fixture wrote. A write through the link would have changed it.
    EXPECT_EQ(fs::file_size(w.dir / "elsewhere" / "Victim" / "Victim.wav"), 1000u)
        << "the link's target is untouched";
    // The next archive of the same name replaces the first one; another name keeps it.
    m.share(m.library().takes());
    ASSERT_TRUE(w.until([&] { return w.presenter->shares.size() == 2; }));
    const fs::path second = w.presenter->shares[1].first.at(0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(workFolders(tmp).size(), 1u);
}

TEST_F(Takes, AllTakesOfAOneTakeLibraryZipUnderTheTakesName) {
    // A take with one track has a file without a number, "Only.wav", where two tracks would give
    // "Only 1.wav" and "Only 2.wav".
    addTakes({"Only"}, {{}});
    find(m.exportMenu().entries, "Share All").action();
    ASSERT_TRUE(w.until([&] { return !w.presenter->shares.empty(); }));
    const fs::path zip = w.presenter->shares[0].first.at(0);
    EXPECT_EQ(zip.filename(), "Only.zip");
    // The outer folder is named after the archive and the inner one after the take. Here both have
    // the same name, so it appears twice.
    EXPECT_EQ(listing(zip), (std::vector<std::string>{"Only/", "Only/Only/", "Only/Only/Only.wav"}));
}

TEST_F(Takes, TheArchiveNameNeverLeavesTheTemporaryFolder) {
    // The sidecar's name is the user's (or anyone's who wrote the file): it is cleaned like a
    // rename, so "..", "/" and ":" cannot reach outside T.
    struct Case {
        std::string name, archive;
    };
    // Separators inside a name become hyphens, as in "a/b:c". A name that is empty, or that begins
    // with a dot once leading spaces are gone, is replaced by "Take" as a whole.
    const Case cases[] = {
        {"../../escape", "Take.zip"}, {"..", "Take.zip"}, {"a/b:c", "a-b-c.zip"},
        {"  .hidden", "Take.zip"},           {"", "Take.zip"},   {"Gig 12", "Gig 12.zip"},
    };
    test::writeTake(w.dir / "src", "T", 1, {{}});
    for (const Case& c : cases) {
        // The builder is called directly, without the model, so the name reaches it just as
        // written here.
        TakeZipJob job;
        job.name = c.name;
        job.entries = {{"T", {w.dir / "src" / "T" / "T.wav"}}};
        job.temporaryDirectory = w.dir / "tmp";
        const TakeZipResult zip = buildTakeZip(job);
        ASSERT_TRUE(zip.archive) << c.name << ": " << zip.error;
        EXPECT_EQ(zip.archive->filename(), c.archive) << c.name;
        EXPECT_EQ(zip.archive->parent_path().parent_path(), w.dir / "tmp");
        // Takes the work folder away together with the archive, which the check after the loop
        // relies on.
        removeTakeZip(*zip.archive);
    }
    // From a work folder inside tmp, "../../escape" would lead to exactly this place.
    EXPECT_FALSE(fs::exists(w.dir / "escape.zip"));
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
}

TEST_F(Takes, EntryNamesAreSafeForEveryExtractor) {
    // Take names (the archive's root) and take folder names may hold anything a file name can:
    // "\" (a separator to some extractors), "..", control characters, bytes that are not UTF-8.
    // Each is replaced, never dropped, so the entry keeps its place and its neighbours' names.
    struct Case {
        std::string name, folder, file;
        std::vector<std::string> entries;
    };
    // A backslash becomes a hyphen and a control character an underscore. A folder called ".."
    // becomes "__", but in "..\x.wav" the dots are part of a longer name and stay. Each of the two
    // bytes that are not UTF-8 gives one replacement character, so the length in signs is kept.
    const Case cases[] = {
        {"a\\..\\..\\..\\evil",
         "T",
         "T.wav",
         {"a-..-..-..-evil/", "a-..-..-..-evil/T/", "a-..-..-..-evil/T/T.wav"}},
        {"Esc\x1b[31m",
         "Bell\a",
         "Tab\there.wav",
         {"Esc_[31m/", "Esc_[31m/Bell_/", "Esc_[31m/Bell_/Tab_here.wav"}},
        {"Gig", "..", "..\\x.wav", {"Gig/", "Gig/__/", "Gig/__/..-x.wav"}},
        {"Gig",
         "\xff\xfe",
         "del\x7f.wav",
         {"Gig/", "Gig/\uFFFD\uFFFD/", "Gig/\uFFFD\uFFFD/del_.wav"}},
    };
    test::writeTake(w.dir / "src", "T", 1, {{}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On Linux a backslash, a tab or a delete character is an ordinary part of a file name, so
        // such files can really be made. The odd folder names are given to the job alone.
        const fs::path file = w.dir / "src" / c.file;
        fs::copy_file(w.dir / "src" / "T" / "T.wav", file, fs::copy_options::overwrite_existing);
        TakeZipJob job;
        job.name = c.name;
        job.entries = {{c.folder, {file}}};
        job.temporaryDirectory = w.dir / "tmp";
        const TakeZipResult zip = buildTakeZip(job);
        ASSERT_TRUE(zip.archive) << zip.error;
        EXPECT_EQ(listing(*zip.archive), c.entries);
        removeTakeZip(*zip.archive);
    }
}

TEST_F(Takes, AFailedArchiveLeavesNoWorkFolderAndNoArchiveAndSaysWhy) {
    addTakes({"A", "B"});
    // Removed after the library was loaded, so the take still lists the file when the archive is
    // made.
    fs::remove(recordings() / "A" / "A 2.wav");  // listed, but not there
    // The outer optional tells whether the callback has run, the inner one whether there is an
    // archive. With a single optional, a failure would look like no answer yet.
    std::optional<std::optional<fs::path>> result;
    std::string why;
    m.makeZip(m.library().takes(), [&](std::optional<fs::path> zip, const std::string& error) {
        result = zip;
        why = error;
    });
    // The callback writes to the locals above by reference, so the test must not go past this
    // point before it has run.
    ASSERT_TRUE(w.until([&] { return result.has_value(); }));
    // One unreadable file gives up the whole archive. A ZIP that quietly lacked a track could be
    // taken for complete.
    EXPECT_FALSE(*result);
    EXPECT_EQ(why,
              "\u00ABA 2.wav\u00BB of \u00ABA\u00BB cannot be read: No such file or directory.");
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
    // Sharing them says so instead of showing nothing.
    m.share(m.library().takes());
    ASSERT_TRUE(w.until([&] { return !w.presenter->errors.empty(); }));
    EXPECT_TRUE(w.presenter->shares.empty());
    EXPECT_EQ(w.presenter->errors[0].first, "Cannot Make the ZIP Archive");
    EXPECT_EQ(w.presenter->errors[0].second, why);
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
}

TEST_F(Takes, OnlyRegularFilesGoIntoAnArchiveAndNoneBlocksOrGrowsIt) {
    // Track files as a take folder someone sent could hold them. Each ends the archive with a
    // message; none is read (a FIFO would block the worker for good, /dev/zero never ends).
    test::writeTake(w.dir / "src", "T", 1, {{}, {}});
    // The first track stays a proper file, and the second is replaced in each case.
    const fs::path good = w.dir / "src" / "T" / "T 1.wav", odd = w.dir / "src" / "T" / "T 2.wav";
    test::writeTake(w.dir / "elsewhere", "Secret", 1, {{}});
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error;
    };
    const std::string shownOdd = "\u00ABT 2.wav\u00BB of \u00ABT\u00BB";
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0); },
         shownOdd + " is not a regular file."},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", odd); },
         shownOdd + " is a link, not a file of the take."},
        {"a link out of the take",
         [&] { fs::create_symlink(w.dir / "elsewhere" / "Secret" / "Secret.wav", odd); },
         shownOdd + " is a link, not a file of the take."},
        {"a folder", [&] { fs::create_directory(odd); }, shownOdd + " is not a regular file."},
        {"missing", [] {}, shownOdd + " cannot be read: No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears what the last case left. A link is removed itself, not its target, and the error
        // code keeps an absent file from throwing.
        fs::remove_all(odd, ec);
        c.make();
        TakeZipJob job;
        job.name = "T";
        // The good file comes first, so the refusal of the second must also discard an archive
        // that already had something to hold.
        job.entries = {{"T", {good, odd}}};
        job.temporaryDirectory = w.dir / "tmp";
        TakeZipResult zip;
        // Run under a guard, so that a builder stuck on the FIFO fails the test and does not hang
        // it.
        EXPECT_TRUE(
            ostrel::testing::returnsWithoutBlocking([&] { zip = buildTakeZip(job); }, {odd}))
            << "the archive waited on the FIFO";
        EXPECT_FALSE(zip.archive);
        EXPECT_EQ(zip.error, c.error);
        EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
    }
}

TEST_F(Takes, LinkedTrackFilesAreLeftOutOfSharesExportsZipsAndDragsAndNamed) {
    addTakes({"A", "B"});
    test::writeTake(w.dir / "elsewhere", "Secret", 1, {{}});
    fs::remove(recordings() / "A" / "A 2.wav");
    // The target is a readable audio file, so the link is left out for being a link and not
    // because reading it fails.
    fs::create_symlink(w.dir / "elsewhere" / "Secret" / "Secret.wav",
                       recordings() / "A" / "A 2.wav");
    const fs::path kept = recordings() / "A" / "A 1.wav";
    // Title and message of the alert expected from each of the three ways below. It names the file
    // and its take.
    const std::pair<std::string, std::string> note{
        "Some Files Were Left Out",
        "Only a take's own audio files are handed on. Left out, as links or special files:\nA "
        "2.wav in \u00ABA\u00BB"};

    // A drag leaves the file out without an alert: the first error counted below comes from the
    // share.
    EXPECT_EQ(m.dragItems(take("A")), std::vector<fs::path>{kept});

    m.share({take("A")});
    ASSERT_EQ(w.presenter->shares.size(), 1u);
    EXPECT_EQ(w.presenter->shares[0].first, std::vector<fs::path>{kept});
    ASSERT_EQ(w.presenter->errors.size(), 1u);
    EXPECT_EQ(w.presenter->errors[0], note);

    m.exportTakes({take("A")});
    ASSERT_EQ(w.presenter->exports.size(), 1u);
    EXPECT_EQ(w.presenter->exports[0], std::vector<fs::path>{kept});
    ASSERT_EQ(w.presenter->errors.size(), 2u);
    EXPECT_EQ(w.presenter->errors[1], note);

    // The model drops the link before the archive is made, so this one succeeds, while the builder
    // given the link directly refuses it.
    m.shareAllAsZip();
    ASSERT_TRUE(w.until([&] { return w.presenter->shares.size() == 2; }));
    EXPECT_EQ(w.presenter->errors.size(), 3u);
    // A keeps its first track, and B is complete.
    EXPECT_EQ(
        listing(w.presenter->shares[1].first.at(0)),
        (std::vector<std::string>{
            "Session Takes 2026-12-17 19.45.11/", "Session Takes 2026-12-17 19.45.11/A/",
            "Session Takes 2026-12-17 19.45.11/A/A 1.wav", "Session Takes 2026-12-17 19.45.11/B/",
            "Session Takes 2026-12-17 19.45.11/B/B 1.wav",
            "Session Takes 2026-12-17 19.45.11/B/B 2.wav"}));
}

TEST_F(Takes, FilesOnAnotherVolumeAreCopiedInsteadOfLinked) {
    // /dev/shm is a memory file system, another volume than the archive's folder: the archive
    // reads the files where they are.
    struct ShmDir {
        fs::path path;
        ShmDir() {
            char name[] = "/dev/shm/ostrel-zip-XXXXXX";
            if (::mkdtemp(name)) path = name;
        }
        // Runs however the test is left, by a failed ASSERT or a skip too, so nothing stays behind
        // in shared memory. The error code keeps the destructor from throwing.
        ~ShmDir() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    } shm;
    if (shm.path.empty()) GTEST_SKIP() << "no /dev/shm";
    struct {
        const fs::path& p;
        const fs::path& path() const { return p; }
    } other{shm.path};
    test::writeTake(other.path(), "Far", 1, {{}});
    std::error_code ec;
    // A hard link cannot cross file systems. If this one succeeds, both folders are on one volume
    // and the case cannot be shown, so the test is skipped.
    fs::create_hard_link(other.path() / "Far" / "Far.wav", w.dir / "tmp" / "probe", ec);
    if (!ec) GTEST_SKIP() << "/dev/shm shares a volume with the temporary folder here";
    TakeZipJob job;
    job.name = "Far";
    job.entries = {{"Far", {other.path() / "Far" / "Far.wav"}}};
    job.temporaryDirectory = w.dir / "tmp";
    const TakeZipResult zip = buildTakeZip(job);
    ASSERT_TRUE(zip.archive) << zip.error;
    EXPECT_EQ(listing(*zip.archive),
              (std::vector<std::string>{"Far/", "Far/Far/", "Far/Far/Far.wav"}));
}

TEST_F(Takes, DraggingSkipsUnreadableFilesWhileSharingStillListsThem) {
    addTakes({"A"});
    // A file that is gone, not a link. The drag leaves it out, while the share still lists both
    // files and so does not hide that one is lost.
    fs::remove(recordings() / "A" / "A 1.wav");
    EXPECT_EQ(m.dragItems(take("A")), (std::vector<fs::path>{recordings() / "A" / "A 2.wav"}));
    // The rectangle is the place of the control that was pressed, and it must reach the presenter
    // unchanged along with the files.
    m.perform(8, 0, 0, {10, 20, 30, 40});
    ASSERT_EQ(w.presenter->shares.size(), 1u);
    EXPECT_EQ(w.presenter->shares[0].first.size(), 2u);
    EXPECT_EQ(w.presenter->shares[0].second, (ControlRect{10, 20, 30, 40}));
}

}  // namespace
}  // namespace ostrel::recorder
