// The request layer against a loopback HTTPS service: posts, bearer requests, version headers,
// the configuration download; and the message table and session application as pure functions.
#include <gtest/gtest.h>

#include <fstream>

#include "AccountFixture.h"
#include "SystemName.h"
#include "TempDir.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
using testing::AccountWorld;
using testing::ScriptedReply;

// Calls KelvaneAccount's request methods against a loopback HTTPS server and compares both ends:
// the KelvaneResult that reaches the reply handler and the request the server recorded. The
// fixture makes the asynchronous calls read like plain ones: a test scripts the reply, await
// starts the call and drains until the handler has stored a result, and lastSeen then returns the
// newest recorded request. A reply has to be scripted before the call it answers, and a recorded
// request is read only after the wait. The tests for messages, session application and the system
// name use no server and run through tables of literals.
class KelvaneRequests : public ::testing::Test {
protected:
    void SetUp() override { world.startService(); }

    // The result stays empty until the handler runs, which is how the wait knows an answer came.
    // Without one the expectation fails and an empty KelvaneResult is returned, so callers assert
    // r.reply before they look into it.
    KelvaneResult await(const std::function<void(KelvaneReplyHandler)>& start) {
        std::optional<KelvaneResult> result;
        start([&](KelvaneResult r) { result = std::move(r); });
        EXPECT_TRUE(world.drainUntil([&] { return result.has_value(); })) << "no answer";
        return result ? *result : KelvaneResult{};
    }
    // The path is fixed because these tests vary the body, the headers and the answer, not the
    // endpoint. The first test checks that it arrives with a leading slash added.
    KelvaneResult post(KelvaneAccount& model, const json& body, const KelvaneHeaders& headers = {}) {
        return await([&](KelvaneReplyHandler done) { model.post("account/signin/email/start", body, headers, done); });
    }
    // With no request recorded this gives an empty SeenRequest, so that the comparisons fail with
    // readable values; back() on an empty list would be undefined.
    net::testing::SeenRequest lastSeen() {
        const auto seen = world.server.requests();
        return seen.empty() ? net::testing::SeenRequest{} : seen.back();
    }
    static std::string header(const net::testing::SeenRequest& r, const char* name) {
        return r.headers.count(name) ? r.headers.find(name)->second : "<none>";
    }

    // A fixture member outlives the models, which are locals of the test bodies and are built from
    // this world's environment.
    AccountWorld world;
};

TEST_F(KelvaneRequests, APostSendsJsonWithItsHeadersAndReturnsTheReplyAsItIs) {
    KelvaneAccount model(world.environment());
    // An HTTP error status is still a reply: status and parsed body come back together, and it is
    // left to the caller to judge them.
    world.setReply({500, R"({"error":"rate_limited","n":1})"});
    // The ë checks that text outside ASCII survives serialising, sending and parsing, and the
    // nested object that the structure does.
    const json body = {{"email", "zoë@example.com"}, {"device", {{"id", "x"}}}};
    KelvaneResult r = post(model, body, {{"X-Extra", "1"}});
    ASSERT_TRUE(r.reply) << r.error;
    EXPECT_EQ(r.reply->status, 500);
    EXPECT_EQ(r.reply->body, json({{"error", "rate_limited"}, {"n", 1}}));

    const auto seen = lastSeen();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/account/signin/email/start");
    // Compared after parsing, so neither key order nor spacing in the sent text matters.
    EXPECT_EQ(json::parse(seen.body), body);
    EXPECT_EQ(header(seen, "Content-Type"), "application/json");
    EXPECT_EQ(header(seen, "Accept"), "application/json");
    EXPECT_EQ(header(seen, "X-Extra"), "1");
    EXPECT_EQ(header(seen, "X-TQ-App-Version"), "<none>");  // a post carries only what it is given

    // An extra header of the same name replaces the default.
    post(model, json::object(), {{"Accept", "text/plain"}, {"X-TQ-App-Version", "2.3"}});
    EXPECT_EQ(header(lastSeen(), "Accept"), "text/plain");
    EXPECT_EQ(header(lastSeen(), "X-TQ-App-Version"), "2.3");
    // The lookup above would also succeed if both Accept lines had been sent. Only the count shows
    // that the default was replaced and not joined by a second line.
    EXPECT_EQ(world.server.requests().back().headers.count("Accept"), 1u);
}

TEST_F(KelvaneRequests, ABodyThatIsNotAJsonObjectBecomesTheEmptyObject) {
    KelvaneAccount model(world.environment());
    // Valid JSON of another type, no text at all, HTML and cut-off JSON are treated alike: the
    // body becomes {} while the status is kept. Callers can therefore look up keys without first
    // asking what kind of value they hold.
    const ScriptedReply replies[] = {
        {200, "[]"}, {200, "[1,2]"}, {200, "true"}, {200, "\"text\""}, {200, ""}, {502, "<html>bad gateway</html>", "text/html"},
        {200, "{\"truncated\":"},
    };
    for (const auto& reply : replies) {
        world.setReply(reply);
        KelvaneResult r = post(model, json::object());
        ASSERT_TRUE(r.reply) << reply.body << ": " << r.error;
        EXPECT_EQ(r.reply->status, reply.status) << reply.body;
        EXPECT_EQ(r.reply->body, json::object()) << reply.body;
    }
}

// A loader that answers without HTTP.
class NotHttp final : public net::HttpTransport {
public:
    // The completion is queued and not called from inside send, so the answer arrives after the
    // call has returned, as one from a network would. The closure takes a copy because send's
    // parameter is gone by then.
    void send(net::HttpRequest, net::HttpCompletion completion) override {
        platform::mainQueue().async([completion] {
            net::HttpResult r;
            r.response = net::HttpResponse{false, 0, {}, R"({"ok":true})"};
            completion(r);
        });
    }
};

TEST_F(KelvaneRequests, AReplyThatIsNotHttpHasStatusZero) {
    // Declared before the model because the environment holds only a pointer to it, and locals are
    // destroyed in reverse order.
    NotHttp loader;
    auto environment = world.environment();
    environment.transport = &loader;
    KelvaneAccount model(environment);
    KelvaneResult r = post(model, json::object());
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(r.reply->status, 0);
    // Status 0 without a code falls through to the general sentence, the same one that a 500
    // without a code gets.
    EXPECT_EQ(KelvaneAccount::message(std::nullopt, r.reply->status),
              "The service is not available right now. Please try again later.");
}

TEST_F(KelvaneRequests, NoConnectionOrAnUnserialisableBodyIsAnErrorAndNothingIsSent) {
    auto environment = world.environment();
    // The test counts on nothing listening on this loopback port, so the connection is refused at
    // once and no outside network is involved.
    environment.settings.serviceOrigin = "https://127.0.0.1:1";
    KelvaneAccount nowhere(environment);
    KelvaneResult refused = post(nowhere, json::object());
    EXPECT_FALSE(refused.reply);
    EXPECT_FALSE(refused.error.empty());

    KelvaneAccount model(world.environment());
    // The byte 0xff does not occur in valid UTF-8, and nlohmann::json throws when asked to
    // serialise it. The caller has to see that as an error in the result, not as an exception out
    // of post.
    KelvaneResult notText = post(model, json{{"email", "\xff"}});
    EXPECT_FALSE(notText.reply);
    EXPECT_FALSE(notText.error.empty());
    // Covers both calls: the first went to another port, and the second failed before anything was
    // sent.
    EXPECT_TRUE(world.server.requests().empty());
}

TEST_F(KelvaneRequests, VersionHeadersNameThisBuildUnlessTheRecordIsAnotherInstallations) {
    struct Case {
        const char* name;
        std::optional<std::string> shortVersion, bundleVersion;
        int recordKind;  // 0 none, 1 without device id, 2 own device id, 3 another device id
        KelvaneHeaders expected;
    };
    const KelvaneHeaders full = {{"X-TQ-App-Version", "2.3"},
                                 {"X-TQ-OS-Version", "Debian GNU/Linux 12"},
                                 {"X-TQ-App-Build", "47"}};
    // Three rules are crossed here. A record with a foreign device id suppresses all the headers,
    // an empty or absent build drops only its own header, and an empty or absent short version
    // becomes "1.0". So "" with build "9" gives 1.0, the system name and 9.
    const Case cases[] = {
        {"no record", "2.3", "47", 0, full},
        {"record without device id", "2.3", "47", 1, full},
        {"own device id", "2.3", "47", 2, full},
        {"another installation", "2.3", "47", 3, {}},
        {"no build",
         "2.3",
         "",
         0,
         {{"X-TQ-App-Version", "2.3"}, {"X-TQ-OS-Version", "Debian GNU/Linux 12"}}},
        {"no short version",
         std::nullopt,
         std::nullopt,
         0,
         {{"X-TQ-App-Version", "1.0"}, {"X-TQ-OS-Version", "Debian GNU/Linux 12"}}},
        {"empty short version",
         "",
         "9",
         0,
         {{"X-TQ-App-Version", "1.0"},
          {"X-TQ-OS-Version", "Debian GNU/Linux 12"},
          {"X-TQ-App-Build", "9"}}},
    };
    for (const auto& c : cases) {
        auto environment = world.environment();
        environment.shortVersion = c.shortVersion;
        environment.bundleVersion = c.bundleVersion;
        KelvaneAccount model(environment);
        if (c.recordKind > 0) {
            auto r = testing::record("a");
            // The own id is asked of the model, so the test needs no knowledge of how it is made.
            // Kind 1 leaves the record as the fixture builds it.
            if (c.recordKind == 2) r.deviceId = model.ownDeviceId();
            if (c.recordKind == 3) r.deviceId = "11111111-2222-4333-8444-555555555555";
            model.setAccount(r);
        }
        EXPECT_EQ(model.versionHeaders(), c.expected) << c.name;
    }
}

TEST_F(KelvaneRequests, ABearerRequestCarriesTheTokenAndTheVersionHeadersOnly) {
    KelvaneAccount model(world.environment());
    KelvaneResult r = await([&](KelvaneReplyHandler done) { model.bearer("DELETE", "account", "tok-1", done); });
    ASSERT_TRUE(r.reply) << r.error;
    auto seen = lastSeen();
    EXPECT_EQ(seen.method, "DELETE");
    EXPECT_EQ(seen.path, "/account");
    EXPECT_EQ(header(seen, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(header(seen, "Accept"), "application/json");
    EXPECT_EQ(header(seen, "X-TQ-App-Version"), "2.3");
    EXPECT_EQ(header(seen, "X-TQ-OS-Version"), "Debian GNU/Linux 12");
    EXPECT_EQ(header(seen, "X-TQ-App-Build"), "47");
    // This request has no body, so it must not announce a type for one.
    EXPECT_EQ(header(seen, "Content-Type"), "<none>");
    EXPECT_TRUE(seen.body.empty());

    // The signed-in record came from another application of the suite: Accept and
    // Authorization, nothing of this build.
    auto other = testing::record("b");
    other.deviceId = "11111111-2222-4333-8444-555555555555";
    model.setAccount(other);
    await([&](KelvaneReplyHandler done) { model.bearer("DELETE", "account", "tok-2", done); });
    seen = lastSeen();
    EXPECT_EQ(header(seen, "Authorization"), "Bearer tok-2");
    EXPECT_EQ(header(seen, "Accept"), "application/json");
    // rfind with position 0 matches only at the start of the name, so npos means the prefix is
    // absent. Going through all headers also catches a version header that this test does not know
    // by name.
    for (const auto& [name, value] : seen.headers) EXPECT_EQ(name.rfind("X-TQ-", 0), std::string::npos) << name;

    // A token cannot carry a header line of its own.
    KelvaneResult smuggled =
        await([&](KelvaneReplyHandler done) { model.bearer("DELETE", "account", "t\r\nX-Evil: 1", done); });
    // The line break makes the request fail before it is sent: the server still counts two
    // requests, those with tok-1 and tok-2.
    EXPECT_FALSE(smuggled.reply);
    EXPECT_EQ(world.server.requests().size(), 2u);
}

TEST_F(KelvaneRequests, OnlyAGoodConfigurationReplacesThePublishedOne) {
    KelvaneAccount model(world.environment());
    int notices = 0;
    // Other properties may change as well, so only notices for the configuration are counted.
    auto subscription = model.observe([&](KelvaneAccount::Property p) {
        if (p == KelvaneAccount::Property::config) ++notices;
    });
    // The completion has to run for a rejected download too. The bad replies below go through this
    // same wait, which would otherwise fail.
    auto load = [&] {
        bool done = false;
        model.loadConfig([&] { done = true; });
        EXPECT_TRUE(world.drainUntil([&] { return done; }));
    };
    world.setReply({200, R"({"webMethods":{"google":true},"privacyUrl":"https://p.example.com/"})"});
    load();
    ASSERT_TRUE(model.config());
    EXPECT_TRUE(model.googleAvailable());
    EXPECT_EQ(notices, 1);
    const auto seen = lastSeen();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/config");
    EXPECT_EQ(header(seen, "Accept"), "application/json");
    EXPECT_EQ(header(seen, "X-TQ-App-Version"), "<none>");
    EXPECT_EQ(header(seen, "Authorization"), "<none>");

    // Each reply breaks one condition: a flag of the wrong type, a good body under a 500, a
    // success status other than 200, and text that is not JSON. Accepting the second would switch
    // apple on, and accepting the third would switch google off, so both flags are checked after
    // each.
    const ScriptedReply bad[] = {
        {200, R"({"webMethods":{"google":"yes"}})"},
        {500, R"({"webMethods":{"apple":true}})"},
        {201, "{}"},
        {200, "not json"},
    };
    for (const auto& reply : bad) {
        world.setReply(reply);
        load();
        EXPECT_TRUE(model.googleAvailable()) << reply.body;
        EXPECT_FALSE(model.appleAvailable()) << reply.body;
    }
    // A rejected download is silent as well: the one notice is from the first load, and so is the
    // privacy address.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(model.privacyURL(), "https://p.example.com/");
}

TEST_F(KelvaneRequests, AModelGoneBeforeItsConfigurationArrivesIsLeftAlone) {
    bool done = false;
    {
        // The model is destroyed at the end of this block with its download outstanding. The
        // completion must still run, so that whoever waits for it is not left hanging; done lives
        // outside the block because the closure refers to it.
        KelvaneAccount model(world.environment());
        model.loadConfig([&] { done = true; });
    }
    EXPECT_TRUE(world.drainUntil([&] { return done; }));
}

TEST(KelvaneMessages, AKnownCodeWinsOverTheStatus) {
    const std::string update = "This version of the app cannot sign in. Please update the app.";
    const std::string tooMany = "Too many attempts. Please try again in a while.";
    const std::string incomplete = "The sign-in did not complete. Please try again.";
    const std::string unavailable = "The service is not available right now. Please try again later.";
    struct Case {
        std::optional<std::string> code;
        int status;
        std::string message;
    };
    // The code is looked up first, then status 429, then the general sentence. So rate_limited
    // with 500 reads as too many attempts, while invalid_code with 429 keeps its own text. Codes
    // match by exact case, and an empty code counts as unknown.
    const Case cases[] = {
        {"invalid_email", 400, "Please enter a valid email address."},
        {"rate_limited", 500, tooMany},
        {"invalid_code", 429, "That code is not right or has expired. Please try again."},
        {"invalid_device", 400, update},
        {"invalid_handoff", 400, incomplete},
        {"expired", 400, incomplete},
        {"invalid_verifier", 400, incomplete},
        {"invalid_state", 400, incomplete},
        {"nonce_reused", 400, incomplete},
        {"invalid_challenge", 400, incomplete},
        {"invalid_token", 401, incomplete},
        {"invalid_nonce", 400, incomplete},
        {"invalid_audience", 400, incomplete},
        {"email_not_verified", 400, "That account has no verified email address."},
        {"provider_error", 502, "The sign-in provider reported a problem. Please try again."},
        {"not_configured", 404, "This sign-in method is not available yet."},
        {"invalid_app", 400, update},
        {"invalid_platform", 400, update},
        {"invalid_channel", 400, update},
        {"invalid_app_version", 429, update},
        {std::nullopt, 429, tooMany},
        {"something_new", 429, tooMany},
        {"INVALID_EMAIL", 400, unavailable},
        {std::nullopt, 500, unavailable},
        {std::nullopt, 0, unavailable},
        {"", 200, unavailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelvaneAccount::message(c.code, c.status), c.message) << c.code.value_or("<none>") << " " << c.status;
}

TEST(KelvaneApplySession, NewTokensAndExpiryOrNothingAtAll) {
    const double now = 700000000;
    const KelvaneAccountInfo before = testing::record("a");
    struct Case {
        const char* name;
        json session;
        bool changes;
        double expiresAt;
    };
    // Both tokens must be non-empty texts or the record stays as it was. A lifetime that is
    // missing or not a number counts as 3600 s, so "120" as text gives 700003600 where the number
    // 120 gives 700000120. Rows without a change do not use expiresAt.
    const Case cases[] = {
        {"120 s", {{"accessToken", "A2"}, {"refreshToken", "R2"}, {"expiresIn", 120}}, true, now + 120},
        {"fraction kept", {{"accessToken", "A2"}, {"refreshToken", "R2"}, {"expiresIn", 0.25}}, true, now + 0.25},
        {"lifetime as text", {{"accessToken", "A2"}, {"refreshToken", "R2"}, {"expiresIn", "120"}}, true, now + 3600},
        {"no lifetime", {{"accessToken", "A2"}, {"refreshToken", "R2"}}, true, now + 3600},
        {"empty access token", {{"accessToken", ""}, {"refreshToken", "R2"}, {"expiresIn", 120}}, false, 0},
        {"no refresh token", {{"accessToken", "A2"}, {"expiresIn", 120}}, false, 0},
        {"access token not text", {{"accessToken", 5}, {"refreshToken", "R2"}}, false, 0},
        {"not an object", json::array({"A2", "R2"}), false, 0},
    };
    for (const auto& c : cases) {
        KelvaneAccountInfo r = before;
        KelvaneAccount::apply(c.session, r, now);
        if (!c.changes) {
            EXPECT_EQ(r, before) << c.name;
            continue;
        }
        // Built from the record as it was, so comparing whole records also proves that no other
        // field was touched.
        KelvaneAccountInfo expected = before;
        expected.accessToken = "A2";
        expected.refreshToken = "R2";
        expected.accessExpiresAt = c.expiresAt;
        EXPECT_EQ(r, expected) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::account

namespace ostrel::account {
namespace {

// The system's name from os-release as the distribution writes it, else the kernel's version.
TEST(KelvaneSystemName, FromOsReleaseElseTheKernel) {
    // NAME joined with VERSION_ID is preferred to PRETTY_NAME, which is why Debian's "(bookworm)"
    // does not appear. The kernel's text is used only when no file gives a name, and is cut at its
    // first dash: 6.1.0-18-amd64 becomes 6.1.0.
    const struct {
        const char* name;
        std::optional<std::string> etc, usrLib;  // the two files' texts; none: absent
        const char* kernel;
        const char* expected;
    } cases[] = {
        {"Debian",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
         "GNU/Linux\"\nVERSION_ID=\"12\"\n",
         std::nullopt, "6.1.0-18-amd64", "Debian GNU/Linux 12"},
        {"single quotes, comments, a bare value",
         "# a comment\nNAME='Fedora Linux'\nVERSION_ID=40\n", std::nullopt, "6.8.5",
         "Fedora Linux 40"},
        {"a rolling release without a version", "NAME=\"Arch Linux\"\nID=arch\n", std::nullopt,
         "6.9.1", "Arch Linux"},
        {"only a pretty name", "PRETTY_NAME=\"Some \\\"Linux\\\"\"\n", std::nullopt, "6.1.0",
         "Some \"Linux\""},
        {"the library's copy when /etc has none", std::nullopt, "NAME=Alpine\nVERSION_ID=3.19.1\n",
         "6.6.1", "Alpine 3.19.1"},
        {"no file: Linux and the kernel", std::nullopt, std::nullopt, "6.1.0-18-amd64",
         "Linux 6.1.0"},
        {"a file that names nothing", "ID=x\n", std::nullopt, "5.10", "Linux 5.10"},
        {"control characters do not reach the header", "NAME=\"Bad\tName\"\nVERSION_ID=1\n",
         std::nullopt, "6", "BadName 1"},
        {"no kernel version either", std::nullopt, std::nullopt, "", "Linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a file written for one case cannot stand in for one
        // that is absent in the next.
        ostrel::testing::TempDir dir("ostrel-system-name");
        const auto etc = dir.path() / "etc-os-release", usrLib = dir.path() / "usr-lib-os-release";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // systemName reads it. Without a text no file is made, which is a different case from an
        // empty one.
        if (c.etc) std::ofstream(etc) << *c.etc;
        if (c.usrLib) std::ofstream(usrLib) << *c.usrLib;
        EXPECT_EQ(systemName({etc, usrLib}, c.kernel), c.expected);
    }
    // The real answer depends on the machine running the test, so only a wrong platform name is
    // ruled out.
    EXPECT_EQ(runningSystemName().rfind("macOS", 0), std::string::npos);
}

}  // namespace
}  // namespace ostrel::account
