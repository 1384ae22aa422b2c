// The support chat service against a scripted loopback HTTPS server and a fake clock: delivery and
// its resubmission schedule, failure texts, the report's form, the stored conversation.
#include "OstrelSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "LogCapture.h"
#include "QtTestApp.h"
#include "SupportFixture.h"

namespace ostrel::support {
namespace {

using nlohmann::json;
using State = OstrelSupportMessage::State;
using testing::messageWith;
using testing::ScriptedReply;
using testing::SupportWorld;

// The service's own defaults key, used here both to plant a conversation before a launch and to
// read what was saved.
constexpr const char* kHistoryKey = "OstrelSupport.history";

// One row of the delivery table: what the server answers, when requests must arrive and how the
// message must end.
struct DeliveryCase {
    const char* name;
    // A single 503 here therefore answers all five requests of a series.
    std::vector<ScriptedReply> replies;  // the last one repeats
    // Sums of the waits and not the waits themselves: 5, 10, 20 and 40 s give requests at 5, 15,
    // 35 and 75 s after the first at 0.
    std::vector<double> requestTimes;    // seconds after the send
    State state;
    std::optional<std::string> ticket, error;
};

TEST(OstrelSupport, DeliveriesEndAsTheAnswersSay) {
    // The rows with 429, 500, 502 and 503 are resubmitted, while 400, 404 and 413 end after one
    // request. The server's "error" string goes in parentheses after the sentence, unless it is
    // empty or the body is no object. A 2xx answer counts as sent whatever its body holds, and a
    // ticket is kept only when it is a JSON string, so the number 77 leaves none.
    const std::vector<DeliveryCase> cases = {
        {"503 five times: resubmitted after 5, 10, 20 and 40 s, then failed",
         {{503, R"({"error":"busy"})"}},
         {0, 5, 15, 35, 75},
         State::failed,
         std::nullopt,
         "Not sent: the server answered HTTP 503. (busy)"},
        {"503 without words", {{503, ""}}, {0, 5, 15, 35, 75}, State::failed, std::nullopt,
         "Not sent: the server answered HTTP 503."},
        {"429 five times", {{429, "{}"}}, {0, 5, 15, 35, 75}, State::failed, std::nullopt,
         "Not sent: too many messages in a short time, try again shortly."},
        {"400 with an error fails at once", {{400, R"({"error":"X"})"}}, {0}, State::failed, std::nullopt,
         "Not sent: the server answered HTTP 400. (X)"},
        {"400 with an empty error", {{400, R"({"error":""})"}}, {0}, State::failed, std::nullopt,
         "Not sent: the server answered HTTP 400."},
        {"413 fails at once", {{413, "{}"}}, {0}, State::failed, std::nullopt, "Not sent: the message is too large."},
        {"a body that is no object has no words", {{404, R"(["error","X"])"}}, {0}, State::failed, std::nullopt,
         "Not sent: the server answered HTTP 404."},
        {"201 with a string ticket", {{201, R"({"ticket":"T-77"})"}}, {0}, State::sent, "T-77", std::nullopt},
        {"200 with a numeric ticket", {{200, R"({"ticket":77})"}}, {0}, State::sent, std::nullopt, std::nullopt},
        {"200 without a body", {{200, ""}}, {0}, State::sent, std::nullopt, std::nullopt},
        {"202 with a ticket that is not JSON", {{202, "T-1", "text/plain"}}, {0}, State::sent, std::nullopt,
         std::nullopt},
        {"500, 502, then 201", {{500, "{}"}, {502, "{}"}, {201, R"({"ticket":"late"})"}}, {0, 5, 15}, State::sent,
         "late", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so that no stored history, clock reading or recorded request
        // carries over from the row before.
        SupportWorld world;
        world.script(c.replies);
        OstrelSupport support(world.environment());
        // Read before the send, so that the first request falls at 0. The fake clock moves on
        // while the delivery runs, and the 75 s of a full series cost no real waiting.
        const double t0 = world.clock;
        ASSERT_TRUE(support.send("Hello"));
        const double id = support.messages().back().id;
        EXPECT_EQ(messageWith(support, id).state, State::sending);
        // The checks below hold only for a finished delivery, so the row stops here if it does not
        // end.
        ASSERT_TRUE(world.deliver(support, id));

        std::vector<double> times;
        for (const auto& d : world.deliveries()) times.push_back(d.at - t0);
        EXPECT_EQ(times, c.requestTimes);
        const auto& m = messageWith(support, id);
        EXPECT_EQ(m.state, c.state);
        EXPECT_EQ(m.ticket, c.ticket);
        EXPECT_EQ(m.error, c.error);
        // A finished delivery must leave nothing behind. An id left in inFlight would make a later
        // retry of that message do nothing, and a leftover timer could send it once more.
        EXPECT_TRUE(support.attempts().empty());
        EXPECT_TRUE(support.inFlight().empty());
        EXPECT_EQ(world.pendingTimers(), 0u);
        // The end of a delivery is stored.
        EXPECT_EQ(decodeHistory(world.defaults.stringForKey(kHistoryKey).value_or("")),
                  std::optional(support.messages()));
    }
}

// A transport failure on every request: the network text with the transport's own words, after
// five requests.
TEST(OstrelSupport, TransportFailureEndsWithTheNetworkText) {
    SupportWorld world;
    // This reply would fail the message at once with other words, so a request that did get
    // through would show in the error text as well as in the list of deliveries.
    world.script({{400, R"({"error":"never shown"})"}});
    // A session that trusts another certificate: every handshake with the server fails.
    net::testing::LoopbackHttpsServer stranger;
    // The session trusts only the certificate of a second server that the report never goes to, so
    // the handshake with the world's server cannot succeed.
    net::HttpSession::Options options;
    options.trustedCertificates = stranger.certificate();
    net::HttpSession distrustful(options);

    // Passes each request on to the next transport and notes the error of each result on its way
    // back. It is declared before the service, so it outlives it, which matters because its
    // callbacks hold a pointer to it.
    struct Recording final : net::HttpTransport {
        net::HttpTransport* next = nullptr;
        std::vector<std::string> errors;
        void send(net::HttpRequest request, net::HttpCompletion completion) override {
            next->send(std::move(request), [this, completion = std::move(completion)](net::HttpResult r) {
                // The error is copied before the result is moved into the completion, since the
                // moved-from string could no longer be relied on.
                errors.push_back(r.error);
                completion(std::move(r));
            });
        }
    } recording;
    recording.next = &distrustful;

    OstrelSupport support(world.environment(&recording));
    ASSERT_TRUE(support.send("Hello"));
    const double id = support.messages().back().id;
    ASSERT_TRUE(world.deliver(support, id));
    // The first request and the four resubmissions. A transport failure follows the same schedule
    // as a 503.
    ASSERT_EQ(recording.errors.size(), 5u);
    // The server saw no HTTP request, because each attempt broke off before one could be sent.
    EXPECT_TRUE(world.deliveries().empty());
    const auto& m = messageWith(support, id);
    EXPECT_EQ(m.state, State::failed);
    ASSERT_FALSE(recording.errors.back().empty());
    // The text quotes the error of the last attempt, not that of the first.
    EXPECT_EQ(m.error, "Not sent: network error (" + recording.errors.back() + ").");
}

TEST(OstrelSupport, FailureTexts) {
    // The inputs of failureText and the expected sentence. A status of 0 means that no HTTP answer
    // came.
    struct Row {
        int status;
        std::optional<std::string> error, serverError;
        std::string text;
    };
    // A transport error comes first: with "timed out" and the server's "X" both given, only "timed
    // out" is shown. Without one, 429 and 413 have sentences of their own, 0 reads as no answer,
    // and 418 is named by its number. The server's words follow in parentheses unless they are
    // absent or empty.
    const std::vector<Row> rows = {
        {0, "timed out", "X", "Not sent: network error (timed out)."},
        {429, std::nullopt, "slow down", "Not sent: too many messages in a short time, try again shortly. (slow down)"},
        {413, std::nullopt, std::nullopt, "Not sent: the message is too large."},
        {0, std::nullopt, std::nullopt, "Not sent: no answer from the server."},
        {0, std::nullopt, "X", "Not sent: no answer from the server. (X)"},
        {418, std::nullopt, "", "Not sent: the server answered HTTP 418."},
    };
    for (const auto& r : rows) EXPECT_EQ(OstrelSupport::failureText(r.status, r.error, r.serverError), r.text);
}

// What one delivery sends: the headers and the body's keys, exactly.
TEST(OstrelSupport, ReportCarriesItsHeadersAndExactlyItsKeys) {
    // The email can be absent or present but empty. Both must leave the key out of the report, so
    // that an empty address is never sent.
    struct Case {
        const char* name;
        std::optional<std::string> email;
        bool hasEmail;
    };
    const Case cases[] = {{"signed out", std::nullopt, false},
                          {"signed in without an address", std::string(), false},
                          {"signed in", std::string("ana@example.com"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportWorld world;
        world.email = c.email;
        OstrelSupport support(world.environment());
        // The blanks before and the line break after the words must be trimmed, which the check of
        // "message" below confirms.
        ASSERT_TRUE(support.send("  The meter sticks at -6 dB.\n"));
        const double id = support.messages().back().id;
        ASSERT_TRUE(world.deliver(support, id));
        const auto deliveries = world.deliveries();
        ASSERT_EQ(deliveries.size(), 1u);
        const auto& d = deliveries[0];
        const auto& q = d.request;
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/report");
        EXPECT_EQ(d.header("Content-Type"), "application/json");
        EXPECT_EQ(d.header("X-Api-Key"), testing::kApiKey);
        EXPECT_EQ(d.header("X-Bundle"), "org.ostrel.OstrelRecorder");
        // regex_match has to match the whole header, so this asks for exactly 32 lower-case
        // hexadecimal digits.
        EXPECT_TRUE(std::regex_match(d.header("X-Device-Id"), std::regex("[0-9a-f]{32}")));

        const json body = json::parse(q.body);
        std::set<std::string> keys;
        // Comparing the complete set of keys catches an extra key as well as a missing one. A new
        // field in the report therefore has to be added here too.
        for (const auto& [key, value] : body.items()) keys.insert(key);
        EXPECT_EQ(keys, (std::set<std::string>{"type", "app", "bundle", "version", "os", "build_type", "message",
                                               "ts", "context", "images"}));
        EXPECT_EQ(body["type"], "feedback");
        EXPECT_EQ(body["app"], "Ostrel Recorder");
        EXPECT_EQ(body["bundle"], "org.ostrel.OstrelRecorder");
        EXPECT_EQ(body["version"], "1.4 (27)");
        EXPECT_EQ(body["os"], "Debian GNU/Linux 12");
        EXPECT_EQ(body["build_type"], "release");
        EXPECT_EQ(body["message"], "The meter sticks at -6 dB.");
        // The id must be written as a JSON integer. A floating-point form such as 1.7e12 would
        // fail here even though its value is equal.
        ASSERT_TRUE(body["ts"].is_number_integer());
        EXPECT_EQ(body["ts"].get<int64_t>(), int64_t(id));
        EXPECT_EQ(body["images"], json::array());

        json context = {{"source", "support-chat"},   {"appName", "Ostrel Recorder"},
                        {"version", "1.4 (27)"},      {"os", "Debian GNU/Linux 12"},
                        {"device", "Test Machine 1"}, {"platform", "mac-catalyst"},
                        {"channel", "direct"}};
        // The whole context is compared, so an email key that appears in either signed-out or
        // address-less case fails the test.
        if (c.hasEmail) context["email"] = *c.email;
        EXPECT_EQ(body["context"], context);
    }
}

TEST(OstrelSupport, IdsIncreaseWithinOneMillisecondAndWhenTheClockGoesBack) {
    SupportWorld world;
    testing::HeldTransport held;
    OstrelSupport support(world.environment(&held));
    // In milliseconds this is 1700000000000.4, which rounds down to 1700000000000.
    world.clock = 1700000000.0004;  // rounds to ...000
    ASSERT_TRUE(support.send("a"));
    // The clock gives the same id again, so the service takes the last id plus one: 1700000000001.
    ASSERT_TRUE(support.send("b"));  // the same millisecond
    world.clock = 1600000000.0;      // set back
    // The clock now gives 1600000000000, which lies below the last id, so counting goes on at
    // 1700000000002. Order in the conversation does not depend on the clock being right.
    ASSERT_TRUE(support.send("c"));
    world.clock = 1700000001.0006;
    // 1700000001000.6 rounds up to 1700000001001. That is above the last id, so the clock is
    // followed again.
    ASSERT_TRUE(support.send("d"));
    std::vector<double> ids;
    for (const auto& m : support.messages()) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<double>{1700000000000, 1700000000001, 1700000000002, 1700000001001}));
    // The report's "ts" is the id.
    ASSERT_EQ(held.held.size(), 4u);
    EXPECT_EQ(json::parse(held.held[2].request.body)["ts"].get<int64_t>(), 1700000000002);
    // The transport is given 240 seconds for a single request, which is separate from the waits
    // between attempts.
    EXPECT_EQ(held.held[0].request.timeoutSeconds, 240);
}

// Past 2^53 a double cannot tell an id from the next: new ids stay unique, as does "ts".
TEST(OstrelSupport, IdsStayUniqueAboveTwoToTheFiftyThree) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; its nearest neighbours are 2^53
    // and 2^53 + 2. Ids must therefore be counted as integers. From INT64_MAX there is no next
    // integer, so free ids are taken downwards: INT64_MAX - 1, then INT64_MAX - 2.
    const struct {
        const char* name;
        int64_t last;
        std::vector<int64_t> next;
    } cases[] = {
        {"above 2^53", 9007199254740993, {9007199254740994, 9007199254740995}},
        {"at the top of int64", INT64_MAX, {INT64_MAX - 1, INT64_MAX - 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportWorld world;
        // The stored id is far above what the clock gives in milliseconds, so the new ids have to
        // follow from it and not from the time.
        world.defaults.setString(kHistoryKey, "[{\"id\":" + std::to_string(c.last) +
                                                  ",\"text\":\"old\",\"state\":\"sent\"}]");
        testing::HeldTransport held;
        OstrelSupport support(world.environment(&held));
        ASSERT_EQ(support.messages().size(), 1u);
        ASSERT_TRUE(support.send("a"));
        ASSERT_TRUE(support.send("b"));
        // Kept as int64_t, because in doubles two neighbouring ids here could compare equal and
        // hide a duplicate.
        std::vector<int64_t> ids;
        // Starts at 1 to skip the stored message, which comes first.
        for (size_t i = 1; i < support.messages().size(); ++i)
            ids.push_back(support.messages()[i].id);
        EXPECT_EQ(ids, c.next);
        ASSERT_EQ(held.held.size(), 2u);
        // The integer must also reach the report undamaged, which a detour through a double would
        // prevent.
        EXPECT_EQ(json::parse(held.held[1].request.body)["ts"].get<int64_t>(), c.next[1]);
    }
}

TEST(OstrelSupport, BlankTextChangesNothing) {
    SupportWorld world;
    testing::HeldTransport held;
    OstrelSupport support(world.environment(&held));
    int notices = 0;
    // The subscription has to be kept in a variable. Dropping it ends the notices, and the count
    // of 0 below would then prove nothing.
    auto subscription = support.observe([&](OstrelSupport::Property) { ++notices; });
    // Besides the ASCII blanks, this holds a no-break space, a line separator and an ideographic
    // space, so a trim that knows only ASCII would send it.
    EXPECT_FALSE(support.send(" \n\t\u00a0\u2028\u3000\r\n"));
    EXPECT_FALSE(support.send(""));
    EXPECT_TRUE(held.held.empty());
    EXPECT_TRUE(support.messages().empty());
    EXPECT_TRUE(support.attempts().empty());
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(world.defaults.stringForKey(kHistoryKey));
    // The device id is not made up front: a refused text must leave the defaults untouched, the id
    // included.
    EXPECT_FALSE(world.defaults.stringForKey("OstrelSupport.deviceId"));
}

TEST(OstrelSupport, DeviceIdIsStoredOnceAndKeptAcrossLaunches) {
    SupportWorld world;
    std::string first;
    {
        // The inner scope ends the first service, as quitting the program would, while the world
        // with its defaults and its server lives on.
        OstrelSupport support(world.environment());
        ASSERT_TRUE(support.send("one"));
        ASSERT_TRUE(world.deliver(support, support.messages().back().id));
        first = world.deliveries().at(0).header("X-Device-Id");
        // The stored value must be the one that was sent, not another one made at the same time.
        EXPECT_EQ(world.defaults.stringForKey("OstrelSupport.deviceId"), first);
    }
    OstrelSupport relaunched(world.environment());
    world.clock = world.clock + 1;
    ASSERT_TRUE(relaunched.send("two"));
    ASSERT_TRUE(world.deliver(relaunched, relaunched.messages().back().id));
    // Both services talk to the same server, so its list holds one request of each, in order.
    ASSERT_EQ(world.deliveries().size(), 2u);
    EXPECT_EQ(world.deliveries()[1].header("X-Device-Id"), first);
}

TEST(OstrelSupport, LoadingTheStoredConversation) {
    struct Case {
        const char* name;
        std::string stored;
        std::vector<OstrelSupportMessage> loaded;
    };
    // The expected messages are written as id, text, state, ticket, error. A message stored as
    // sending has no delivery after a launch, so it is loaded as failed and can be retried; it
    // gets the standard sentence unless it has an error of its own. One unknown state discards the
    // readable messages too, instead of loading part of a conversation.
    const Case cases[] = {
        {"a message cut off while sending is failed",
         R"([{"id":1,"text":"a","state":"sent","ticket":"T"},{"id":2,"text":"b","state":"sending"}])",
         {{1, "a", State::sent, "T"}, {2, "b", State::failed, std::nullopt, OstrelSupport::kClosedWhileSending}}},
        {"one that had an error keeps it", R"([{"id":3,"text":"c","state":"sending","error":"E"}])",
         {{3, "c", State::failed, std::nullopt, "E"}}},
        {"an unknown state drops the whole history",
         R"([{"id":1,"text":"a","state":"sent"},{"id":2,"text":"b","state":"queued"}])",
         {}},
        {"not JSON", "{nope", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportWorld world;
        // Stored before the service exists, since loading happens in its constructor.
        world.defaults.setString(kHistoryKey, c.stored);
        OstrelSupport support(world.environment());
        EXPECT_EQ(support.messages(), c.loaded);
        // Loading writes nothing back.
        EXPECT_EQ(world.defaults.stringForKey(kHistoryKey), c.stored);
    }
}

TEST(OstrelSupport, ConversationSurvivesARelaunch) {
    SupportWorld world;
    // The replies are used in order. Neither 201 nor 413 leads to a resubmission, so the first
    // message gets the ticket and the second fails after one request.
    world.script({{201, R"({"ticket":"T-9"})"}, {413, "{}"}});
    std::vector<OstrelSupportMessage> before;
    {
        OstrelSupport support(world.environment());
        // Umlauts, a CJK character and an emoji outside the basic plane show that the text comes
        // back unchanged from the stored JSON.
        ASSERT_TRUE(support.send("Grüße, 音 🎧"));
        ASSERT_TRUE(world.deliver(support, support.messages().back().id));
        ASSERT_TRUE(support.send("second"));
        ASSERT_TRUE(world.deliver(support, support.messages().back().id));
        before = support.messages();
    }
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].ticket, "T-9");
    EXPECT_EQ(before[1].state, State::failed);
    OstrelSupport relaunched(world.environment());
    // Compares whole messages, so ids, tickets and error texts must survive as well as the words.
    EXPECT_EQ(relaunched.messages(), before);
}

TEST(OstrelSupport, RetryRunsAFreshSeriesOnlyForAFailedMessageNotInFlight) {
    SupportWorld world;
    world.script({{503, "{}"}});
    OstrelSupport support(world.environment());
    ASSERT_TRUE(support.send("Hello"));
    const double id = support.messages().back().id;

    // In flight: ignored, even with a copy that says failed.
    OstrelSupportMessage stale = messageWith(support, id);
    // Only the copy is changed. The service must decide by its own record of what is in flight and
    // not by the state of the message handed to it.
    stale.state = State::failed;
    support.retry(stale);
    // Still 0, as for a delivery whose first request has not failed yet. The ignored retry neither
    // counted up nor started a second series.
    EXPECT_EQ(support.attempts().at(id), 0);
    ASSERT_TRUE(world.deliver(support, id));
    // Five requests and not ten, so the ignored retry sent nothing of its own.
    ASSERT_EQ(world.deliveries().size(), 5u);

    // Scripting again also starts a new list of deliveries, so the times collected below are those
    // of the second series alone.
    world.script({{503, "{}"}});
    const OstrelSupportMessage failed = messageWith(support, id);
    ASSERT_EQ(failed.state, State::failed);
    int notices = 0;
    auto subscription = support.observe([&](OstrelSupport::Property) { ++notices; });
    support.retry(failed);
    // The state and the old error change together under a single notice, so an observer does not
    // see a message that is sending and still has an error.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(messageWith(support, id).state, State::sending);
    EXPECT_EQ(messageWith(support, id).error, std::nullopt);
    EXPECT_EQ(support.inFlight().count(id), 1u);
    // Taken anew, because the first series has moved the fake clock on by 75 s.
    const double t0 = world.clock;
    ASSERT_TRUE(world.deliver(support, id));
    std::vector<double> times;
    for (const auto& d : world.deliveries()) times.push_back(d.at - t0);
    // The full schedule once more: a retry starts its attempts from the beginning and does not
    // carry on from the fifth.
    EXPECT_EQ(times, (std::vector<double>{0, 5, 15, 35, 75}));
    EXPECT_EQ(messageWith(support, id).error, "Not sent: the server answered HTTP 503.");

    // A sent message: nothing.
    world.script({{201, "{}"}});
    // The message failed again above, so this retry is accepted, and with the new script it
    // arrives.
    support.retry(messageWith(support, id));
    ASSERT_TRUE(world.deliver(support, id));
    ASSERT_EQ(messageWith(support, id).state, State::sent);
    support.retry(messageWith(support, id));
    EXPECT_TRUE(support.inFlight().empty());  // a request would be on the wire by now
    EXPECT_TRUE(support.attempts().empty());
    EXPECT_EQ(messageWith(support, id).state, State::sent);
}

TEST(OstrelSupport, ClearKeepsOnlyWhatIsStillSending) {
    SupportWorld world;
    testing::HeldTransport held;
    OstrelSupport support(world.environment(&held));
    ASSERT_TRUE(support.send("one"));
    ASSERT_TRUE(support.send("two"));
    ASSERT_TRUE(support.send("three"));
    // Answers go by the order of the requests, so 0 and 2 finish the first and the third message
    // and leave the second between them unanswered.
    held.answer(0, 201);
    held.answer(2, 201);
    ASSERT_EQ(support.messages()[1].state, State::sending);
    // Copied before clearing, because the message moves from index 1 to index 0.
    const double sendingId = support.messages()[1].id;
    support.clear();
    ASSERT_EQ(support.messages().size(), 1u);
    EXPECT_EQ(support.messages()[0].id, sendingId);
    // Clearing is saved at once, so removed messages do not come back after a relaunch.
    EXPECT_EQ(decodeHistory(world.defaults.stringForKey(kHistoryKey).value_or("")), std::optional(support.messages()));
}

// The cap of 50 counts every message: the oldest goes even while it is sending, and its delivery
// still runs to its end without bringing it back.
TEST(OstrelSupport, CapCountsEveryMessageAndADroppedOneStillFinishesSending) {
    SupportWorld world;
    testing::HeldTransport held;
    OstrelSupport support(world.environment(&held));
    // Sets the clock one second further for each message, which makes the ids predictable: m0 gets
    // 1700000000000 and m3 gets 1700000003000. An ASSERT in here leaves only the lambda, not the
    // test.
    auto sendAt = [&](int i) {
        world.clock = 1700000000.0 + i;
        ASSERT_TRUE(support.send("m" + std::to_string(i)));
    };
    sendAt(0);  // stays sending
    for (int i = 1; i < 50; ++i) {
        sendAt(i);
        // Message i is also request i, because m0 took index 0 and each message sends one request.
        held.answer(size_t(i), 201);
    }
    ASSERT_EQ(support.messages().size(), 50u);
    // The 51st message. It pushes out m0, although 49 messages that have already arrived could
    // have gone instead.
    sendAt(50);
    ASSERT_EQ(support.messages().size(), 50u);
    EXPECT_EQ(support.messages()[0].text, "m1");  // m0 went, though still sending
    EXPECT_EQ(support.messages().back().text, "m50");
    // What is in flight is tracked by id, apart from the list of messages, so dropping a message
    // does not cancel its request.
    ASSERT_EQ(support.inFlight().count(1700000000000), 1u) << "its request is still on the wire";

    // Its answer ends the delivery and changes no message; the history is saved all the same.
    world.defaults.setString(kHistoryKey, "");
    // The stored entry was overwritten just before, so the conversation read back below can only
    // come from the save made by this answer.
    held.answer(0, 201);
    EXPECT_TRUE(support.inFlight().count(1700000000000) == 0);
    EXPECT_TRUE(support.attempts().count(1700000000000) == 0);
    ASSERT_EQ(support.messages().size(), 50u);
    EXPECT_EQ(support.messages()[0].text, "m1");
    EXPECT_EQ(decodeHistory(world.defaults.stringForKey(kHistoryKey).value_or("")),
              std::optional(support.messages()));

    // Only messages still sending: the conversation never grows past the cap.
    SupportWorld world2;
    // A second world, so that none of the messages answered above take part in the count.
    testing::HeldTransport held2;
    OstrelSupport busy(world2.environment(&held2));
    for (int i = 0; i < 52; ++i) {
        world2.clock = 1700000000.0 + i;
        ASSERT_TRUE(busy.send("m" + std::to_string(i)));
    }
    // 52 messages less the cap of 50 leaves m0 and m1 out, and m2 is now the oldest.
    EXPECT_EQ(busy.messages().size(), 50u);
    EXPECT_EQ(busy.messages()[0].text, "m2");
    EXPECT_EQ(held2.held.size(), 52u) << "every one of them was sent";
}

// Faults that waiting cannot mend fail the message at once, with a sentence, instead of leaving it
// sending for the rest of the run.
TEST(OstrelSupport, UnusableAddressOrReportFailsAtOnce) {
    // Each case alters one thing in an otherwise working environment and names the sentence that
    // must follow.
    struct Case {
        const char* name;
        std::function<void(OstrelSupport::Environment&)> change;
        const char* error;
    };
    // The byte 0xff in a name is not valid UTF-8, which the JSON library refuses to serialise. The
    // addresses fail by their form or by their host name alone, before a connection is tried.
    const Case cases[] = {
        {"an address that is no URL", [](auto& e) { e.settings.reportURL = "support server"; },
         OstrelSupport::kBadAddress},
        {"an address that is not https", [](auto& e) { e.settings.reportURL = "http://127.0.0.1:1/report"; },
         OstrelSupport::kBadAddress},
        {"a report that cannot be serialised", [](auto& e) { e.bundle.displayName = "Rec\xff"; },
         OstrelSupport::kCannotPrepare},
        // The build's placeholder is no server: said at once, instead of four silent retries
        // and a network error about a host that does not exist.
        {"the build's placeholder address", [](auto& e) { e.settings.reportURL = OstrelSupportSettings{}.reportURL; },
         OstrelSupport::kNotConfigured},
        {"another reserved example host", [](auto& e) { e.settings.reportURL = "https://help.example.org/report"; },
         OstrelSupport::kNotConfigured},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportWorld world;
        testing::HeldTransport held;
        auto environment = world.environment(&held);
        // The change has to come before the service is made from the environment.
        c.change(environment);
        OstrelSupport support(environment);
        // send still returns true: it tells whether the text was accepted as a message, not
        // whether it can be delivered.
        ASSERT_TRUE(support.send("Hello"));
        EXPECT_TRUE(held.held.empty());
        const auto& m = support.messages().back();
        // No timer or reply has run since the send, so the message must have failed before send
        // returned.
        EXPECT_EQ(m.state, State::failed);
        EXPECT_EQ(m.error, c.error);
        EXPECT_TRUE(support.attempts().empty());
        EXPECT_TRUE(support.inFlight().empty());
        EXPECT_EQ(decodeHistory(world.defaults.stringForKey(kHistoryKey).value_or("")),
                  std::optional(support.messages()));
    }
}

TEST(OstrelSupport, APlaceholderAddressIsNotConfiguredAndTheLogNamesTheSetting) {
    SupportWorld world;
    testing::HeldTransport held;
    auto environment = world.environment(&held);
    // The counterpart to the check below: with the world's own address a service does count as
    // configured. This one is a temporary and is gone at the end of the line.
    EXPECT_TRUE(OstrelSupport(environment).configured());
    environment.settings.reportURL = OstrelSupportSettings{}.reportURL;
    OstrelSupport support(environment);
    EXPECT_FALSE(support.configured());
    // Capturing begins after the service is made, so the entry found below was logged by the send
    // and not by the constructor.
    log::LogCapture log;
    ASSERT_TRUE(support.send("Hello"));
    EXPECT_TRUE(held.held.empty());
    EXPECT_TRUE(log.contains("OstrelSupport.reportURL"));
    // A retry says the same, still without a request.
    support.retry(support.messages().back());
    // The retry is accepted, since the message had failed, but it is stopped by the same check of
    // the address before a request is made.
    EXPECT_TRUE(held.held.empty());
    EXPECT_EQ(support.messages().back().error, OstrelSupport::kNotConfigured);
}

TEST(OstrelSupport, RepliesAfterTheServiceIsGoneDoNothing) {
    SupportWorld world;
    testing::HeldTransport held;
    {
        OstrelSupport support(world.environment(&held));
        // The request is held unanswered while the scope ends, so its completion outlives the
        // service that started it.
        ASSERT_TRUE(support.send("Hello"));
    }
    held.answer(0, 201);  // must not touch the destroyed service
    // There is nothing left to inspect. The test passes if the late answer runs through without a
    // crash.
    SUCCEED();
}

TEST(OstrelSupport, PresentedIsPublished) {
    SupportWorld world;
    OstrelSupport support(world.environment());
    std::vector<OstrelSupport::Property> seen;
    // The observer is told which property changed, so the sheet can tell its flag from a change of
    // the messages.
    auto subscription = support.observe([&](OstrelSupport::Property p) { seen.push_back(p); });
    EXPECT_FALSE(support.isPresented());
    support.setPresented(true);
    EXPECT_TRUE(support.isPresented());
    EXPECT_EQ(seen, std::vector{OstrelSupport::Property::isPresented});
    // Replacing the subscription with an empty one ends it. The second change of the flag must
    // then leave the count at 1.
    subscription = {};
    support.setPresented(false);
    EXPECT_EQ(seen.size(), 1u);
}

// Without a timer of the test's, the resubmission waits on the Qt event loop, as in the program.
TEST(OstrelSupport, ResubmitsOnTheQtEventLoop) {
    // A Qt application object has to exist before timers can fire in an event loop.
    ostrel::testing::qtTestApp<QCoreApplication>();
    SupportWorld world;
    world.script({{503, "{}"}, {201, R"({"ticket":"T-2"})"}});
    auto environment = world.environment();
    // With no function of the test's for waiting, the service uses its own Qt timer, so this test
    // takes about five real seconds.
    environment.after = nullptr;
    OstrelSupport support(environment);
    ASSERT_TRUE(support.send("Hello"));
    const double id = support.messages().back().id;
    QElapsedTimer elapsed;
    elapsed.start();
    // The limit of 15 s leaves ample room for the single 5 s wait and ends the loop if the
    // resubmission never comes.
    while (messageWith(support, id).state == State::sending && elapsed.elapsed() < 15000) {
        // Two queues have to be served in turn: the world's own, which holds work handed to the
        // main thread, and Qt's, which fires the resubmission timer. Leaving out either one would
        // stall the delivery.
        world.main.drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(messageWith(support, id).ticket, "T-2");
    EXPECT_EQ(world.deliveries().size(), 2u);
    // 5 % of 5 s is 250 ms, so the timer may fire at 4750 ms. The bound lies a little lower
    // because the clock is started only after the send.
    EXPECT_GE(elapsed.elapsed(), 4700);  // 5 s; a coarse Qt timer may fire up to 5 % early
}

}  // namespace
}  // namespace ostrel::support
