// The e-mail code sign-in against the loopback service: the local checks of address and code,
// the busy guard, every kind of answer, and the whole road from "code sent" to a stored account.
#include <gtest/gtest.h>

#include "AccountFixture.h"
#include "LogCapture.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
using testing::AccountWorld;
using testing::ScriptedReply;
using Status = KelvaneAccount::Status;

// The second member is true on each failure status here and false on the "You are signed in" ones.
// The tests compare both members, so a changed wording in the model fails them as surely as a
// changed flag.
const Status kInvalidEmail{"Please enter a valid email address.", true};
const Status kInvalidCode{"Please enter the 6-digit code from the email.", true};
const Status kNotSaved{"Your account could not be saved on this device. Please try again.", true};

// A verify answer with an account.
json signedInAnswer(json account = {{"id", "u1"}, {"name", "Zoë"}, {"email", "zoe@example.com"}}) {
    // The defaults give an answer complete enough to be stored. A test that passes its own account
    // replaces that object whole, so a field it leaves out is absent from the answer rather than
    // filled in from Zoë's.
    return {{"ok", true}, {"manageUrl", "https://account.example.com/manage"}, {"account", std::move(account)}};
}

class KelvaneEmailSignIn : public ::testing::Test {
protected:
    // The service is started before the environment is taken, because the environment carries the
    // address the model will talk to (settings.serviceOrigin).
    void SetUp() override {
        world.startService();
        model = std::make_unique<KelvaneAccount>(world.environment());
    }

    // How a call ended: its result, and whether it came at once (before the main queue ran).
    struct Outcome {
        std::optional<bool> result;
        bool atOnce = false;
    };
    // atOnce has to be read between the call and the drain, since afterwards an immediate answer
    // and a queued one look the same. The completion writes into the local o by reference, so the
    // drain also has to come before the return.
    Outcome run(const std::function<void(KelvaneAccount::Completion)>& start) {
        Outcome o;
        start([&](bool r) { o.result = r; });
        o.atOnce = o.result.has_value();
        EXPECT_TRUE(world.drainUntil([&] { return o.result.has_value(); })) << "no result";
        return o;
    }
    Outcome start(const std::string& email) {
        return run([&](auto done) { model->startEmailSignIn(email, done); });
    }
    Outcome verify(const std::string& email, const std::string& code) {
        return run([&](auto done) { model->verifyEmailSignIn(email, code, done); });
    }
    // Gives a null json when nothing was requested, so that back() is not called on an empty list.
    json lastBody() {
        const auto seen = world.server.requests();
        return seen.empty() ? json() : json::parse(seen.back().body);
    }

    // Declared before the model so that it is destroyed after it: the model goes while the world
    // its environment came from still exists.
    AccountWorld world;
    // Held by pointer because it can be built only once the service runs, and because one test
    // replaces it with a model on another environment.
    std::unique_ptr<KelvaneAccount> model;
};

TEST_F(KelvaneEmailSignIn, TheAddressAndTheCodeAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* email;
        const char* code;  // none: a start
        std::optional<Status> refusal;  // none: sent
        // Both stay null in the refused rows, where no body exists to compare with. A row with
        // sentEmail but no sentCode is a start.
        const char* sentEmail = nullptr;
        const char* sentCode = nullptr;
    };
    // The rows pin down a loose address check: after trimming, at least three characters with an
    // "@" and a dot somewhere, in any order. So "a@." and ".b@" pass, "@." is too short, "ab@c"
    // lacks the dot and "abc.d" the "@". Of the code only ASCII digits count and exactly six must
    // remain: "12 34-56" is sent as "123456", while six full-width digits are refused.
    const Case cases[] = {
        {" a@b.c\n", nullptr, std::nullopt, "a@b.c", nullptr},
        {"\t a@b.c \r\n", "123456", std::nullopt, "a@b.c", "123456"},
        {"@.", nullptr, kInvalidEmail},
        {" @. ", nullptr, kInvalidEmail},
        {"a@.", nullptr, std::nullopt, "a@.", nullptr},
        {"ab@c", nullptr, kInvalidEmail},
        {"abc.d", nullptr, kInvalidEmail},
        {".b@", nullptr, std::nullopt, ".b@", nullptr},
        {"", nullptr, kInvalidEmail},
        {"a@b.c", "12 34-56", std::nullopt, "a@b.c", "123456"},
        {"a@b.c", " 123 456 ", std::nullopt, "a@b.c", "123456"},
        {"a@b.c", "12345", kInvalidCode},
        {"a@b.c", "1234567", kInvalidCode},
        {"a@b.c", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", kInvalidCode},  // full-width
        {"a@b.c", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", kInvalidCode},  // Arabic-Indic
        {"a@b.c", "", kInvalidCode},
        {"nobody", "123456", kInvalidEmail},  // the address is told first
    };
    // One answer serves both calls, as this test looks only at what is sent and not at how a sent
    // call ends.
    world.setReply({200, R"({"ok":true})"});
    for (const auto& c : cases) {
        const std::string label = std::string("[") + c.email + "] [" + (c.code ? c.code : "start") + "]";
        // The rows share one model and one server, so requests are counted relative to the row's
        // start.
        const size_t before = world.server.requests().size();
        // Without this reset, the refusal left by an earlier row could satisfy the status check of
        // the next one.
        model->setStatus(std::nullopt);
        const Outcome o = c.code ? verify(c.email, c.code) : start(c.email);
        if (c.refusal) {
            EXPECT_EQ(o.result, false) << label;
            // A refusal reaches the completion inside the call itself, whereas a sent request
            // answers only once the main queue runs.
            EXPECT_TRUE(o.atOnce) << label;
            EXPECT_EQ(model->status(), c.refusal) << label;
            EXPECT_EQ(world.server.requests().size(), before) << label;
        } else {
            EXPECT_FALSE(o.atOnce) << label;
            // Asserted rather than expected: without a new request, lastBody() would return the
            // body of an earlier row.
            ASSERT_EQ(world.server.requests().size(), before + 1) << label;
            const json body = lastBody();
            EXPECT_EQ(body["email"], c.sentEmail) << label;
            if (c.sentCode) {
                EXPECT_EQ(body["code"], c.sentCode) << label;
            }
            // A start must leave the "code" key out altogether, not send it empty.
            EXPECT_EQ(body.contains("code"), c.sentCode != nullptr) << label;
        }
        EXPECT_EQ(model->busy(), std::nullopt) << label;
    }
}

// The order of checks matters here: the address is looked at before the busy guard, so a bad
// address gets its message even during another operation, while a good one is turned away
// silently.
TEST_F(KelvaneEmailSignIn, NothingStartsWhileAnotherOperationRuns) {
    world.setReply({200, signedInAnswer().dump()});
    std::optional<bool> verified;
    // Called directly and not through verify(), which would drain the queue until the operation
    // was over and leave nothing to collide with.
    model->verifyEmailSignIn("a@b.c", "123456", [&](bool r) { verified = r; });
    ASSERT_EQ(model->busy(), KelvaneAccount::Busy::codeVerify());

    std::optional<bool> started;
    model->startEmailSignIn("z@y.x", [&](bool r) { started = r; });
    EXPECT_EQ(started, false);  // at once
    EXPECT_EQ(model->busy(), KelvaneAccount::Busy::codeVerify());
    EXPECT_EQ(model->status(), std::nullopt);  // as the running verify left it
    // A local check still speaks up.
    model->startEmailSignIn("@.", [](bool) {});
    EXPECT_EQ(model->status(), kInvalidEmail);

    ASSERT_TRUE(world.drainUntil([&] { return verified.has_value(); }));
    EXPECT_EQ(verified, true);
    // The one request is the verify; neither of the two starts reached the service.
    EXPECT_EQ(world.server.requests().size(), 1u);
    EXPECT_EQ(model->busy(), std::nullopt);
}

TEST_F(KelvaneEmailSignIn, EveryKindOfAnswerEndsInItsStatus) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool result;
        Status status;
        std::optional<KelvaneAccountInfo> account;  // what is published and stored afterwards
        // Set where the service said ok but gave no usable account: the call still succeeds, yet
        // nothing is published or stored.
        bool signedUp = false;
        // Only an account that is present but unusable is logged. An answer with no account at all
        // is an ordinary sign-up and stays quiet.
        bool logged = false;
    };
    // Builds the account expected from signedInAnswer(). The method defaults to "email", which the
    // model fills in when the answer names none.
    auto info = [&](std::string name, std::string email, std::string method = "email") {
        KelvaneAccountInfo r;
        r.id = "u1";
        r.name = std::move(name);
        r.email = std::move(email);
        r.method = std::move(method);
        r.manageUrl = "https://account.example.com/manage";
        r.deviceId = model->ownDeviceId();
        return r;
    };
    KelvaneAccountInfo withTokens = info("Zoë", "zoe@example.com");
    withTokens.accessToken = "at";
    withTokens.refreshToken = "rt";
    // The expiry is the clock plus the session's expiresIn, here 120.
    withTokens.accessExpiresAt = world.clock + 120;
    json sessionAnswer = signedInAnswer();
    sessionAnswer["session"] = {{"accessToken", "at"}, {"refreshToken", "rt"}, {"expiresIn", 120}};

    // Success needs both status 200 and a boolean true in "ok"; the text "true" or a 500 with ok
    // true ends as unavailable. An account needs a text id and a manage address, otherwise it
    // becomes a sign-up. A name of the wrong type, such as 7, is read as empty, and the greeting
    // falls back from name to address to neither.
    const Case cases[] = {
        {"200 with ok false", {200, R"({"ok":false,"error":"invalid_code"})"}, false,
         {"That code is not right or has expired. Please try again.", true}, std::nullopt},
        {"200 without ok", {200, R"({"manageUrl":"m","account":{"id":"u1"}})"}, false, testing::kUnavailable, std::nullopt},
        {"ok as a text", {200, R"({"ok":"true"})"}, false, testing::kUnavailable, std::nullopt},
        {"429 without a body", {429, ""}, false, {"Too many attempts. Please try again in a while.", true}, std::nullopt},
        {"500 with ok true", {500, R"({"ok":true})"}, false, testing::kUnavailable, std::nullopt},
        {"a numeric id", {200, R"({"ok":true,"manageUrl":"m","account":{"id":42,"name":"N"}})"}, true, testing::kSignedUp,
         std::nullopt, true, true},
        {"no manage address", {200, R"({"ok":true,"account":{"id":"u1"}})"}, true, testing::kSignedUp, std::nullopt, true, true},
        {"no account at all", {200, R"({"ok":true})"}, true, testing::kSignedUp, std::nullopt, true, false},
        {"no session", {200, signedInAnswer().dump()}, true, {"You are signed in as Zoë.", false},
         info("Zoë", "zoe@example.com")},
        {"a session", {200, sessionAnswer.dump()}, true, {"You are signed in as Zoë.", false}, withTokens},
        {"no name", {200, signedInAnswer({{"id", "u1"}, {"name", ""}, {"email", "zoe@example.com"}}).dump()}, true,
         {"You are signed in as zoe@example.com.", false}, info("", "zoe@example.com")},
        {"neither name nor address", {200, signedInAnswer({{"id", "u1"}, {"name", 7}}).dump()}, true,
         {"You are signed in.", false}, info("", "")},
        {"the service's method", {200, signedInAnswer({{"id", "u1"}, {"method", "apple"}}).dump()}, true,
         {"You are signed in.", false}, info("", "", "apple")},
    };
    for (const auto& c : cases) {
        // Each row gets its own world, so that a stored account or sign-up flag cannot leak into
        // the next.
        AccountWorld fresh;
        fresh.startService();
        // The expected expiry was computed from the outer clock, so this world must show the same
        // time.
        fresh.clock = world.clock;
        KelvaneAccount m(fresh.environment());
        fresh.setReply(c.reply);
        log::LogCapture log;
        std::optional<bool> result;
        m.verifyEmailSignIn("zoe@example.com", "123456", [&](bool r) { result = r; });
        ASSERT_TRUE(fresh.drainUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(m.status(), c.status) << c.name;
        EXPECT_EQ(m.busy(), std::nullopt) << c.name;
        auto expected = c.account;
        // The expected record carries the fixture model's device id; this row's model has its own.
        if (expected) expected->deviceId = m.ownDeviceId();
        EXPECT_EQ(m.account(), expected) << c.name;
        // Reads the stored record separately from the published one; both must agree, including
        // when there is none.
        EXPECT_EQ(m.readKeychain().record, expected) << c.name;
        EXPECT_EQ(m.signedUpWithoutAccount(), c.signedUp) << c.name;
        EXPECT_EQ(fresh.defaults.boolForKey("KelvaneAccount.signedUp"), c.signedUp) << c.name;
        EXPECT_EQ(log.contains("taken as a sign-up without account"), c.logged) << c.name;
    }
}

TEST_F(KelvaneEmailSignIn, ARecordThatCannotBeStoredKeepsTheAccountThatWasThere) {
    // Set before the write refusals are scripted, so that there is an earlier account to lose.
    model->setAccount(testing::record("before"));
    // Every place refuses the write.
    for (auto op : {platform::KeychainOp::add, platform::KeychainOp::update})
        world.keychain.script({op, "*", std::nullopt, platform::errSecInteractionNotAllowed});
    world.setReply({200, signedInAnswer().dump()});
    const Outcome o = verify("zoe@example.com", "123456");
    // The service accepted the code, but a sign-in that cannot be stored counts as failed and its
    // account is not published.
    EXPECT_EQ(o.result, false);
    EXPECT_EQ(model->status(), kNotSaved);
    ASSERT_TRUE(model->account());
    EXPECT_EQ(model->account()->id, "before");
    EXPECT_EQ(model->busy(), std::nullopt);
}

TEST_F(KelvaneEmailSignIn, AServiceOutOfReachIsNoConnection) {
    auto environment = world.environment();
    // Port 1 on the loopback address, where no listener is expected, so the connection itself
    // fails.
    environment.settings.serviceOrigin = "https://127.0.0.1:1";
    model = std::make_unique<KelvaneAccount>(environment);
    EXPECT_EQ(start("a@b.c").result, false);
    EXPECT_EQ(model->status(), testing::kNoConnection);
    EXPECT_EQ(verify("a@b.c", "123456").result, false);
    EXPECT_EQ(model->status(), testing::kNoConnection);
    EXPECT_EQ(model->busy(), std::nullopt);
}

TEST_F(KelvaneEmailSignIn, FromTheCodeSentToAStoredAndPublishedAccount) {
    model->app = "recorder";
    std::vector<KelvaneAccount::Property> seen;
    auto subscription = model->observe([&](KelvaneAccount::Property p) { seen.push_back(p); });

    world.setReply({200, R"({"ok":true})"});
    // A leftover status makes the empty one below meaningful: the start has to clear it.
    model->setStatus(Status{"left over", true});
    EXPECT_EQ(start("  zoe@example.com ").result, true);
    EXPECT_EQ(model->status(), std::nullopt);  // "sent": the sheet moves on to the code
    const auto seenStart = world.server.requests().back();
    EXPECT_EQ(seenStart.path, "/account/signin/email/start");
    EXPECT_EQ(seenStart.headers.count("X-TQ-App-Version"), 0u);
    const json startBody = json::parse(seenStart.body);
    EXPECT_EQ(startBody["email"], "zoe@example.com");
    EXPECT_EQ(startBody["device"]["id"], model->ownDeviceId());
    EXPECT_EQ(startBody["device"]["app"], "recorder");
    EXPECT_EQ(startBody["device"]["platform"], "mac");
    EXPECT_EQ(startBody["device"]["appVersion"], "2.3");

    json answer = signedInAnswer();
    // The session leaves out expiresIn, so the expiry checked below is the model's default of 3600
    // after the clock.
    answer["session"] = {{"accessToken", "at-1"}, {"refreshToken", "rt-1"}};
    world.setReply({200, answer.dump()});
    EXPECT_EQ(verify("zoe@example.com", "123-456").result, true);
    EXPECT_EQ(world.server.requests().back().path, "/account/signin/email/verify");
    EXPECT_EQ(json::parse(world.server.requests().back().body)["code"], "123456");
    EXPECT_EQ(model->status(), (Status{"You are signed in as Zoë.", false}));
    ASSERT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->account()->accessToken, "at-1");
    EXPECT_EQ(model->account()->accessExpiresAt, world.clock + 3600);
    EXPECT_EQ(model->account()->method, "email");

    // In the shared group of the keychain, where another start (or application) finds it.
    bool inSharedGroup = false;
    for (const auto& item : world.keychain.items())
        if (item.account == "account" && item.accessGroup == testing::kSharedGroup)
            inSharedGroup = decodeAccountInfo(item.value) == model->account();
    EXPECT_TRUE(inSharedGroup);
    // A second model on the same world has only the stored data to go by, so an equal account
    // shows that it can be loaded again.
    KelvaneAccount restarted(world.environment());
    EXPECT_EQ(restarted.account(), model->account());

    // Each operation set busy and cleared it; the account was published once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), KelvaneAccount::Property::busy), 4);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), KelvaneAccount::Property::account), 1);
}

}  // namespace
}  // namespace ostrel::account
