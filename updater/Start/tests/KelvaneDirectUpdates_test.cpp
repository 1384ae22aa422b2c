/*
 * Runs the updater start code against throwaway plug-ins folders, then against the bundle from the
 * build tree. The fixture's tests put a good, a broken or no bundle in the folder, call start, and
 * judge the outcome by the captured log lines and by the lines the counting bundle appends to a
 * file. The started flag and the folder override are process-wide and outlast a test, so the
 * fixture sets them on entry and clears them on exit. The tests outside the fixture clear the
 * override themselves.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ApplicationMainMenu.h"
#include "KelvaneDirectUpdates.h"
#include "LogCapture.h"
#include "QtTestApp.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

constexpr char kMissing[] = "OstrelUpdater.bundle missing: no automatic updates";
constexpr char kFailed[] = "OstrelUpdater.bundle failed to load: ";

// Each test looks into a plug-ins folder of its own, as a fresh process would start.
class KelvaneDirectUpdatesTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so plugIns already holds its path. The folder
    // starts out existing but empty: without an install, start fails at the file check, not at the
    // folder check.
    KelvaneDirectUpdatesTest() {
        KelvaneDirectUpdates::resetForTesting();
        KelvaneDirectUpdates::setPlugInsFolderForTesting(plugIns);
        fs::create_directories(plugIns);
    }
    ~KelvaneDirectUpdatesTest() override {
        KelvaneDirectUpdates::setPlugInsFolderForTesting(std::nullopt);
        KelvaneDirectUpdates::resetForTesting();
    }

    // Copies under the name start looks for, whatever the built file is called. copy_file throws
    // when the target exists, so a test can install once.
    void install(const char* built) { fs::copy_file(built, plugIns / KelvaneDirectUpdates::kBundleFile); }
    // A calls file that was never created reads as zero lines, so 0 means the entry did not run.
    int entryCalls() const {
        std::ifstream in(calls);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == "OstrelUpdater_start";
        return n;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) out.push_back(l.message);
        return out;
    }

    // Declaration order matters: both paths derive from dir, and callsEnv reads calls.
    ostrel::testing::TempDir dir{"ostrel-plugins"};
    fs::path plugIns = dir / "lib/OstrelRecorder/PlugIns";
    fs::path calls = dir / "calls";
    ostrel::testing::ScopedEnv callsEnv{"OSTREL_TEST_BUNDLE_CALLS", calls.c_str()};
    log::LogCapture log;
};

// The first pass has no folder, the second an empty one, which covers both checks in start.
// Without the reset in the loop, the second pass would return early and log nothing.
TEST_F(KelvaneDirectUpdatesTest, NoBundleLogsOnceThatUpdatesAreMissing) {
    for (bool folder : {false, true}) {
        KelvaneDirectUpdates::resetForTesting();
        KelvaneDirectUpdates::setPlugInsFolderForTesting(folder ? plugIns : dir / "no-such-folder");
        log::LogCapture capture;
        KelvaneDirectUpdates::start();
        KelvaneDirectUpdates::start();
        ASSERT_EQ(capture.lines().size(), 1u) << folder;
        EXPECT_EQ(capture.lines()[0].message, kMissing);
        EXPECT_EQ(capture.lines()[0].level, log::Level::Error);
    }
}

TEST_F(KelvaneDirectUpdatesTest, AGarbageBundleLogsTheLoadersReason) {
    const fs::path bundle = plugIns / KelvaneDirectUpdates::kBundleFile;
    std::ofstream(bundle) << "this is not a shared object\n";
    // The loader's own words for this file, to compare with.
    ASSERT_EQ(::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    // Copied at once, because the dlopen inside start may overwrite the loader's message.
    const std::string why = ::dlerror();
    ASSERT_NE(why.find(bundle.string()), std::string::npos);

    KelvaneDirectUpdates::start();
    KelvaneDirectUpdates::start();
    EXPECT_EQ(messages(), std::vector<std::string>{kFailed + why});
}

TEST_F(KelvaneDirectUpdatesTest, ABundleWithoutTheEntryIsSilent) {
    install(OSTREL_NO_ENTRY_BUNDLE);
    KelvaneDirectUpdates::start();
    EXPECT_TRUE(messages().empty());
}

TEST_F(KelvaneDirectUpdatesTest, TheEntryIsCalledOncePerProcess) {
    install(OSTREL_COUNTING_BUNDLE);
    KelvaneDirectUpdates::start();
    KelvaneDirectUpdates::start();
    EXPECT_EQ(entryCalls(), 1);
    EXPECT_TRUE(messages().empty());
}

// The started flag is set before the folder is looked up, so even a bundle that would now load is
// ignored.
TEST_F(KelvaneDirectUpdatesTest, AFailedFirstStartIsNotRetried) {
    KelvaneDirectUpdates::start();  // nothing there yet
    install(OSTREL_COUNTING_BUNDLE);
    KelvaneDirectUpdates::start();
    EXPECT_EQ(entryCalls(), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{kMissing});
}

TEST(KelvaneDirectUpdatesFolder, BesideTheProgramOrInTheBuildTree) {
    KelvaneDirectUpdates::setPlugInsFolderForTesting(std::nullopt);
    const auto folder = KelvaneDirectUpdates::builtInPlugInsFolder();
    ASSERT_TRUE(folder);
    // This test program runs from the build tree, so the tree's folder, where the bundle is built.
    EXPECT_EQ(*folder / KelvaneDirectUpdates::kBundleFile, fs::path(OSTREL_REAL_BUNDLE));
}

// The bundle as built, loaded from the build tree's plug-ins folder into an application with a
// main menu.
TEST(KelvaneDirectUpdatesBundle, StartsTheRealBundleWhichInstallsTheMenuItem) {
    ostrel::testing::TempDir config{"ostrel-config"};
    ostrel::testing::ScopedEnv home("XDG_CONFIG_HOME", config.path().c_str());
    QApplication& app = ostrel::testing::qtTestApp<QApplication>();
    (void)app;
    // No look for updates on its own, and none could reach the network.
    platform::UserDefaults::standard().setBool("OstrelUpdater.automaticChecks", false);
    platform::UserDefaults::standard().setString("OstrelUpdater.feedURL", "http://updates.example.com/appcast.xml");

    KelvaneDirectUpdates::resetForTesting();
    KelvaneDirectUpdates::setPlugInsFolderForTesting(std::nullopt);
    log::LogCapture log;
    QMainWindow window;
    QMenu* appMenu = window.menuBar()->addMenu("Ostrel Recorder");
    appMenu->addAction("About Ostrel Recorder");
    appMenu->addAction("Quit Ostrel Recorder")->setMenuRole(QAction::QuitRole);
    window.show();

    KelvaneDirectUpdates::start(window.menuBar());
    KelvaneDirectUpdates::start(window.menuBar());
    EXPECT_EQ(platform::applicationMainMenu(), window.menuBar());
    EXPECT_TRUE(log.lines().empty());
    // Two actions were added above and the bundle adds one; a second run of the entry could add a
    // fourth. Index 1 puts the new item between About and Quit.
    ASSERT_EQ(appMenu->actions().size(), 3);
    EXPECT_EQ(appMenu->actions()[1]->text(), QString::fromUtf8("Check for Updates\u2026"));
    // Clears only the started flag; the bundle stays loaded.
    KelvaneDirectUpdates::resetForTesting();
}

}  // namespace
}  // namespace ostrel::updates
