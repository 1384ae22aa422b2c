// The web sign-in: the page opened through a recording launcher, its query items and PKCE
// challenge, every kind of callback, the link request against the loopback service, and the ways
// a waiting sign-in ends (callback, cancel, a newer sign-in) without ever staying busy.
#include <gtest/gtest.h>

#include "AccountFixture.h"
#include "KelvanePkce.h"
#include "LogCapture.h"
#include "MainTimers.h"
#include "RecordingUrlLauncher.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
using testing::AccountWorld;
using testing::ScriptedReply;
using Status = KelvaneAccount::Status;
using Busy = KelvaneAccount::Busy;
using Items = std::vector<std::pair<std::string, std::string>>;

// The flag is true for the failures in this file and false for "You are signed in".
const Status kIncomplete{"The sign-in did not complete. Please try again.", true};
const Status kPageNotOpened{"The sign-in page could not be opened. Please try again.", true};

// Decodes percent escapes and leaves "+" as it is. The bounds test makes sure two digits follow:
// in "a%2Fb" the escape at index 1 reads "2F", adds "/" and goes on at "b", while a "%" too near
// the end is copied as plain text.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The page address split as the service reads it.
struct Page {
    std::string address;  // before the query
    Items items;
};
// Keeps the items as a list of pairs, so that their order and any repeats can be compared. An
// address without "?" comes back whole and with no items.
Page parsePage(const std::string& url) {
    Page page;
    const size_t question = url.find('?');
    page.address = url.substr(0, question);
    if (question == std::string::npos) return page;
    std::string query = url.substr(question + 1);
    size_t begin = 0;
    while (begin < query.size()) {
        size_t end = query.find('&', begin);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(begin, end - begin);
        const size_t equals = item.find('=');
        // Splitting comes before decoding, so an escaped "&" or "=" inside a value does not cut it
        // in two.
        page.items.emplace_back(decoded(item.substr(0, equals)), decoded(item.substr(equals + 1)));
        // Steps over the "&". In "a=1&b=2" the first item ends at 3 and the next begins at 4; the
        // last one ends at 7, which puts begin at 8 and ends the loop.
        begin = end + 1;
    }
    return page;
}

// A link reply that the model accepts. The manageUrl matters: a table row below leaves it out and
// the sign-in fails. Pass another account to change who is signed in.
std::string linkAnswer(json account = {{"id", "g1"}, {"name", "Zoë"}, {"email", "zoe@example.com"}}) {
    return json{{"ok", true},
                {"manageUrl", "https://account.example.com/manage"},
                {"account", std::move(account)},
                {"session", {{"accessToken", "at"}, {"refreshToken", "rt"}}}}
        .dump();
}

// The model holds pointers into the world and to the launcher. Both are declared before it and so
// are destroyed after it; keep that order when adding members.
class KelvaneWebSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        world.startService();
        model = makeModel(locale);
    }
    // Makes a model on the shared world and launcher. The scheme is set after construction and
    // before any sign-in, because a sign-in with an empty scheme is refused. The locale is
    // captured by value, as the function outlives the parameter.
    std::unique_ptr<KelvaneAccount> makeModel(KelvaneLocale l) {
        auto environment = world.environment();
        environment.launcher = &launcher;
        environment.locale = [l] { return l; };
        auto m = std::make_unique<KelvaneAccount>(environment);
        m->app = "recorder";
        m->scheme = "ostrel-test";
        return m;
    }

    // Starts a sign-in; its result lands in `result`.
    void begin(KelvaneProvider provider = KelvaneProvider::google) {
        // Clears the result of an earlier sign-in. Otherwise callBack would see a value at once
        // and stop waiting too early.
        result.reset();
        model->signIn(provider, [this](bool r) { result = r; });
    }
    // Hands the callback to the model as the forwarded URL would, and waits for the result.
    bool callBack(const std::string& url) {
        // The return value says whether the URL belongs to this model's scheme, not whether the
        // sign-in succeeded. The outcome arrives in result, possibly after a link request, which
        // is why the main queue is run until it is there. Call begin first, or there is nothing to
        // wait for.
        const bool taken = model->handleOpenURL(url);
        EXPECT_TRUE(world.drainUntil([&] { return result.has_value(); })) << url;
        return taken;
    }
    std::vector<net::testing::SeenRequest> links() {
        std::vector<net::testing::SeenRequest> found;
        for (const auto& r : world.server.requests())
            if (r.path == "/account/link") found.push_back(r);
        return found;
    }
    // The three signs of a sign-in in progress must go together; one left set would keep the
    // interface busy.
    void expectIdle(const std::string& label) {
        EXPECT_EQ(model->busy(), std::nullopt) << label;
        EXPECT_FALSE(model->browserReturn) << label;
        EXPECT_FALSE(model->webSession) << label;
    }

    AccountWorld world;
    platform::testing::RecordingUrlLauncher launcher;
    KelvaneLocale locale{{"de-CH", "en"}, "de_CH", "America/Argentina/Buenos_Aires"};
    std::unique_ptr<KelvaneAccount> model;
    std::optional<bool> result;
};

TEST_F(KelvaneWebSignIn, ThePageCarriesItsItemsInOrderAndTheLinkItsVerifier) {
    begin(KelvaneProvider::apple);
    // Opening the page does not complete the sign-in; the callback has to come first.
    EXPECT_FALSE(result);  // waiting for the callback
    EXPECT_EQ(model->busy(), Busy::web(KelvaneProvider::apple));
    ASSERT_EQ(launcher.opened.size(), 1u);
    const Page page = parsePage(launcher.opened[0]);
    EXPECT_EQ(page.address, world.server.origin() + "/subscribe/web");
    ASSERT_EQ(page.items.size(), 11u);
    // Challenge and state are random, so they are taken from the page and put into the expected
    // list, which then checks their place and name. The challenge itself is checked against the
    // verifier further down. The size assertion above keeps these indexes in range.
    const std::string challenge = page.items[8].second;
    const std::string state = page.items[10].second;
    const Items expected = {
        {"provider", "apple"},
        {"app", "recorder"},
        {"platform", "mac"},
        {"channel", "direct"},
        {"appVersion", "2.3"},
        {"return", "ostrel-test"},
        {"locale", "de-CH"},
        {"timezone", "America/Argentina/Buenos_Aires"},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
    };
    EXPECT_EQ(page.items, expected);
    // A SHA-256 digest has 256 bits; at 6 bits a character, base64url without padding needs 43.
    EXPECT_EQ(challenge.size(), 43u);
    // Looks at the raw address, because the parsed items would be equal even if the slashes had
    // been sent unescaped.
    EXPECT_NE(launcher.opened[0].find("timezone=America%2FArgentina%2FBuenos_Aires&"), std::string::npos);

    world.setReply({200, linkAnswer()});
    EXPECT_TRUE(callBack("ostrel-test://signin?ok=1&handoff=H1"));
    EXPECT_EQ(result, true);
    ASSERT_EQ(links().size(), 1u);
    const json body = json::parse(links()[0].body);
    // The verifier is absent from the page's items and first appears here. The service can then
    // tell that the link comes from the program that opened the page.
    const std::string verifier = body["code_verifier"];
    EXPECT_EQ(codeChallenge(verifier), challenge);  // what the service checks
    EXPECT_EQ(body["source"], "app");
    EXPECT_EQ(body["app"], "recorder");
    EXPECT_EQ(body["platform"], "mac");
    EXPECT_EQ(body["channel"], "direct");
    EXPECT_EQ(body["appVersion"], "2.3");
    EXPECT_EQ(body["handoff"], "H1");
    EXPECT_EQ(body["device"]["id"], model->ownDeviceId());
    EXPECT_EQ(body["device"]["locale"], "de-CH");
    EXPECT_EQ(links()[0].headers.count("X-TQ-App-Version"), 0u);
    ASSERT_TRUE(model->isSignedIn());
    // The link reply names no method, so this comes from the provider the sign-in was started
    // with.
    EXPECT_EQ(model->account()->method, "apple");
    EXPECT_EQ(model->status(), (Status{"You are signed in as Zoë.", false}));
    expectIdle("signed in");

    // Every sign-in has a verifier of its own; without preferred languages the locale's
    // identifier stands in.
    model = makeModel({{}, "pt_BR", "UTC"});
    begin();
    const Page second = parsePage(launcher.opened.back());
    EXPECT_NE(second.items[8].second, challenge);
    EXPECT_EQ(second.items[0].second, "google");
    // The identifier's underscore becomes a hyphen: "pt_BR" is sent as "pt-BR".
    EXPECT_EQ(second.items[6], Items::value_type("locale", "pt-BR"));
    // Ends the sign-in that is still waiting before the fixture is taken down.
    model->cancelBrowserSignIn();
}

TEST_F(KelvaneWebSignIn, EveryKindOfCallbackEndsAsItShould) {
    // One callback and its outcome. A case without a handoff expects that no request reaches the
    // service; one with a handoff expects exactly one, carrying that text.
    struct Case {
        const char* name;
        std::string callback;
        std::optional<ScriptedReply> link;  // the service's answer to the link request, when one is sent
        bool result;
        std::optional<Status> status;
        const char* handoff = nullptr;  // sent in the link request
        bool signedUp = false;
    };
    const Status signedIn{"You are signed in as Zoë.", false};
    // Success needs ok to be exactly "1": "true" or a bare ok counts as unavailable. Without a
    // usable handoff an ok means signed up without an account, and nothing is sent. Of two
    // handoffs the first counts. Escapes are decoded but "+" is no space, so a%2Fb+c%3D is sent as
    // a/b+c=. A cancel leaves no status, since the user chose it. A link reply whose account id is
    // a number still succeeds, but as signed up without an account.
    const Case cases[] = {
        {"ok with a handoff", "ostrel-test://signin?ok=1&handoff=H1", ScriptedReply{200, linkAnswer()}, true, signedIn, "H1"},
        {"an empty handoff", "ostrel-test://signin?ok=1&handoff=", std::nullopt, true, testing::kSignedUp, nullptr, true},
        {"no handoff", "ostrel-test://signin?ok=1", std::nullopt, true, testing::kSignedUp, nullptr, true},
        {"cancelled", "ostrel-test://signin?error=cancelled", std::nullopt, false, std::nullopt},
        {"invalid_state", "ostrel-test://signin?error=invalid_state", std::nullopt, false, kIncomplete},
        {"a known code wins over the 400", "ostrel-test://signin?error=rate_limited", std::nullopt, false,
         Status{"Too many attempts. Please try again in a while.", true}},
        {"ok=\"true\"", "ostrel-test://signin?ok=true&handoff=H1", std::nullopt, false, testing::kUnavailable},
        {"ok without a value", "ostrel-test://signin?ok&handoff=H1", std::nullopt, false, testing::kUnavailable},
        {"no query at all", "ostrel-test:", std::nullopt, false, testing::kUnavailable},
        {"two handoffs", "ostrel-test://signin?handoff=first&ok=1&handoff=second", ScriptedReply{200, linkAnswer()}, true,
         signedIn, "first"},
        {"escapes decoded, plus kept", "ostrel-test://signin?ok=1&handoff=a%2Fb+c%3D", ScriptedReply{200, linkAnswer()},
         true, signedIn, "a/b+c="},
        {"a link reply without manageUrl", "ostrel-test://signin?ok=1&handoff=H1",
         ScriptedReply{200, R"({"ok":true,"account":{"id":"g1"}})"}, false, testing::kUnavailable, "H1"},
        {"a link refused", "ostrel-test://signin?ok=1&handoff=H1",
         ScriptedReply{400, R"({"ok":false,"error":"invalid_verifier"})"}, false, kIncomplete, "H1"},
        {"a link answer with a numeric id", "ostrel-test://signin?ok=1&handoff=H1",
         ScriptedReply{200, R"({"ok":true,"manageUrl":"m","account":{"id":3}})"}, true, testing::kSignedUp, "H1", true},
    };
    // Each case has a world, a launcher and a model of its own, so an account or status from one
    // case cannot make the next one pass.
    for (const auto& c : cases) {
        AccountWorld fresh;
        fresh.startService();
        auto environment = fresh.environment();
        platform::testing::RecordingUrlLauncher pages;
        environment.launcher = &pages;
        KelvaneAccount m(environment);
        m.scheme = "ostrel-test";
        if (c.link) fresh.setReply(*c.link);
        std::optional<bool> r;
        m.signIn(KelvaneProvider::google, [&](bool ok) { r = ok; });
        ASSERT_EQ(pages.opened.size(), 1u) << c.name;
        // True for the error callbacks as well, and for the bare scheme: the URL was this model's
        // to handle, whatever it said.
        EXPECT_TRUE(m.handleOpenURL(c.callback)) << c.name;
        ASSERT_TRUE(fresh.drainUntil([&] { return r.has_value(); })) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(m.status(), c.status) << c.name;
        EXPECT_EQ(m.busy(), std::nullopt) << c.name;
        EXPECT_EQ(m.signedUpWithoutAccount(), c.signedUp) << c.name;
        // A case without a status compares unequal to signedIn, so the cancelled one expects no
        // account.
        EXPECT_EQ(m.isSignedIn(), c.status == signedIn) << c.name;
        if (m.isSignedIn()) {
            EXPECT_EQ(m.account()->method, "google") << c.name;
        }
        const auto seen = fresh.server.requests();
        // Counts all requests and not just links, so a stray one fails the case too. It also
        // guards the index used below.
        ASSERT_EQ(seen.size(), c.handoff ? 1u : 0u) << c.name;
        if (c.handoff) {
            EXPECT_EQ(json::parse(seen[0].body)["handoff"], c.handoff) << c.name;
        }
    }
}

TEST_F(KelvaneWebSignIn, ACallbackWithNobodyWaitingIsIgnoredAndLogged) {
    log::LogCapture log;
    // The handoff is a word that is easy to search for; the captured lines must not contain it,
    // since a handoff can be exchanged for a session.
    EXPECT_TRUE(model->handleOpenURL("ostrel-test://signin?ok=1&handoff=SECRET"));
    EXPECT_TRUE(log.contains("Sign-in callback ignored"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("SECRET"), std::string::npos);
    EXPECT_TRUE(world.server.requests().empty());

    // One sign-in is resumed once: a second callback finds nobody.
    begin();
    world.setReply({200, linkAnswer()});
    EXPECT_TRUE(callBack("ostrel-test://signin?ok=1&handoff=H1"));
    EXPECT_TRUE(model->handleOpenURL("ostrel-test://signin?ok=1&handoff=H2"));
    // Runs what is queued for the main thread, so that a second link would have its chance to
    // start before the count.
    world.main.drain();
    EXPECT_EQ(links().size(), 1u);
    EXPECT_EQ(result, true);
}

TEST_F(KelvaneWebSignIn, TheSchemeMatchesInAnyLetterCaseAndAnEmptyOneTakesNothing) {
    begin();
    // False leaves the URL to whoever owns that scheme, and the waiting sign-in is not touched.
    EXPECT_FALSE(model->handleOpenURL("ostrel-other://signin?ok=1"));
    EXPECT_FALSE(result);
    EXPECT_TRUE(callBack("OSTREL-Test://signin?ok=1"));
    EXPECT_EQ(result, true);
    EXPECT_EQ(model->status(), testing::kSignedUp);

    // Before the launch gate sets the scheme, no callback could ever come back: no page opens.
    model->scheme.clear();
    // Forgets the page opened above, so that the check for an empty list is about the next attempt
    // alone.
    launcher.opened.clear();
    begin();
    EXPECT_EQ(result, false);
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_FALSE(model->handleOpenURL("ostrel-test://signin?ok=1"));
    expectIdle("empty scheme");
}

TEST_F(KelvaneWebSignIn, AWaitingSignInEndsOnCancelAndNeverStaysBusy) {
    begin();
    // A status put there beforehand shows that a cancel neither clears nor replaces what is
    // displayed.
    model->setStatus(Status{"left over", true});
    model->cancelBrowserSignIn();
    EXPECT_EQ(result, false);  // at once
    EXPECT_EQ(model->status(), (Status{"left over", true}));  // no status of its own
    expectIdle("cancelled");
    // The page's late callback finds nobody.
    EXPECT_TRUE(model->handleOpenURL("ostrel-test://signin?ok=1&handoff=H1"));
    world.main.drain();
    EXPECT_TRUE(links().empty());
    model->cancelBrowserSignIn();  // nothing waits: nothing happens
    expectIdle("cancelled twice");
}

TEST_F(KelvaneWebSignIn, TwoSignInsAtOnce) {
    // A second sign-in while one waits for its callback returns false at once and leaves the
    // first waiting, its page the only one opened...
    std::optional<bool> first;
    // Uses separate results instead of begin, which would clear the shared one and hide which
    // sign-in was answered.
    model->signIn(KelvaneProvider::google, [&](bool r) { first = r; });
    std::optional<bool> second, code;
    model->signIn(KelvaneProvider::apple, [&](bool r) { second = r; });
    model->startEmailSignIn("a@b.c", [&](bool r) { code = r; });
    EXPECT_EQ(second, false);
    EXPECT_EQ(code, false) << "an e-mail code is a second sign-in too";
    EXPECT_EQ(first, std::nullopt) << "still waiting";
    EXPECT_EQ(model->status(), std::nullopt);
    EXPECT_EQ(model->busy(), Busy::web(KelvaneProvider::google));
    EXPECT_TRUE(model->browserReturn);
    EXPECT_EQ(launcher.opened.size(), 1u);

    // ...and its callback still finishes it.
    world.setReply({200, linkAnswer()});
    // The callback is taken but the link is not yet answered. The first sign-in is no longer
    // waiting for the browser and is still busy, so a third one is refused in this gap as well.
    ASSERT_TRUE(model->handleOpenURL("ostrel-test://signin?ok=1&handoff=H1"));
    std::optional<bool> third;
    model->signIn(KelvaneProvider::google, [&](bool r) { third = r; });
    EXPECT_EQ(third, false) << "nothing starts until the link is answered";
    ASSERT_TRUE(world.drainUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first, true);
    EXPECT_EQ(model->account()->method, "google");
    EXPECT_EQ(links().size(), 1u);
    EXPECT_EQ(launcher.opened.size(), 1u);
    expectIdle("after the link");
}

// The browser never says that its page was closed: a sign-in left there gives up by itself.
TEST_F(KelvaneWebSignIn, AWaitingSignInGivesUpAfterItsTimeLimit) {
    // Time moves only through advance, so the test does not wait. The clock is declared before the
    // model that points to it and outlives it.
    platform::ManualMainTimers clock;
    auto environment = world.environment();
    environment.launcher = &launcher;
    environment.timers = &clock;
    KelvaneAccount m(environment);
    m.app = "recorder";
    m.scheme = "ostrel-test";
    std::optional<bool> r;
    m.signIn(KelvaneProvider::google, [&](bool ok) { r = ok; });
    // One second before the limit the sign-in still waits; the next second ends it.
    clock.advance(KelvaneAccount::kBrowserWait_s - 1);
    EXPECT_EQ(r, std::nullopt);
    clock.advance(1);
    EXPECT_EQ(r, false);
    EXPECT_EQ(m.status(), std::nullopt) << "as a cancel";
    EXPECT_EQ(m.busy(), std::nullopt);

    // A later sign-in is not ended by the earlier one's limit.
    r.reset();
    m.signIn(KelvaneProvider::google, [&](bool ok) { r = ok; });
    clock.advance(KelvaneAccount::kBrowserWait_s / 2);
    m.cancelBrowserSignIn();
    r.reset();
    m.signIn(KelvaneProvider::apple, [&](bool ok) { r = ok; });
    // With a wait of 600, the cancelled sign-in's limit would fall at 600 and the clock now stands
    // at 601. The third began at 300 and has used 301 of its own 600, so an end here could only
    // come from a timer left running.
    clock.advance(KelvaneAccount::kBrowserWait_s / 2 + 1);
    EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(m.busy(), Busy::web(KelvaneProvider::apple));
}

// The page carries a random "state"; a callback that carries one must name it. A mismatch is
// ignored (the sign-in keeps waiting) and logged without its URL; a callback without a state is
// taken as the service's protocol has it.
TEST_F(KelvaneWebSignIn, ACallbackWithAnotherStateIsIgnored) {
    begin();
    ASSERT_EQ(launcher.opened.size(), 1u);
    const Items items = parsePage(launcher.opened[0]).items;
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items[10].first, "state");
    const std::string state = items[10].second;
    EXPECT_EQ(state.size(), 43u);
    // The state travels in the callback and must be a value of its own, not the challenge used
    // again.
    EXPECT_NE(state, items[8].second);
    // The shortened and the lengthened state rule out a comparison by prefix. An empty state
    // counts as one that was given, and so as wrong, even on a cancel. When there are two, the
    // first decides, so adding the right one behind a wrong one does not help.
    const struct {
        const char* name;
        std::string url;
    } forged[] = {
        {"another state", "ostrel-test://signin?ok=1&state=" + std::string(43, 'A')},
        {"the state cut short", "ostrel-test://signin?ok=1&state=" + state.substr(0, 42)},
        {"the state and more", "ostrel-test://signin?ok=1&state=" + state + "x"},
        {"an empty state", "ostrel-test://signin?error=cancelled&state="},
        {"another state first", "ostrel-test://signin?ok=1&handoff=H&state=x&state=" + state},
    };
    // These callbacks all meet the same waiting sign-in. None may end it, because the page's own
    // state has to finish it after the loop.
    for (const auto& f : forged) {
        SCOPED_TRACE(f.name);
        // A new capture for each callback, so a line logged for an earlier one cannot satisfy the
        // check.
        log::LogCapture log;
        EXPECT_TRUE(model->handleOpenURL(f.url)) << "the scheme's, all the same";
        world.main.drain();
        EXPECT_EQ(result, std::nullopt) << "still waiting";
        EXPECT_TRUE(model->browserReturn);
        EXPECT_EQ(model->status(), std::nullopt);
        EXPECT_TRUE(
            log.contains("Sign-in callback ignored: its state is not the waiting sign-in's"));
        EXPECT_FALSE(log.contains("signin?")) << "no URL in the log";
    }
    EXPECT_TRUE(links().empty());
    EXPECT_FALSE(model->signedUpWithoutAccount());

    // The page's own state finishes it.
    world.setReply({200, linkAnswer()});
    callBack("ostrel-test://signin?ok=1&handoff=H&state=" + state);
    EXPECT_EQ(result, true);
    EXPECT_EQ(links().size(), 1u);

    // Without a state: as before (a planted hand-off fails at the service, which checks the
    // verifier).
    begin();
    // The model is signed in by now, and a new sign-in may start all the same.
    world.setReply({200, linkAnswer()});
    callBack("ostrel-test://signin?ok=1&handoff=H2");
    EXPECT_EQ(result, true);
    // The next sign-in's state is another.
    begin();
    // The launcher keeps adding to its list, so the last entry is the page just opened.
    EXPECT_NE(parsePage(launcher.opened.back()).items[10].second, state);
    model->cancelBrowserSignIn();
}

TEST_F(KelvaneWebSignIn, APageThatCannotBeOpenedOrALinkOutOfReachSaysSo) {
    // The launcher now reports that the page was not opened. The sign-in must end at once, as no
    // callback can follow.
    launcher.answer = false;
    begin();
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->status(), kPageNotOpened);
    expectIdle("refused by the desktop");

    auto environment = world.environment();
    environment.launcher = nullptr;
    KelvaneAccount noLauncher(environment);
    // The scheme is set so that the missing launcher is what stops the sign-in; an empty scheme
    // would also refuse it.
    noLauncher.scheme = "ostrel-test";
    std::optional<bool> r;
    noLauncher.signIn(KelvaneProvider::google, [&](bool ok) { r = ok; });
    EXPECT_EQ(r, false);
    EXPECT_EQ(noLauncher.status(), kPageNotOpened);
    EXPECT_EQ(noLauncher.busy(), std::nullopt);

    environment = world.environment();
    environment.launcher = &launcher;
    // Port 1 on this machine, where no service is expected, so the link request fails to connect
    // without using the network.
    environment.settings.serviceOrigin = "https://127.0.0.1:1";
    // The page has to open this time, so that the failure comes from the link request and not from
    // the launcher.
    launcher.answer = true;
    model = std::make_unique<KelvaneAccount>(environment);
    model->scheme = "ostrel-test";
    begin();
    // The callback is accepted although the sign-in then fails: the URL was ours, and the lost
    // connection shows in the result and the status.
    EXPECT_TRUE(callBack("ostrel-test://signin?ok=1&handoff=H1"));
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->status(), testing::kNoConnection);
    expectIdle("no connection");
}

}  // namespace
}  // namespace ostrel::account
