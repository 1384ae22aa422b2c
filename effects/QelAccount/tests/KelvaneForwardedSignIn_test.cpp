// The web sign-in as the desktop runs it: this process is the running program, waiting for the
// callback; the browser's hand-off starts the program a second time (the single-instance probe, a
// real process), which hands the URL over and ends; the sign-in then links against the loopback
// service and stores the account.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "AccountFixture.h"
#include "KelvanePkce.h"
#include "QtMainQueue.h"
#include "QtTestApp.h"
#include "RecordingUrlLauncher.h"
#include "SingleInstance.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

QCoreApplication& app() { return ostrel::testing::qtTestApp<QCoreApplication>(); }

class KelvaneForwardedSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        world.startService();
        auto environment = world.environment();
        environment.launcher = &browser;
        model = std::make_unique<KelvaneAccount>(environment);
        model->app = "recorder";
        model->scheme = "ostrel-probe";
        const auto role = instance.start({}, [this](const std::vector<std::string>& urls) {
            for (const auto& url : urls) model->handleOpenURL(url);
        });
        ASSERT_EQ(role, platform::SingleInstance::Role::primary) << instance.problem();
    }

    // Starts the program again with `url`, as the desktop does for a URL of its scheme, and runs
    // this one's event loop until that start ended and `done()` holds.
    std::string secondStart(const std::string& url, const std::function<bool()>& done) {
        QProcess second;
        second.start(OSTREL_PROBE, {"--name", "ostrel-probe", "--scheme", "ostrel-probe", "--runtime",
                                    QString::fromStdString(runtime.string()), QString::fromStdString(url)});
        QElapsedTimer clock;
        clock.start();
        while ((second.state() != QProcess::NotRunning || !done()) && clock.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(second.state(), QProcess::NotRunning);
        EXPECT_EQ(second.exitCode(), 0);
        return second.readAllStandardOutput().trimmed().toStdString();
    }

    testing::AccountWorld world;
    platform::ScopedQtMainQueue mainQueue;  // requests and hand-overs complete in Qt's event loop
    ostrel::testing::TempDir dir{"ostrel-forwarded"};
    fs::path runtime = dir / "run";
    platform::SingleInstance instance{{"ostrel-probe", "ostrel-probe", runtime}};
    platform::testing::RecordingUrlLauncher browser;
    std::unique_ptr<KelvaneAccount> model;
};

TEST_F(KelvaneForwardedSignIn, TheCallbackASecondStartHandsOverSignsIn) {
    std::optional<bool> result;
    model->signIn(KelvaneProvider::google, [&](bool r) { result = r; });
    ASSERT_EQ(browser.opened.size(), 1u);
    const std::string page = browser.opened[0];
    const size_t at = page.find("code_challenge=");
    ASSERT_NE(at, std::string::npos);
    const std::string challenge = page.substr(at + 15, 43);

    world.setReply({200, json{{"ok", true},
                              {"manageUrl", "https://account.example.com/manage"},
                              {"account", {{"id", "g1"}, {"name", "Zoë"}, {"email", "zoe@example.com"}}},
                              {"session", {{"accessToken", "at"}, {"refreshToken", "rt"}, {"expiresIn", 600}}}}
                             .dump()});
    EXPECT_EQ(secondStart("ostrel-probe://signin?ok=1&handoff=H-42", [&] { return result.has_value(); }), "forwarded");
    ASSERT_EQ(result, true);

    const auto seen = world.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/account/link");
    const json body = json::parse(seen[0].body);
    EXPECT_EQ(body["handoff"], "H-42");
    EXPECT_EQ(codeChallenge(body["code_verifier"]), challenge);

    ASSERT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->account()->id, "g1");
    EXPECT_EQ(model->account()->method, "google");
    EXPECT_EQ(model->account()->accessExpiresAt, world.clock + 600);
    EXPECT_EQ(model->status(), (KelvaneAccount::Status{"You are signed in as Zoë.", false}));
    EXPECT_EQ(model->busy(), std::nullopt);
    EXPECT_EQ(KelvaneAccount(world.environment()).account(), model->account());  // stored
}

TEST_F(KelvaneForwardedSignIn, AHandOverWithNoSignInWaitingChangesNothing) {
    EXPECT_EQ(secondStart("ostrel-probe://signin?ok=1&handoff=stale", [] { return true; }), "forwarded");
    QCoreApplication::processEvents();
    EXPECT_TRUE(world.server.requests().empty());
    EXPECT_FALSE(model->isSignedIn());
    EXPECT_EQ(model->status(), std::nullopt);
}

}  // namespace
}  // namespace ostrel::account
