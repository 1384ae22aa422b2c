// The launch sign-in gate over the recorder's window on a private X server with the JACK test
// server, against the loopback account service: started signed out, the sign-in sheet comes over
// the window; started armed (re-armed on launch), it waits until the recorder stops; an e-mail
// sign-in in the sheet ends, on the next request, in the account sheet. Nothing reaches the network:
// the sheets fetch no icons.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "AccountFixture.h"
#include "ContentView.h"
#include "JackTestSupport.h"
#include "KelvaneAccount.h"
#include "KelvaneAccountView.h"
#include "KelvaneSignInControls.h"
#include "KelvaneSignInGate.h"
#include "KelvaneSignInView.h"
#include "ProxyTrap.h"
#include "QtMainQueue.h"
#include "QtTestApp.h"
#include "RecorderApp.h"
#include "RecorderModel.h"
#include "RecorderTracks.h"
#include "ScopedEnv.h"
#include "QtWaitFor.h"
#include "TempDir.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;
using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;

// Runs the event loop until `done` holds.
bool until(const std::function<bool()>& done, double seconds = 10) {
    return ostrel::testing::qtWaitFor(done, int(seconds * 1000));
}

// A row the sheet has just shown takes its size at the next layout pass; a click before that
// lands on an empty rectangle and presses nothing, as a user's could not.
bool laidOut(const QWidget* w) {
    return until([w] { return w->isVisible() && !w->rect().isEmpty(); }, 5);
}

void screenshot(const std::string& name) {
    const fs::path dir = fs::path(OSTREL_WINDOW_PNG_DIR);
    fs::create_directories(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString((dir / name).string()));
}

TEST(RecorderSignIn, TheLaunchSheetOverTheWindowWaitsWhileArmedAndAnEmailSignInEndsInTheAccountSheet) {
    OSTREL_REQUIRE_JACK();
    // Nothing of this test leaves the machine: a request to any host but the loopback service
    // lands in the trap.
    ostrel::testing::ProxyTrap trap;
    ASSERT_TRUE(trap.ok());
    std::vector<std::unique_ptr<ostrel::testing::ScopedEnv>> proxy;
    for (const auto& [name, value] : trap.environment())
        proxy.push_back(std::make_unique<ostrel::testing::ScopedEnv>(name.c_str(), value.c_str()));
    ostrel::testing::qtTestApp<QApplication>();
    QCoreApplication::setOrganizationName("Ostrel");
    QCoreApplication::setApplicationName("OstrelRecorderSignInTest");
    account::testing::AccountWorld world;  // its drainable queue gives way to the event loop's
    world.startService();
    platform::ScopedQtMainQueue queue;
    account::KelvaneAccount::setSharedEnvironment(account::testing::withoutIconFolder(world.environment()));
    account::KelvaneAccount& account = account::KelvaneAccount::shared();
    ostrel::testing::TempDir dir{"ostrel-signin"};

    auto makeModel = [&](platform::UserDefaults& defaults) {
        RecorderModel::Environment e;
        e.defaults = &defaults;
        e.libraryDirectory = dir / "Recordings";
        e.player = TakePlayer::Options{uniqueName("signin-player"), true, false};
        e.midiClock = false;
        e.watchDevices = false;
        e.temporaryDirectory = dir.path();
        return std::make_shared<RecorderModel>(std::move(e));
    };
    // The gate of a window, with the update bundle left alone (it would ask the network).
    auto gateOf = [](RecorderWindow& w) {
        auto* gate = dynamic_cast<account::KelvaneSignInGate*>(w.centralWidget());
        if (gate) gate->startUpdates = [] {};
        return gate;
    };

    // Signed out: the sign-in sheet over the window.
    {
        platform::UserDefaults defaults{dir / "first.ini"};
        auto model = makeModel(defaults);
        RecorderWindow window(model, true);
        auto* gate = gateOf(window);
        ASSERT_NE(gate, nullptr);
        window.resize(1000, 620);
        window.show();
        ASSERT_TRUE(until([&] { return gate->sheet() && gate->sheet()->isVisible(); }, 10));
        EXPECT_NE(dynamic_cast<account::KelvaneSignInView*>(gate->sheetContent()), nullptr);
        QTest::qWait(3000);  // the catalogue arrives and the sheet fits itself to it
        screenshot("recorder-signin-sheet.png");
        static_cast<account::KelvaneSignInView*>(gate->sheetContent())->model().close();
        EXPECT_EQ(gate->sheet(), nullptr);
    }

    // Re-armed on launch: the offer waits until the recorder stops.
    ToneProcess tone(uniqueName("signin-tone"), ToneOptions{.channels = 1, .frequencyHz = 440, .levelDb = -12,
                                                            .burstFrames = 24000, .periodFrames = 96000});
    ASSERT_TRUE(tone.running());
    platform::UserDefaults defaults{dir / "second.ini"};
    defaults.setStringArray("inputDevices", {tone.name()});
    defaults.setBool("rearmOnLaunch", true);
    defaults.setData("tracks", encodeTracks({{0, 1, std::nullopt}}));
    defaults.setFloat("param.threshold", -30);
    defaults.setFloat("param.silence", 0.3);  // a take ends 0.3 s into the tone's pause
    defaults.setFloat("param.preroll", 0);
    defaults.setFloat("param.minTake", 0);
    auto model = makeModel(defaults);
    EXPECT_TRUE(account.deferLaunchSheet());
    RecorderWindow window(model, true);
    auto* gate = gateOf(window);
    window.resize(1000, 620);
    window.show();
    ASSERT_TRUE(until([&] { return model->armed(); }, 15)) << model->noteText().value_or("");
    QTest::qWait(800);
    EXPECT_EQ(gate->sheet(), nullptr) << "held back while armed";
    EXPECT_TRUE(gate->model()._launchSheetPending);
    model->perform(1, -1, 0.0f);  // disarm, as the panel's button does
    ASSERT_TRUE(until([&] { return !model->armed() && !model->recordingNow(); }, 15))
        << "armed " << model->armed() << ", recording " << model->recordingNow();
    ASSERT_TRUE(until([&] { return gate->sheet() && gate->sheet()->isVisible(); }, 10))
        << "deferred " << account.deferLaunchSheet() << ", armed " << model->armed();

    // The e-mail sign-in against the loopback service.
    auto* signIn = dynamic_cast<account::KelvaneSignInView*>(gate->sheetContent());
    ASSERT_NE(signIn, nullptr);
    if (signIn->continueButton()->isVisible()) QTest::mouseClick(signIn->continueButton(), Qt::LeftButton);
    world.setReply({200, R"({"ok":true})"});
    QTest::keyClicks(signIn->emailField(), "zoe@example.com");
    ASSERT_TRUE(laidOut(signIn->sendCodeButton()));
    QTest::mouseClick(signIn->sendCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return signIn->codeField()->isVisible(); }));
    ASSERT_TRUE(laidOut(signIn->signInButton()));
    world.setReply({200, R"({"ok":true,"manageUrl":"https://account.example.com/manage",)"
                         R"("account":{"id":"u1","name":"Zoe","email":"zoe@example.com"},)"
                         R"("session":{"accessToken":"at","refreshToken":"rt","expiresIn":3600}})"});
    QTest::keyClicks(signIn->codeField(), "123456");
    QTest::mouseClick(signIn->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return account.isSignedIn(); })) << [&] {
        std::string seen = "status \"" + (account.status() ? account.status()->text : std::string()) + "\", requests:";
        for (const auto& q : world.server.requests()) seen += " " + q.method + " " + q.path;
        return seen;
    }();
    ASSERT_TRUE(until([&] { return gate->sheet() == nullptr; }, 5)) << "closed 1.2 s after the confirmation";
    account.setSheetRequested(true);  // the window's account button
    ASSERT_TRUE(until([&] { return gate->sheet() && gate->sheet()->isVisible(); }, 5));
    auto* details = dynamic_cast<account::KelvaneAccountView*>(gate->sheetContent());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->nameLabel()->text(), "Zoe");
    QTest::qWait(300);
    screenshot("recorder-account-sheet.png");
    EXPECT_TRUE(trap.requests().empty()) << "reached beyond the loopback:" << trap.report();
}

}  // namespace
}  // namespace ostrel::recorder
