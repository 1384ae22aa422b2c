// The chat's view model: the intro with and without the account clause, the status line of each
// state, and when Clear, Send and Retry are there.
#include "OstrelSupportChatModel.h"

#include <gtest/gtest.h>

#include "SupportFixture.h"
#include "TestAccount.h"

namespace ostrel::support {
namespace {

using Bubble = OstrelSupportChatModel::Bubble;
using testing::HeldTransport;
using testing::SupportWorld;
using testing::TestAccount;

// Replaces the real time format with the id itself, so the expected lines depend on no locale or
// time zone. The ids used here are far below 2^53, so the double holds them exactly.
std::string fakeTime(double id) { return "t" + std::to_string(int64_t(id)); }

// The same model is asked before and after each sign-in, so the intro has to follow the account's
// present state and not the state at construction.
TEST(OstrelSupportChatModel, IntroNamesTheEmailOnlyWhileSignedIn) {
    const std::string base =
        "Write to us: a problem, a question, an idea. Your message reaches our support team with the app's "
        "version, your device and the system version";
    EXPECT_EQ(OstrelSupportChatModel::intro(false), base + ".");
    EXPECT_EQ(OstrelSupportChatModel::intro(true), base + ", and your account's email so we can answer you.");

    SupportWorld world;
    TestAccount account(world);
    OstrelSupport support(world.environment());
    OstrelSupportChatModel model(support, &account.model);
    EXPECT_EQ(model.intro(), OstrelSupportChatModel::intro(false));
    account.signIn("ana@example.com");
    EXPECT_EQ(model.intro(), OstrelSupportChatModel::intro(true));
    account.signIn("");  // an account without an address still is an account
    EXPECT_EQ(model.intro(), OstrelSupportChatModel::intro(true));
    // No account at all reads the same as a signed-out one.
    EXPECT_EQ(OstrelSupportChatModel(support, nullptr).intro(), OstrelSupportChatModel::intro(false));

    // A build without a support server says so before anything is written.
    auto placeholder = world.environment();
    // The default address is what marks a build without a server. Taking it from a fresh
    // OstrelSupportSettings keeps the test in step with the default.
    placeholder.settings.reportURL = OstrelSupportSettings{}.reportURL;
    OstrelSupport unconfigured(placeholder);
    EXPECT_EQ(OstrelSupportChatModel(unconfigured, nullptr).intro(),
              OstrelSupportChatModel::intro(false) + " Support messages cannot be sent from this build.");
}

// Every state and its line, Retry and the colour, over one conversation.
TEST(OstrelSupportChatModel, BubblesShowEachStateAndItsButtons) {
    SupportWorld world;
    // Stored before the service is made, since the first four bubbles come from this history. It
    // has a sent message with and without a ticket, and a failed one with and without an error.
    world.defaults.setString("OstrelSupport.history", R"([
        {"id":1700000000000,"text":"with ticket","state":"sent","ticket":"T-41"},
        {"id":1700000000001,"text":"no ticket","state":"sent"},
        {"id":1700000000002,"text":"too big","state":"failed","error":"Not sent: the message is too large."},
        {"id":1700000000003,"text":"no error","state":"failed"}])");
    // Leaves deliveries unanswered, so a message handed to it stays in the sending state for the
    // checks below.
    HeldTransport held;
    OstrelSupport support(world.environment(&held));
    OstrelSupportChatModel model(support, nullptr, fakeTime);
    // The clock counts seconds and ids count milliseconds: 1700000001.0 becomes id 1700000001000.
    // That is already above the last stored id, 1700000000003, so it is used as it is.
    world.clock = 1700000001.0;
    ASSERT_TRUE(support.send("on its way"));

    // A missing ticket drops its part of the line together with the separator, and a missing error
    // falls back to "Not sent.". The two flags, for Retry and for the colour, are both true for
    // failed messages and both false for the others.
    const std::vector<Bubble> expected = {
        {1700000000000, "with ticket", "Sent \u00b7 T-41 \u00b7 t1700000000000", false, false},
        {1700000000001, "no ticket", "Sent \u00b7 t1700000000001", false, false},
        {1700000000002, "too big", "Not sent: the message is too large.", true, true},
        {1700000000003, "no error", "Not sent.", true, true},
        {1700000001000, "on its way", "Sending\u2026", false, false},
    };
    EXPECT_EQ(model.bubbles(), expected);

    // Retry: "Sending…" at once, in the secondary colour, without Retry.
    model.retry(1700000000003);
    // The retried message keeps its id and its place, index 3, and the other failed message beside
    // it must not change.
    const auto after = model.bubbles();
    EXPECT_EQ(after[3], (Bubble{1700000000003, "no error", "Sending\u2026", false, false}));
    EXPECT_EQ(support.inFlight().count(1700000000003), 1u);
    EXPECT_EQ(after[2], expected[2]);
}

// Clear depends on a finished message, sent or failed, and not on the list having rows: "only
// sending" has one message and still shows no Clear.
TEST(OstrelSupportChatModel, ClearShowsWhileAnythingHasFinished) {
    struct Row {
        const char* name;
        const char* history;
        bool sendOne;  // add a message that stays sending
        bool showsClear;
    };
    const Row rows[] = {
        {"empty", "[]", false, false},
        {"only sending", "[]", true, false},
        {"sending and sent", R"([{"id":1,"text":"a","state":"sent"}])", true, true},
        {"failed", R"([{"id":1,"text":"a","state":"failed"}])", false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new world for each row, so that no history is carried over from the row before.
        SupportWorld world;
        world.defaults.setString("OstrelSupport.history", r.history);
        HeldTransport held;
        OstrelSupport support(world.environment(&held));
        if (r.sendOne) {
            ASSERT_TRUE(support.send("x"));
        }
        OstrelSupportChatModel model(support, nullptr, fakeTime);
        EXPECT_EQ(model.showsClear(), r.showsClear);
        // Clearing removes finished messages only. In "sending and sent" the stored message goes
        // and "x" stays, which leaves 1; in "failed" nothing is left.
        model.clear();
        EXPECT_FALSE(model.showsClear());
        EXPECT_EQ(support.messages().size(), r.sendOne ? 1u : 0u);
    }
}

TEST(OstrelSupportChatModel, SendNeedsMoreThanBlanksAndEmptiesTheDraftWhenTaken) {
    // U+3000 (ideographic space) and U+2029 (paragraph separator) show that blank means Unicode
    // white space, not just the ASCII kind.
    const std::pair<std::string, bool> drafts[] = {
        {"", false}, {" \n\t", false}, {"\u3000\u2029", false}, {"a", true}, {"  hi \n", true}};
    for (const auto& [draft, ok] : drafts) {
        EXPECT_EQ(OstrelSupportChatModel::canSend(draft), ok) << draft;
    }

    SupportWorld world;
    HeldTransport held;
    OstrelSupport support(world.environment(&held));
    OstrelSupportChatModel model(support, nullptr, fakeTime);
    std::string draft = " \n ";
    // The draft is passed by reference, and the model empties it only when the message was taken,
    // so a refused text is not lost.
    model.send(draft);
    EXPECT_EQ(draft, " \n ");  // refused: the text stays
    draft = " Hello\n";
    model.send(draft);
    EXPECT_EQ(draft, "");
    ASSERT_EQ(support.messages().size(), 1u);
    // The conversation holds the trimmed text, not the draft as typed.
    EXPECT_EQ(support.messages()[0].text, "Hello");
}

// Locale and zone are given so the result is the same on every machine. 1700000000000 ms is 14
// November 2023, 22:13:20 UTC; the short time style leaves out the seconds, and London is on UTC
// in November.
TEST(OstrelSupportChatModel, TimesInTheMediumDateAndShortTimeStyles) {
    // ICU puts a narrow no-break space before the day period.
    EXPECT_EQ(supportMessageTime(1700000000000, "en_US", "UTC"), "Nov 14, 2023, 10:13\u202fPM");
    EXPECT_EQ(supportMessageTime(1700000000000, "de_DE", "UTC"), "14.11.2023, 22:13");
    EXPECT_EQ(supportMessageTime(1700000000000, "en_GB", "Europe/London"), "14 Nov 2023, 22:13");
    // Without a locale and a zone the wording is not fixed by the test, so it checks only that
    // there is some text.
    EXPECT_FALSE(supportMessageTime(1700000000000).empty());
}

}  // namespace
}  // namespace ostrel::support
