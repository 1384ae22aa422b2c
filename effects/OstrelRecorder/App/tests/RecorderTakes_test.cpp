// The take menu, rename and delete, and export: the menus' tables, the alerts' words and what
// their buttons do, and the ZIP archives read back by unzip.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "ModelWorld.h"
#include "RecorderModel.h"
#include "TakeFixtures.h"
#include "TakeZip.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;
using testing::ModelWorld;

class Takes : public ::testing::Test {
protected:
    ModelWorld w;
    RecorderModel& m = w.make();

    fs::path recordings() const { return w.dir / "Recordings"; }

    // Takes "A" (oldest) … written into the library and loaded; list order is newest first.
    void addTakes(const std::vector<std::string>& names, const std::vector<test::TrackFixture>& tracks = {{}, {}}) {
        double created = 1000;
        for (const auto& n : names) test::writeTake(recordings(), n, created++, tracks);
        m.library().reload();
        w.drain();
        ASSERT_EQ(m.library().takes().size(), names.size());
    }
    RecordedTakeRef take(const std::string& name) {
        for (const auto& t : m.library().takes())
            if (t->meta.name == name) return t;
        return nullptr;
    }
    void check(const std::string& name) { m.library().toggleChecked(*take(name)); }

    // "title [symbol] enabled" for every command of a menu, sections flattened.
    static std::vector<std::string> rows(const std::vector<MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const MenuEntry& e : entries) {
            if (e.kind == MenuEntry::Kind::section) {
                for (auto& r : rows(e.children)) out.push_back("  " + r);
                continue;
            }
            out.push_back(e.title + " [" + e.symbol + "]" + (e.enabled ? "" : " disabled") +
                          (e.destructive ? " destructive" : ""));
        }
        return out;
    }
    static const MenuEntry& find(const std::vector<MenuEntry>& entries, const std::string& prefix) {
        for (const MenuEntry& e : entries) {
            if (e.kind == MenuEntry::Kind::section) {
                for (const MenuEntry& c : e.children)
                    if (c.title.rfind(prefix, 0) == 0) return c;
            } else if (e.title.rfind(prefix, 0) == 0) {
                return e;
            }
        }
        throw std::runtime_error("no entry " + prefix);
    }

    // What `unzip -l` lists, names only, in archive order.
    static std::vector<std::string> listing(const fs::path& zip) {
        const std::string command = "unzip -Z1 '" + zip.string() + "'";
        std::vector<std::string> names;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return names;
        char line[4096];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            names.push_back(s);
        }
        ::pclose(pipe);
        return names;
    }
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
    EXPECT_EQ(rows(menu.entries), (std::vector<std::string>{
                                      "Play [play.fill]", "Rename… [pencil]", "Star [star]",
                                      "Share… [square.and.arrow.up]", "Export… [folder]", "Show in File Manager [folder]",
                                      "  Delete… [trash] destructive"}));
    find(menu.entries, "Star").action();
    EXPECT_TRUE(t->meta.starred);
    EXPECT_TRUE(RecordedTake::open(t->folder())->meta.starred) << "the sidecar holds the star";
    const Menu again = m.contextMenu(t, 0);
    EXPECT_EQ(find(again.entries, "Remove Star").symbol, "star.slash");
    find(again.entries, "Remove Star").action();
    EXPECT_EQ(find(m.contextMenu(t, 0).entries, "Star").title, "Star");
}

TEST_F(Takes, ShowInFinderRevealsTheFirstAudioFileOrTheFolderOfATakeWithoutTracks) {
    addTakes({"Two"});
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
    const Alert& one = w.presenter->alerts[0];
    EXPECT_EQ(one.title, "Delete \u00ABSolo\u00BB?");
    EXPECT_EQ(one.message, "The audio files are deleted from this device.");
    ASSERT_EQ(one.actions.size(), 2u);
    EXPECT_EQ(one.actions[0].title, "Cancel");
    EXPECT_EQ(one.actions[0].style, Alert::Action::Style::cancel);
    EXPECT_EQ(one.actions[1].title, "Delete");
    EXPECT_EQ(one.actions[1].style, Alert::Action::Style::destructive);
    w.presenter->press("Cancel");
    EXPECT_TRUE(fs::exists(recordings() / "Solo"));

    m.confirmDelete({take("B"), take("C"), take("D")});
    EXPECT_EQ(w.presenter->alerts.back().title, "Delete 3 takes?");
    w.presenter->press("Delete");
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
    w.presenter->press("Rename", "New: day/night");
    w.drain();
    EXPECT_TRUE(fs::exists(recordings() / "New- day-night"));
    EXPECT_EQ(m.library().takes()[0]->meta.name, "New- day-night");
    EXPECT_TRUE(w.presenter->errors.empty());
}

TEST_F(Takes, WithoutAViewNoAlertIsShown) {
    addTakes({"A"});
    w.presenter.reset();  // the panel's view is gone
    m.askRename(take("A"));
    m.confirmDelete({take("A")});
    m.share({take("A")});
    m.exportTakes({take("A")});
    EXPECT_TRUE(fs::exists(recordings() / "A"));
}

TEST_F(Takes, TheExportMenuFollowsSelectionAndChecks) {
    addTakes({"A", "B", "C"});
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
    EXPECT_EQ(w.presenter->shares[0].first.size(), 2u);

    check("A");
    check("C");
    Menu three = m.exportMenu();
    EXPECT_EQ(find(three.entries, "Share 3").title, "Share 3 Checked Takes as ZIP…");
    find(three.entries, "Clear Checks").action();
    EXPECT_TRUE(m.library().checked().empty());
    EXPECT_EQ(find(m.exportMenu().entries, "Export").title, "Export Selected Take…");
}

TEST_F(Takes, ThreeCheckedTakesShareOneArchiveOfTheirAudioFiles) {
    addTakes({"A", "B", "C"});
    check("A");
    check("B");
    check("C");
    find(m.exportMenu().entries, "Share 3").action();
    ASSERT_TRUE(w.until([&] { return !w.presenter->shares.empty(); }));
    const auto& [files, rect] = w.presenter->shares[0];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], w.dir / "tmp" / "Session Takes 2026-12-17 19.45.11.zip");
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
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
}

TEST_F(Takes, AllTakesOfAOneTakeLibraryZipUnderTheTakesName) {
    addTakes({"Only"}, {{}});
    find(m.exportMenu().entries, "Share All").action();
    ASSERT_TRUE(w.until([&] { return !w.presenter->shares.empty(); }));
    const fs::path zip = w.presenter->shares[0].first.at(0);
    EXPECT_EQ(zip.filename(), "Only.zip");
    EXPECT_EQ(listing(zip), (std::vector<std::string>{"Only/", "Only/Only/", "Only/Only/Only.wav"}));
}

TEST_F(Takes, TheArchiveNameNeverLeavesTheTemporaryFolder) {
    // The sidecar's name is the user's (or anyone's who wrote the file): it is cleaned like a
    // rename, so "..", "/" and ":" cannot reach outside T.
    struct Case {
        std::string name, archive;
    };
    const Case cases[] = {
        {"../../escape", "Take.zip"}, {"..", "Take.zip"}, {"a/b:c", "a-b-c.zip"},
        {"  .hidden", "Take.zip"},           {"", "Take.zip"},   {"Gig 12", "Gig 12.zip"},
    };
    test::writeTake(w.dir / "src", "T", 1, {{}});
    for (const Case& c : cases) {
        TakeZipJob job;
        job.name = c.name;
        job.entries = {{"T", {w.dir / "src" / "T" / "T.wav"}}};
        job.temporaryDirectory = w.dir / "tmp";
        const auto zip = buildTakeZip(job);
        ASSERT_TRUE(zip) << c.name;
        EXPECT_EQ(*zip, w.dir / "tmp" / c.archive) << c.name;
        EXPECT_EQ(zip->parent_path(), w.dir / "tmp");
    }
    EXPECT_FALSE(fs::exists(w.dir / "escape.zip"));
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
}

TEST_F(Takes, AFailedArchiveLeavesNoWorkFolderAndNoArchive) {
    addTakes({"A", "B"});
    fs::remove(recordings() / "A" / "A 2.wav");  // listed, but neither linkable nor copyable
    std::optional<std::optional<fs::path>> result;
    m.makeZip(m.library().takes(), [&](std::optional<fs::path> zip) { result = zip; });
    ASSERT_TRUE(w.until([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(workFolders(w.dir / "tmp").empty());
    EXPECT_FALSE(fs::exists(w.dir / "tmp" / "Session Takes 2026-12-17 19.45.11.zip"));
    // Sharing them shows nothing.
    m.share(m.library().takes());
    w.until([] { return false; }, 0.2);
    EXPECT_TRUE(w.presenter->shares.empty());
}

TEST_F(Takes, FilesOnAnotherVolumeAreCopiedInsteadOfLinked) {
    // /dev/shm is a memory file system: no hard link from there reaches the temporary folder.
    struct ShmDir {
        fs::path path;
        ShmDir() {
            char name[] = "/dev/shm/ostrel-zip-XXXXXX";
            if (::mkdtemp(name)) path = name;
        }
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
    fs::create_hard_link(other.path() / "Far" / "Far.wav", w.dir / "tmp" / "probe", ec);
    if (!ec) GTEST_SKIP() << "/dev/shm shares a volume with the temporary folder here";
    TakeZipJob job;
    job.name = "Far";
    job.entries = {{"Far", {other.path() / "Far" / "Far.wav"}}};
    job.temporaryDirectory = w.dir / "tmp";
    const auto zip = buildTakeZip(job);
    ASSERT_TRUE(zip);
    EXPECT_EQ(listing(*zip), (std::vector<std::string>{"Far/", "Far/Far/", "Far/Far/Far.wav"}));
}

TEST_F(Takes, DraggingSkipsUnreadableFilesWhileSharingStillListsThem) {
    addTakes({"A"});
    fs::remove(recordings() / "A" / "A 1.wav");
    EXPECT_EQ(m.dragItems(take("A")), (std::vector<fs::path>{recordings() / "A" / "A 2.wav"}));
    m.perform(8, 0, 0, {10, 20, 30, 40});
    ASSERT_EQ(w.presenter->shares.size(), 1u);
    EXPECT_EQ(w.presenter->shares[0].first.size(), 2u);
    EXPECT_EQ(w.presenter->shares[0].second, (ControlRect{10, 20, 30, 40}));
}

}  // namespace
}  // namespace ostrel::recorder
