// The session refresh across processes as the suite runs it: two applications (the refresh probe,
// real processes) on one keyring (a throw-away GNOME Keyring on a private bus, from
// platform/keychain/tests/with-private-keyring) and one lock file, against a loopback service
// that counts its refresh requests and takes each refresh token only once, as the service does.
// Skips without a keyring.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "AccountFixture.h"
#include "QtTestApp.h"
#include "SecretServiceKeychain.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr double kUnixAt2001 = 978307200;

double now2001() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - kUnixAt2001;
}

class KelvaneRefreshProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        const char* mode = std::getenv("OSTREL_TEST_KEYRING");
        if (!mode || std::string(mode) != "private") {
            const char* why = std::getenv("OSTREL_TEST_KEYRING_SKIP");
            GTEST_SKIP() << (why ? why : "not run by with-private-keyring");
        }
        ostrel::testing::qtTestApp<QCoreApplication>();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        server.routes().Post("/account/session/refresh", [this](const httplib::Request& q, httplib::Response& r) {
            const int n = ++refreshes;
            // Long enough for the other process to find the lock held.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const json body = json::parse(q.body, nullptr, false);
            if (body.is_discarded() || body.value("refreshToken", "") != "refresh-A" || n > 1) {
                r.status = 401;  // a rotated refresh token is not taken again
                r.set_content(R"({"ok":false,"error":"invalid_token"})", "application/json");
                return;
            }
            r.set_content(json{{"ok", true},
                               {"session",
                                {{"accessToken", "access-new"}, {"refreshToken", "refresh-new"}, {"expiresIn", 600}}}}
                              .dump(),
                          "application/json");
        });
        server.start();

        // The suite's record, its access token expired: each application refreshes at launch.
        KelvaneAccountInfo record = testing::record("A");
        record.accessExpiresAt = now2001() - 10;
        ASSERT_TRUE(storage().writeKeychain(record));
    }

    KelvaneStorage& storage() {
        if (!storage_) {
            auto places = world.places();
            places.keychain = &keychain;
            places.appAccessGroup = "org.ostrel.test-app";
            storage_ = std::make_unique<KelvaneStorage>(places);
        }
        return *storage_;
    }

    // Starts a probe; its own user defaults, the suite's runtime folder.
    std::unique_ptr<QProcess> start(const std::string& mode, const std::string& name, double staleAfter = 60) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(OSTREL_REFRESH_PROBE,
                 {QString::fromStdString(mode), "--origin", QString::fromStdString(server.origin()), "--trust",
                  QString::fromStdString(server.certificate().string()), "--defaults",
                  QString::fromStdString((dir / (name + ".ini")).string()), "--stale-after",
                  QString::number(staleAfter)});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    static std::string finish(QProcess& p, int timeout_ms = 60000) {
        EXPECT_TRUE(p.waitForFinished(timeout_ms));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput().trimmed().toStdString();
    }

    testing::AccountWorld world;
    net::testing::LoopbackHttpsServer server;
    std::atomic<int> refreshes{0};
    platform::SecretServiceKeychain keychain{{"org.ostrel.test-app", testing::kSharedGroup}};
    std::unique_ptr<KelvaneStorage> storage_;
    ostrel::testing::TempDir dir{"ostrel-refresh-processes"};
    fs::path runtime = dir / "run";
    fs::path lockFile = runtime / "KelvaneAccount" / "refresh-lock";
};

TEST_F(KelvaneRefreshProcesses, TwoApplicationsRefreshingAtOnceSendOneRequestAndShareItsToken) {
    auto first = start("refresh", "first");
    auto second = start("refresh", "second");
    const std::string a = finish(*first), b = finish(*second);
    EXPECT_EQ(a, "ended 0 token access-new");
    EXPECT_EQ(b, "ended 0 token access-new");
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_FALSE(fs::exists(lockFile)) << "no lock left behind";
    const auto stored = storage().readKeychain().record;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "access-new");
    EXPECT_EQ(stored->refreshToken, "refresh-new");
}

TEST_F(KelvaneRefreshProcesses, AHolderKilledWhileHoldingTheLockLeavesItToTheNextAfterTheStaleLimit) {
    constexpr double kStale_s = 3;  // the suite's 60 s, shortened to keep the test short
    auto holder = start("hold", "holder");
    ASSERT_TRUE(holder->waitForReadyRead(10000));
    ASSERT_EQ(holder->readLine().trimmed().toStdString(), "acquired");
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    holder->kill();  // SIGKILL: nothing of it runs any more
    ASSERT_TRUE(holder->waitForFinished(10000));
    EXPECT_TRUE(fs::exists(lockFile)) << "a killed holder leaves its lock";

    auto next = start("refresh", "next", kStale_s);
    EXPECT_EQ(finish(*next), "ended 0 token access-new");
    EXPECT_GE(sinceTaken.elapsed(), qint64(kStale_s * 1000)) << "not before the lock was stale";
    EXPECT_LT(sinceTaken.elapsed(), qint64((kStale_s + 10) * 1000));
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_EQ(storage().readKeychain().record->refreshToken, "refresh-new");
}

}  // namespace
}  // namespace ostrel::account
