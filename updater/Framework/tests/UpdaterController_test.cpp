/*
 * Drives the updater controller against the loopback server with a driver that records dialogs as
 * strings. Checks the user asks for must always end in a dialog, while those the controller starts
 * by itself show only a newer version and otherwise go to the log. The time of the last check
 * lives in a defaults file in a temporary directory, so tests can set it, remove it or see that it
 * was written. Several tests prove that nothing happens by turning the event loop for a fixed time
 * and then looking at the recorded dialogs or the server's count.
 */
#include "UpdaterController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include "FeedFixture.h"
#include "LogCapture.h"
#include "QtTestApp.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::update {
namespace {

using namespace testing;

// Each call adds one string that begins with the kind of dialog, so a comparison of the whole list
// checks kind, order and number at once.
struct RecordingDriver final : UpdateUserDriver {
    void showUpToDate(const UpdateCheckResult& r) override {
        shown.push_back("up to date " + r.currentVersion);
    }
    void showUpdateFound(const UpdateCheckResult& r) override {
        shown.push_back("found " + r.item.version);
    }
    void showError(const UpdateCheckResult& r) override { shown.push_back("error " + r.error); }
    std::vector<std::string> shown;
};

class UpdaterControllerTest : public ::testing::Test {
protected:
    void SetUp() override { ostrel::testing::qtTestApp<QCoreApplication>(); }

    // The pointers in the environment lead to members of the fixture. The controllers are locals
    // of the tests and so are gone before these members are.
    UpdaterController::Environment environment(bool automatic = true) {
        UpdaterController::Environment e;
        e.settings = {.feedURL = server.feedURL(),
                      .publicKey = testPublicKey(),
                      .automaticChecks = automatic};
        e.currentVersion = "1.5";
        e.driver = &driver;
        e.defaults = &defaults;
        e.trustedCertificates = server.trustedCertificates();
        return e;
    }

    FeedServer server;
    RecordingDriver driver;
    ostrel::testing::TempDir dir{"ostrel-updater"};
    platform::UserDefaults defaults{dir / "defaults.ini"};
};

TEST_F(UpdaterControllerTest, ACheckTheUserAsksForReportsEveryOutcome) {
    // With false the controller does not look on its own at the start, so the recorded dialogs
    // come only from the calls below.
    UpdaterController controller(false, environment());
    server.serve(feedXml({signedItem("1.5")}));
    controller.checkForUpdates();
    controller.checkForUpdates();  // asked twice while waiting: one answer
    // The answer must be in before the next serve(), or the first request could be given the
    // second feed.
    ASSERT_TRUE(runUntil([&] { return !controller.checking(); }));
    server.serve(feedXml({signedItem("2.0")}));
    controller.checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return !controller.checking(); }));
    server.serve("garbage");
    controller.checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return driver.shown.size() == 3; }));
    // Three dialogs for four calls: the second call joined the first instead of adding an answer.
    ASSERT_EQ(driver.shown.size(), 3u);
    EXPECT_EQ(driver.shown[0], "up to date 1.5");
    EXPECT_EQ(driver.shown[1], "found 2.0");
    EXPECT_NE(driver.shown[2].find("error The update information is not readable"),
              std::string::npos);
    EXPECT_TRUE(defaults.stringForKey(kLastCheckTimeKey).has_value());
}

TEST_F(UpdaterControllerTest, StartedItLooksAtOnceAndShowsOnlyANewerVersion) {
    server.serve(feedXml({signedItem("2.0")}));
    UpdaterController controller(true, environment());
    ASSERT_TRUE(runUntil([&] { return !driver.shown.empty(); }));
    EXPECT_EQ(driver.shown, std::vector<std::string>{"found 2.0"});
    // The single look at the start is all: finding a version does not lead to another request.
    EXPECT_EQ(server.hits(), 1);
}

TEST_F(UpdaterControllerTest, LooksOnItsOwnAtMostOnceADayAndOnlyWhenAllowed) {
    server.serve(feedXml({signedItem("2.0")}));
    // An hour ago is well within the day, so this controller has to stay quiet although automatic
    // checks are allowed.
    defaults.setString(
        kLastCheckTimeKey,
        QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate).toStdString());
    {
        UpdaterController controller(true, environment());
        runUntil([] { return false; }, 0.5);
    }
    // With the time gone a look would be due, which leaves the switched-off setting as the only
    // thing that holds the next controller back.
    defaults.removeObject(kLastCheckTimeKey);
    {
        UpdaterController controller(true, environment(false));
        runUntil([] { return false; }, 0.5);
    }
    EXPECT_EQ(server.hits(), 0);
    EXPECT_TRUE(driver.shown.empty());
}

TEST_F(UpdaterControllerTest, ALookOnItsOwnThatFailsIsOnlyLogged) {
    // Starts capturing before the controller exists, so nothing the look at the start writes can
    // be missed.
    log::LogCapture log;
    server.serve("Not Found", 404);
    UpdaterController controller(true, environment());
    ASSERT_TRUE(runUntil([&] {
        return log.contains(
            "Update check failed: The update server answered with HTTP status 404.");
    }));
    EXPECT_TRUE(driver.shown.empty());
}

TEST_F(UpdaterControllerTest, TheUserJoiningALookOnItsOwnSeesOneDialog) {
    server.serve(feedXml({signedItem("2.0")}));
    UpdaterController controller(true, environment());
    // The event loop has not turned since the controller was made, so the look it began is still
    // waiting and this request joins it.
    controller.checkForUpdates();  // before the look at start has its answer
    ASSERT_TRUE(runUntil([&] { return !driver.shown.empty() && !controller.checking(); }));
    // Time for a second dialog to appear, if the look and the user's request were each answered
    // separately.
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(driver.shown, std::vector<std::string>{"found 2.0"});
}

TEST_F(UpdaterControllerTest, WithoutAConfiguredFeedNoServerIsAskedAndTheUserIsToldSo) {
    server.serve(feedXml({signedItem("2.0")}));
    // A feed address left at its placeholder and an empty one must behave alike. The log and the
    // recorded dialogs start afresh for each, so the second round cannot pass on what the first
    // one left.
    for (const std::string& feed : {std::string(kPlaceholderFeedURL), std::string()}) {
        log::LogCapture log;
        driver.shown.clear();
        UpdaterController::Environment e = environment();
        e.settings.feedURL = feed;
        UpdaterController controller(true, std::move(e));  // no look at launch either
        runUntil([] { return false; }, 0.3);
        EXPECT_TRUE(driver.shown.empty()) << feed;
        controller.checkForUpdates();
        ASSERT_TRUE(runUntil([&] { return !driver.shown.empty(); })) << feed;
        EXPECT_EQ(driver.shown, std::vector<std::string>{std::string("error ") +
                                                         UpdaterController::kNotConfigured})
            << feed;
        EXPECT_FALSE(controller.checking());
        // The log names the settings key, so whoever set up the program can find what has to be
        // filled in.
        EXPECT_TRUE(log.contains(kFeedURLKey)) << feed;
    }
    EXPECT_EQ(server.hits(), 0);
    // No server was asked, so no time is stored; a stored one would hold back the first real look
    // for a day once a feed is configured.
    EXPECT_FALSE(defaults.stringForKey(kLastCheckTimeKey).has_value());
}

TEST_F(UpdaterControllerTest, TheLogCarriesNoTextOfARejectedItem) {
    log::LogCapture log;
    AppcastItem bare = signedItem("2.0");
    bare.displayVersion = "2.0 <b>urgent</b>: call +1 555 0100";
    bare.signature.clear();
    server.serve(feedXml({bare}));
    UpdaterController controller(true, environment());  // the look on its own logs its failure
    // The controller's own look has to fail first. If the user's request came earlier, it would
    // join that look, and the two paths would not be tested separately.
    ASSERT_TRUE(runUntil([&] { return log.contains("Update check failed"); }));
    controller.checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return !driver.shown.empty(); }));
    // Goes through all captured lines, not just the failure message, so the item's text may not
    // slip out in a side remark either.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find("urgent"), std::string::npos) << line.message;
    EXPECT_EQ(driver.shown[0].find("urgent"), std::string::npos) << driver.shown[0];
}

}  // namespace
}  // namespace ostrel::update
