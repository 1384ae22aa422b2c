#include "Http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LoopbackHttps.h"
#include "MainQueue.h"

namespace ostrel::net {
namespace {

using testing::drainUntil;
using testing::LoopbackHttpsServer;

// One request through `session`, waited for on the test's main queue.
HttpResult roundTrip(HttpTransport& session, platform::ScopedDrainableMainQueue& main, HttpRequest request,
                     double wait = 20) {
    std::optional<HttpResult> result;
    session.send(std::move(request), [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(drainUntil(main.queue(), [&] { return result.has_value(); }, wait)) << "no completion";
    return result ? std::move(*result) : HttpResult{};
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/json", [](const httplib::Request& q, httplib::Response& r) {
            r.set_header("X-Reply", "yes");
            r.set_content(R"({"ok":true})", "application/json");
        });
        server.routes().Post("/echo", [](const httplib::Request& q, httplib::Response& r) {
            r.status = 201;
            r.set_content(q.body, "application/json");
        });
        server.routes().Delete("/fails", [](const httplib::Request&, httplib::Response& r) {
            r.status = 500;
            r.set_content("not json", "text/plain");
        });
        server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            r.set_content("late", "text/plain");
        });
        server.routes().Get("/to-http", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/json");
        });
        server.routes().Get("/to-json", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/json"); });
        server.start();
    }

    HttpRequest request(const std::string& method, const std::string& path) {
        HttpRequest r;
        r.method = method;
        r.url = server.origin() + path;
        r.timeoutSeconds = 10;
        return r;
    }

    platform::ScopedDrainableMainQueue main;  // first: outlives the session's completions
    LoopbackHttpsServer server;
    std::unique_ptr<HttpSession> session = std::make_unique<HttpSession>(server.sessionOptions());
};

TEST(HttpHeaders, SetReplacesAFieldOfTheSameNameInAnyCaseAndKeepsItsPlace) {
    HttpHeaders h;
    setHeader(h, "Content-Type", "application/json");
    setHeader(h, "Accept", "application/json");
    setHeader(h, "accept", "text/plain");
    setHeader(h, "X-Extra", "1");
    const HttpHeaders expected{{"Content-Type", "application/json"}, {"Accept", "text/plain"}, {"X-Extra", "1"}};
    EXPECT_EQ(h, expected);
    EXPECT_EQ(headerValue(h, "ACCEPT"), "text/plain");
    EXPECT_EQ(headerValue(h, "Authorization"), std::nullopt);
}

TEST_F(HttpTest, GetReturnsStatusHeadersAndBodyOnTheMainQueue) {
    HttpRequest r = request("GET", "/json");
    setHeader(r.headers, "Accept", "application/json");
    std::optional<HttpResult> result;
    std::thread::id ranOn;
    session->send(std::move(r), [&](HttpResult got) {
        result = std::move(got);
        ranOn = std::this_thread::get_id();
    });
    // Nothing runs behind the main queue's back, however long the transfer has had.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(drainUntil(main.queue(), [&] { return result.has_value(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    ASSERT_TRUE(result->response) << result->error;
    EXPECT_EQ(result->failure, HttpFailure::none);
    EXPECT_TRUE(result->response->isHttp);
    EXPECT_EQ(result->response->status, 200);
    EXPECT_EQ(result->response->body, R"({"ok":true})");
    EXPECT_EQ(headerValue(result->response->headers, "x-reply"), "yes");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/json");
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
}

TEST_F(HttpTest, PostSendsTheBodyAsItStandsAndAnyStatusIsAReply) {
    HttpRequest r = request("POST", "/echo");
    r.body = R"({"email":"a@example.com","n":[1,2]})";
    setHeader(r.headers, "Content-Type", "application/json");
    HttpResult posted = roundTrip(*session, main, r);
    ASSERT_TRUE(posted.response) << posted.error;
    EXPECT_EQ(posted.response->status, 201);
    EXPECT_EQ(posted.response->body, r.body);
    EXPECT_EQ(server.requests().back().headers.find("Content-Type")->second, "application/json");

    HttpResult failed = roundTrip(*session, main, request("DELETE", "/fails"));
    ASSERT_TRUE(failed.response) << failed.error;
    EXPECT_EQ(failed.response->status, 500);
    EXPECT_EQ(failed.response->body, "not json");
    EXPECT_EQ(server.requests().back().method, "DELETE");
}

TEST_F(HttpTest, SeveralRequestsAtOnceEachGetTheirOwnReply) {
    constexpr int count = 8;
    std::vector<std::optional<HttpResult>> results(count);
    for (int i = 0; i < count; ++i) {
        HttpRequest r = request("POST", "/echo");
        r.body = std::to_string(i);
        session->send(std::move(r), [&results, i](HttpResult got) { results[i] = std::move(got); });
    }
    ASSERT_TRUE(drainUntil(main.queue(), [&] {
        for (const auto& r : results)
            if (!r) return false;
        return true;
    }));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(results[i]->response) << results[i]->error;
        EXPECT_EQ(results[i]->response->body, std::to_string(i));
    }
}

TEST_F(HttpTest, AServerThatGoesQuietForLongerThanTheTimeoutEndsTheRequest) {
    HttpRequest r = request("GET", "/slow");
    r.timeoutSeconds = 0.5;
    const auto start = std::chrono::steady_clock::now();
    HttpResult result = roundTrip(*session, main, r);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.failure, HttpFailure::timedOut) << result.error;
    EXPECT_LT(took, 2.4);
}

TEST_F(HttpTest, OnlyHttpsGoesOutAndHeaderFieldsCannotSmuggleLines) {
    struct Case {
        const char* name;
        HttpRequest request;
        HttpFailure failure;
    };
    HttpRequest plain = request("GET", "/json");
    plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/json";
    HttpRequest file = request("GET", "/json");
    file.url = "file:///etc/hostname";
    HttpRequest injected = request("GET", "/json");
    setHeader(injected.headers, "Authorization", "Bearer x\r\nX-Injected: 1");
    HttpRequest badName = request("GET", "/json");
    setHeader(badName.headers, "X-A: b", "c");
    const Case cases[] = {
        {"http", plain, HttpFailure::badRequest},
        {"file", file, HttpFailure::badRequest},
        {"line break in a value", injected, HttpFailure::badRequest},
        {"colon in a name", badName, HttpFailure::badRequest},
        {"redirect to http", request("GET", "/to-http"), HttpFailure::badRequest},
    };
    for (const auto& c : cases) {
        HttpResult result = roundTrip(*session, main, c.request);
        EXPECT_FALSE(result.response) << c.name;
        EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.error;
        EXPECT_FALSE(result.error.empty()) << c.name;
    }
    // Only the redirecting request itself reached the server.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/to-http");

    HttpResult followed = roundTrip(*session, main, request("GET", "/to-json"));
    ASSERT_TRUE(followed.response) << followed.error;
    EXPECT_EQ(followed.response->status, 200);
    EXPECT_EQ(followed.response->body, R"({"ok":true})");
}

TEST_F(HttpTest, TheServerMustShowATrustedCertificateForItsName) {
    // The system's store does not know the throw-away certificate.
    HttpSession systemTrust;
    HttpResult untrusted = roundTrip(systemTrust, main, request("GET", "/json"));
    EXPECT_FALSE(untrusted.response);
    EXPECT_EQ(untrusted.failure, HttpFailure::insecure) << untrusted.error;

    // Trusting another certificate is not trusting this one.
    const auto other = testing::makeSelfSignedCertificate(server.folder(), "other");
    HttpSession::Options otherOptions;
    otherOptions.trustedCertificates = other.certificate;
    HttpSession otherTrust(otherOptions);
    HttpResult wrongAnchor = roundTrip(otherTrust, main, request("GET", "/json"));
    EXPECT_FALSE(wrongAnchor.response);
    EXPECT_EQ(wrongAnchor.failure, HttpFailure::insecure) << wrongAnchor.error;

    // A trusted certificate made out to another name.
    LoopbackHttpsServer elsewhere("service.invalid", "192.0.2.1");
    elsewhere.routes().Get("/json", [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    elsewhere.start();
    HttpSession trustsElsewhere(elsewhere.sessionOptions());
    HttpRequest r = request("GET", "/json");
    r.url = elsewhere.origin() + "/json";
    HttpResult wrongName = roundTrip(trustsElsewhere, main, r);
    EXPECT_FALSE(wrongName.response);
    EXPECT_EQ(wrongName.failure, HttpFailure::insecure) << wrongName.error;
    EXPECT_TRUE(elsewhere.requests().empty());

    // The name on the certificate by host name works as well as by address.
    HttpRequest byName = request("GET", "/json");
    byName.url = "https://localhost:" + std::to_string(server.port()) + "/json";
    HttpResult named = roundTrip(*session, main, byName);
    ASSERT_TRUE(named.response) << named.error;
    EXPECT_EQ(named.response->status, 200);
}

TEST_F(HttpTest, NothingListeningIsAFailureToConnect) {
    HttpRequest r = request("GET", "/json");
    r.url = "https://127.0.0.1:1/json";
    HttpResult result = roundTrip(*session, main, r);
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.failure, HttpFailure::cannotConnect) << result.error;
}

TEST_F(HttpTest, ASessionDestroyedWithATransferRunningNeverCallsItsCompletion) {
    bool called = false;
    session->send(request("GET", "/slow"), [&](HttpResult) { called = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.reset();
    main.drain();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ostrel::net
