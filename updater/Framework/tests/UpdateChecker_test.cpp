/*
 * Runs the update checker against a loopback HTTPS server and looks at the single result each
 * check hands to its callback. A test first sets what the server answers, then builds a checker
 * from options(), and run() turns the event loop until the callback has delivered. The server's
 * request count shows whether a check reached the network at all, and how often. The tests cover
 * the choice of version, signatures, unusable answers, limits of size and time, and a checker's
 * life while a check is under way.
 */
#include "UpdateChecker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>
#include <tuple>

#include "FeedFixture.h"
#include "QtTestApp.h"

namespace ostrel::update {
namespace {

using namespace testing;
using Outcome = UpdateCheckResult::Outcome;

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override { ostrel::testing::qtTestApp<QCoreApplication>(); }

    // The running version is 1.5 unless a test says otherwise, so the 2.0 items served below count
    // as newer. The server's own certificate is passed along, since the system's roots would not
    // accept it.
    UpdateChecker::Options options(const std::string& currentVersion = "1.5") const {
        return {.feedURL = server.feedURL(),
                .publicKey = testPublicKey(),
                .currentVersion = currentVersion,
                .trustedCertificates = server.trustedCertificates()};
    }

    // The callback stores its result in a local that the loop below polls. If nothing arrives
    // within runUntil's ten seconds, the test is marked as failed and a default result is
    // returned, so the caller's checks can still run.
    static UpdateCheckResult run(UpdateChecker& checker) {
        std::optional<UpdateCheckResult> result;
        checker.check([&](UpdateCheckResult r) { result = std::move(r); });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(UpdateCheckResult{});
    }

    // A fresh fixture is built for each test, so the count of hits starts at zero.
    FeedServer server;
};

TEST_F(UpdateCheckerTest, NewerEqualAndOlderFeedsOverHttps) {
    struct Case {
        const char* running;
        Outcome outcome;
    };
    // The newest item stands between two older ones, so picking the first or the last item of the
    // feed would fail.
    server.serve(
        feedXml({signedItem("1.4"), signedItem("2.0", "New: loop recording."), signedItem("1.9")}));
    // 2.0 equals the newest item and 2.1 is ahead of it; both must come out as up to date, not as
    // an offer to go back.
    const Case cases[] = {
        {"1.5", Outcome::updateAvailable}, {"2.0", Outcome::upToDate}, {"2.1", Outcome::upToDate}};
    for (const auto& c : cases) {
        UpdateChecker checker(options(c.running));
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, c.outcome) << c.running << ": " << r.error;
        EXPECT_FALSE(checker.checking());
        if (c.outcome == Outcome::updateAvailable) {
            EXPECT_EQ(r.item.version, "2.0");
            EXPECT_EQ(r.item.notes, "New: loop recording.");
        }
    }
    // One request for each of the three checkers: nothing is fetched twice or kept from one
    // checker to the next.
    EXPECT_EQ(server.hits(), 3);
}

TEST_F(UpdateCheckerTest, BadOrMissingSignatureIsRejectedAndReported) {
    AppcastItem forged = signedItem("2.0");
    // The signature made for the old link stays on the item, so it is present but does not match.
    // The bare item below has none at all, and the two must be told apart in the error.
    forged.link = "https://attacker.example.com/";
    AppcastItem bare = signedItem("2.0");
    bare.signature.clear();
    for (const auto& [item, words] :
         {std::pair{forged, "is not signed correctly"}, std::pair{bare, "carries no signature"}}) {
        server.serve(feedXml({item}));
        UpdateChecker checker(options());
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, Outcome::failed);
        EXPECT_NE(r.error.find(words), std::string::npos) << r.error;
        // The ASSERT stops the test here if the item was dropped silently: a rejected item must
        // leave exactly one entry in the list.
        ASSERT_EQ(r.rejected.size(), 1u);
    }
}

// What a feed says of an item no valid signature covers never reaches the user: the sentence of a
// rejection names nothing of the item.
TEST_F(UpdateCheckerTest, NothingOfARejectedItemIsInItsSentence) {
    const std::string hostile = "<b>9.9</b> <a href=\"https://attacker.example.com/\">Click</a>";
    AppcastItem forged = signedItem("9.9");
    forged.displayVersion = hostile;  // the signature no longer holds
    AppcastItem bare = signedItem("9.9");
    bare.displayVersion = hostile;
    bare.signature.clear();
    AppcastItem keyless = bare;
    for (const auto& [name, item, key] : {std::tuple{"forged", forged, testPublicKey()},
                                          std::tuple{"unsigned", bare, testPublicKey()},
                                          std::tuple{"no key", keyless, std::string()}}) {
        server.serve(feedXml({item}));
        UpdateChecker::Options o = options();
        o.publicKey = key;
        UpdateChecker checker(o);
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, Outcome::failed) << name;
        ASSERT_EQ(r.rejected.size(), 1u) << name;
        // Both the overall error and the item's own entry are searched. signedItem puts 9.9 into
        // the title, version and link too, so finding it would betray those fields as well as the
        // display version.
        for (const std::string& text : {r.error, r.rejected[0]}) {
            EXPECT_EQ(text.find("9.9"), std::string::npos) << name << ": " << text;
            EXPECT_EQ(text.find_first_of("<>"), std::string::npos) << name << ": " << text;
            EXPECT_EQ(text.find("attacker"), std::string::npos) << name << ": " << text;
        }
    }
}

TEST_F(UpdateCheckerTest, FailuresAreReportedNeverThrown) {
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        const char* words;
    };
    // Each body fails at a different step. The 500 case carries a properly signed feed, so only
    // the status can make it fail, and the last body is 2 << 20 = 2,097,152 spaces, refused for
    // its size before its content matters.
    const Case cases[] = {
        {"not XML", "{\"version\": \"9.9\"}", 200, "is not readable"},
        {"an HTML page", "<html><body>Hello</body></html>", 200, "not an update feed"},
        {"missing", "Not Found", 404, "HTTP status 404"},
        {"server error", feedXml({signedItem("2.0")}), 500, "HTTP status 500"},
        {"too large", QByteArray(2 << 20, ' '), 200, "larger than an update feed"},
    };
    for (const auto& c : cases) {
        server.serve(c.body, c.status);
        UpdateChecker checker(options());
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, Outcome::failed) << c.what;
        EXPECT_NE(r.error.find(c.words), std::string::npos) << c.what << ": " << r.error;
    }
}

// The feed's limits hold whatever the server does: a small compressed answer that decodes to far
// more than a feed, and a server that sends a little now and then and never ends.
TEST_F(UpdateCheckerTest, AFeedServerCannotFillMemoryOrHoldTheCheck) {
    struct Case {
        const char* what;
        QByteArray body;
        std::string encoding;
        int dripMs;
        const char* words;
    };
    // The first body is small on the wire and 67,108,864 bytes once decoded, so the limit has to
    // apply to decoded bytes. In the second, a piece arrives each 400 ms, so by 1500 ms at most
    // three pieces, 24 bytes, have come. No single pause is long, so only a limit on the whole
    // check can end it.
    const Case cases[] = {
        // qCompress's zlib stream after its 4-byte length: the "deflate" coding.
        {"64 MiB in 64 KiB of deflate", qCompress(QByteArray(64 << 20, '\0'), 9).mid(4), "deflate",
         0, "larger than an update feed"},
        {"8 bytes every 0.4 s", feedXml({signedItem("2.0")}), "", 400, "in time"},
    };
    for (const auto& c : cases) {
        server.serve(c.body, 200, c.encoding, c.dripMs);
        UpdateChecker::Options o = options();
        // Shortened so the slow case ends soon; the bound of 4000 ms below leaves room for a busy
        // machine while still showing that the check was cut off.
        o.deadline_ms = 1500;
        UpdateChecker checker(o);
        QElapsedTimer clock;
        clock.start();
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, Outcome::failed) << c.what;
        EXPECT_NE(r.error.find(c.words), std::string::npos) << c.what << ": " << r.error;
        EXPECT_LT(clock.elapsed(), 4000) << c.what;
    }
}

TEST_F(UpdateCheckerTest, OnlyATrustedHttpsFeedIsRead) {
    server.serve(feedXml({signedItem("2.0")}));
    {
        UpdateChecker::Options o = options();
        o.trustedCertificates.clear();  // the system's roots do not know the test's certificate
        UpdateChecker checker(o);
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, Outcome::failed);
        EXPECT_NE(r.error.find("could not be loaded"), std::string::npos) << r.error;
    }
    // Plain http, a local file, an empty address and an https address without a host all get the
    // same sentence. It is compared whole, so a connection error from trying the address would not
    // pass.
    for (const char* address :
         {"http://127.0.0.1:1/appcast.xml", "file:///etc/passwd", "", "https://"}) {
        UpdateChecker::Options o = options();
        o.feedURL = address;
        UpdateChecker checker(o);
        const UpdateCheckResult r = run(checker);
        EXPECT_EQ(r.outcome, Outcome::failed) << address;
        EXPECT_EQ(r.error, "The update feed's address is not an https address.") << address;
    }
    EXPECT_EQ(server.hits(), 0);  // the handshake fails before any request
}

TEST_F(UpdateCheckerTest, ACheckWhileOneRunsJoinsIt) {
    server.serve(feedXml({signedItem("2.0")}));
    UpdateChecker checker(options());
    int answers = 0;
    checker.check(
        [&](const UpdateCheckResult& r) { answers += r.outcome == Outcome::updateAvailable; });
    // The check counts as running as soon as check() returns, before the event loop has turned.
    // The second call below therefore surely meets the first one still under way.
    EXPECT_TRUE(checker.checking());
    checker.check(
        [&](const UpdateCheckResult& r) { answers += r.outcome == Outcome::updateAvailable; });
    // Each callback adds one only for updateAvailable, so 2 means both callers got the full
    // answer, although the server saw a single request.
    EXPECT_TRUE(runUntil([&] { return answers == 2; }));
    EXPECT_EQ(server.hits(), 1);
}

TEST_F(UpdateCheckerTest, DestroyedWhileCheckingAnswersNothing) {
    server.serve(feedXml({signedItem("2.0")}));
    // Declared outside the inner block, so the flag outlives the checker and a late callback would
    // still have a valid place to write.
    bool answered = false;
    {
        UpdateChecker checker(options());
        checker.check([&](const UpdateCheckResult&) { answered = true; });
    }
    // The condition is never true, so this simply turns the event loop for 0.3 s, giving a late
    // answer the chance to show up.
    runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace ostrel::update
