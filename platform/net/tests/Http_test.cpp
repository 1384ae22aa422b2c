/*
 * Runs HttpSession against real TLS servers inside the test process and checks what comes back as
 * well as what the servers recorded. A test typically builds a request for the loopback server,
 * sends it through a session that trusts that server's certificate, and drains the main queue
 * until the completion has stored its result. Completions therefore run on the test thread and
 * need no locks, while route handlers run on server threads. The servers' records tell a request
 * that was stopped before it left from one that was answered.
 */
#include "Http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "LoopbackHttps.h"
#include "MainQueue.h"

namespace ostrel::net {
namespace {

using testing::drainUntil;
using testing::LoopbackHttpsServer;

// One request through `session`, waited for on the test's main queue.
HttpResult roundTrip(HttpTransport& session, platform::ScopedDrainableMainQueue& main,
                     HttpRequest request, double wait = 20) {
    std::optional<HttpResult> result;
    session.send(std::move(request), [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(drainUntil(
        main.queue(), [&] { return result.has_value(); }, wait))
        << "no completion";
    // Without a completion this gives no response and the failure none, so the caller's own checks
    // fail instead of reading an empty optional.
    return result ? std::move(*result) : HttpResult{};
}

// Gives each test its own main queue, server and session. Members are destroyed in reverse order:
// the session stops its worker first, then the server joins its thread, and the queue goes last.
// The session's initializer reads the server's certificate path, so server has to stay declared
// before session.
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
        // Sends nothing for 2.5 s: longer than the 0.5 s time-out of one test, and than the 100 ms
        // another waits before it destroys its session.
        server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            r.set_content("late", "text/plain");
        });
        // The port is read when a request arrives, since it is not assigned until start() below.
        server.routes().Get("/to-http", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/json");
        });
        server.routes().Get("/to-json", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("/json");
        });
        server.start();
    }

    HttpRequest request(const std::string& method, const std::string& path) {
        HttpRequest r;
        r.method = method;
        r.url = server.origin() + path;
        // Shorter than the 20 s roundTrip() waits by default. With no deadline set it is the
        // deadline too, so a stuck transfer ends as timedOut before the wait gives up.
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
    // The same field in lower case: the value is replaced, while the earlier spelling "Accept" and
    // its second place stay.
    setHeader(h, "accept", "text/plain");
    setHeader(h, "X-Extra", "1");
    const HttpHeaders expected{
        {"Content-Type", "application/json"}, {"Accept", "text/plain"}, {"X-Extra", "1"}};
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

    // The server records a request before it writes the reply, so once the reply is here the
    // record is complete.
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

    // An error status with a body that is not JSON still arrives as a response; the session judges
    // neither.
    HttpResult failed = roundTrip(*session, main, request("DELETE", "/fails"));
    ASSERT_TRUE(failed.response) << failed.error;
    EXPECT_EQ(failed.response->status, 500);
    EXPECT_EQ(failed.response->body, "not json");
    EXPECT_EQ(server.requests().back().method, "DELETE");
}

TEST_F(HttpTest, SeveralRequestsAtOnceEachGetTheirOwnReply) {
    constexpr int count = 8;
    // Sized before the first send and never resized, so the references the completions hold stay
    // valid. Each writes its own slot, and they run in the drain on this thread, so no lock is
    // needed.
    std::vector<std::optional<HttpResult>> results(count);
    for (int i = 0; i < count; ++i) {
        HttpRequest r = request("POST", "/echo");
        // The body is the request's index, so a reply handed to the wrong completion shows up as a
        // different number.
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
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.failure, HttpFailure::timedOut) << result.error;
    // Below the 2.5 s the handler sleeps, so it was the time-out that ended the request and not
    // the late reply.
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
    // Written out as it stands, the line break would end Authorization and make X-Injected a field
    // of its own.
    setHeader(injected.headers, "Authorization", "Bearer x\r\nX-Injected: 1");
    HttpRequest badName = request("GET", "/json");
    // Joined as name, colon, value, this would read as a field X-A with the value "b: c".
    setHeader(badName.headers, "X-A: b", "c");
    // The first four must fail before anything is sent; the last is sent and fails on the Location
    // of its reply.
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
    // The other certificate carries the same names as the server's but a different key, so only
    // the trust is wrong here. Its file name differs as well, or it would overwrite loopback.crt
    // in the same folder.
    HttpSession::Options otherOptions;
    otherOptions.trustedCertificates = other.certificate;
    HttpSession otherTrust(otherOptions);
    HttpResult wrongAnchor = roundTrip(otherTrust, main, request("GET", "/json"));
    EXPECT_FALSE(wrongAnchor.response);
    EXPECT_EQ(wrongAnchor.failure, HttpFailure::insecure) << wrongAnchor.error;

    // A trusted certificate made out to another name.
    LoopbackHttpsServer elsewhere("service.invalid", "192.0.2.1");
    elsewhere.routes().Get("/json", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("{}", "application/json");
    });
    elsewhere.start();
    HttpSession trustsElsewhere(elsewhere.sessionOptions());
    HttpRequest r = request("GET", "/json");
    r.url = elsewhere.origin() + "/json";
    HttpResult wrongName = roundTrip(trustsElsewhere, main, r);
    EXPECT_FALSE(wrongName.response);
    EXPECT_EQ(wrongName.failure, HttpFailure::insecure) << wrongName.error;
    // The handshake fails before any HTTP is sent, so the server has no request on record.
    EXPECT_TRUE(elsewhere.requests().empty());

    // The name on the certificate by host name works as well as by address.
    HttpRequest byName = request("GET", "/json");
    // Matches the certificate's DNS entry, where origin() matches its IP entry.
    byName.url = "https://localhost:" + std::to_string(server.port()) + "/json";
    HttpResult named = roundTrip(*session, main, byName);
    ASSERT_TRUE(named.response) << named.error;
    EXPECT_EQ(named.response->status, 200);
}

TEST_F(HttpTest, NothingListeningIsAFailureToConnect) {
    HttpRequest r = request("GET", "/json");
    // The test relies on port 1 having no listener.
    r.url = "https://127.0.0.1:1/json";
    HttpResult result = roundTrip(*session, main, r);
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.failure, HttpFailure::cannotConnect) << result.error;
}

// ---- Limits: where redirects go, how large an answer, how long a request

// `size` bytes that gzip into a small body (as a hostile server would send them).
std::string gzipOfZeros(size_t size) {
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own format.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    const std::string zeros(size, '\0');
    // The bound holds for the settings given above, so a single deflate() with Z_FINISH has room
    // to complete and must return Z_STREAM_END.
    std::string out(deflateBound(&z, uLong(size)), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Adds a second server on a port of its own, and so another origin, and replaces the session. If
// the session trusted only the first server, a redirect followed to the second would end as
// insecure, and the tests could not see which rule stopped it.
class HttpLimitsTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        other.routes().Get("/seen", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("{}", "application/json");
        });
        other.routes().Post("/seen", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("{}", "application/json");
        });
        other.start();
        // A redirect to the other server is judged by its origin alone: both certificates are
        // trusted.
        const auto both = server.folder() / "both.crt";
        // A PEM file may hold several certificates one after another. The temporary output stream
        // closes at the end of this statement, so the file is complete before the session is made.
        std::ofstream(both) << std::ifstream(server.certificate()).rdbuf()
                            << std::ifstream(other.certificate()).rdbuf();
        HttpSession::Options options = server.sessionOptions();
        options.trustedCertificates = both;
        session = std::make_unique<HttpSession>(options);
    }

    LoopbackHttpsServer other;
};

// Each case sends one request to /go, which answers with the status and Location its query asks
// for, and then counts what both servers recorded. A refused redirect leaves one request on the
// first server and none on the other. A followed one makes two in all, and the one that reached
// the target is examined for method, body and fields.
TEST_F(HttpLimitsTest, RedirectsStayWithinTheOriginAndNeverSendTheBodyAgain) {
    // Every redirect of the server: /go?status=N&to=ADDRESS.
    auto go = [&](const httplib::Request& q, httplib::Response& r) {
        r.status = std::stoi(q.get_param_value("status"));
        r.set_header("Location", q.get_param_value("to"));
    };
    server.routes().Get("/go", go);
    server.routes().Post("/go", go);
    server.routes().Delete("/go", go);
    server.routes().Get("/echo", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content("got:" + q.body, "text/plain");
    });
    const std::string elsewhere = other.origin() + "/seen";
    struct Case {
        const char* name;
        const char* method;
        int status;
        std::string to;
        HttpRedirects policy;
        // Followed: the method and body the server got at the target, else not followed.
        std::optional<std::pair<std::string, std::string>> followedAs;
    };
    // 307 and 308 ask for the same method again, so with a body they are refused even within the
    // origin and even under anyHttps, while the DELETE has no body and is repeated. Its second
    // stop is /go again with status 200, which ends the chain although a Location is set. A 302 or
    // 303 after a POST goes on as a GET with an empty body.
    const Case cases[] = {
        {"GET, 302 to another origin", "GET", 302, elsewhere, HttpRedirects::sameOrigin,
         std::nullopt},
        {"POST, 307 to another origin", "POST", 307, elsewhere, HttpRedirects::sameOrigin,
         std::nullopt},
        {"POST, 308 to another origin", "POST", 308, elsewhere, HttpRedirects::sameOrigin,
         std::nullopt},
        {"POST, 303 to another origin", "POST", 303, elsewhere, HttpRedirects::sameOrigin,
         std::nullopt},
        {"POST, 307 within the origin", "POST", 307, "/echo", HttpRedirects::sameOrigin,
         std::nullopt},
        {"POST, 308 within the origin", "POST", 308, "/echo", HttpRedirects::anyHttps,
         std::nullopt},
        {"POST, 303 within the origin", "POST", 303, "/echo", HttpRedirects::sameOrigin,
         std::pair{"GET", ""}},
        {"POST, 302 within the origin", "POST", 302, "/echo", HttpRedirects::sameOrigin,
         std::pair{"GET", ""}},
        {"GET, 301 within the origin", "GET", 301, "/echo", HttpRedirects::sameOrigin,
         std::pair{"GET", ""}},
        {"DELETE, 308 within the origin", "DELETE", 308, "/go?status=200&to=x",
         HttpRedirects::sameOrigin, std::pair{"DELETE", ""}},
        {"same host, another port", "GET", 302,
         "https://127.0.0.1:" + std::to_string(other.port()) + "/seen", HttpRedirects::sameOrigin,
         std::nullopt},
        {"GET, 302 to another origin allowed", "GET", 302, elsewhere, HttpRedirects::anyHttps,
         std::pair{"GET", ""}},
    };
    for (const auto& c : cases) {
        // Both records grow from case to case, so only the difference belongs to this one.
        const size_t before = server.requests().size(), beforeOther = other.requests().size();
        // Encoding keeps the target in one parameter: left as it is, /go?status=200&to=x would be
        // cut at its ampersand and arrive as /go?status=200.
        HttpRequest r = request(c.method, "/go?status=" + std::to_string(c.status) +
                                              "&to=" + httplib::detail::encode_query_param(c.to));
        if (std::string(c.method) == "POST") r.body = R"({"refresh_token":"secret"})";
        r.redirects = c.policy;
        setHeader(r.headers, "X-Api-Key", "key-1");
        HttpResult result = roundTrip(*session, main, r);
        const auto seen = server.requests();
        const auto seenOther = other.requests();
        const size_t hits = seen.size() - before, hitsOther = seenOther.size() - beforeOther;
        if (!c.followedAs) {
            EXPECT_FALSE(result.response) << c.name;
            EXPECT_EQ(result.failure, HttpFailure::badRequest) << c.name << ": " << result.error;
            // badRequest also stands for bad addresses and header fields, so the text has to show
            // that the redirect was the reason.
            EXPECT_NE(result.error.find("redirect"), std::string::npos)
                << c.name << ": " << result.error;
            EXPECT_EQ(hits, 1u) << c.name;
            EXPECT_EQ(hitsOther, 0u) << c.name;
            continue;
        }
        ASSERT_TRUE(result.response) << c.name << ": " << result.error;
        EXPECT_EQ(result.response->status, 200) << c.name;
        // Targets on the other server are written as full https addresses, those within the origin
        // as paths.
        const bool there = c.to.rfind("https://", 0) == 0;
        ASSERT_EQ(hits + hitsOther, 2u) << c.name;
        const testing::SeenRequest& target = there ? seenOther.back() : seen.back();
        EXPECT_EQ(target.method, c.followedAs->first) << c.name;
        EXPECT_EQ(target.body, c.followedAs->second) << c.name;
        // The request's own fields stay with its origin.
        EXPECT_EQ(target.headers.count("X-Api-Key"), there ? 0u : 1u) << c.name;
    }
}

TEST_F(HttpLimitsTest, AnAnswerLargerThanTheRequestsMaximumFails) {
    // /big?size=N: N bytes as they stand; /bomb?size=N: N zero bytes, gzip-compressed.
    server.routes().Get("/big", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content(std::string(std::stoul(q.get_param_value("size")), 'x'),
                      "application/octet-stream");
    });
    server.routes().Get("/bomb", [](const httplib::Request& q, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(gzipOfZeros(std::stoul(q.get_param_value("size"))),
                      "application/octet-stream");
    });
    server.routes().Get("/fields", [](const httplib::Request&, httplib::Response& r) {
        // 200 fields of 1000 bytes make 200,000 bytes and the body only 2, so against a maximum of
        // 65,536 it is the fields that go over.
        for (int i = 0; i < 200; ++i)
            r.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
        r.set_content("{}", "application/json");
    });
    constexpr size_t MiB = size_t(1) << 20;
    struct Case {
        const char* name;
        std::string path;
        size_t maximum;                   // 0: the default
        std::optional<size_t> bodyBytes;  // none: too large
    };
    // Header fields and decoded body share one maximum, so the case just under the default leaves
    // 4096 bytes for the fields: 1,048,576 - 4096 = 1,044,480 bytes of body. The 64 MiB of zeros
    // travel far below 1 MiB and pass it only once decoded. The two 3 MiB cases put a request's
    // own maximum above and below the same answer.
    const Case cases[] = {
        {"2 MiB against the default 1 MiB", "/big?size=" + std::to_string(2 * MiB), 0,
         std::nullopt},
        {"64 MiB of zeros in 64 KiB of gzip", "/bomb?size=" + std::to_string(64 * MiB), 0,
         std::nullopt},
        {"200 KB of header fields where 64 KiB are allowed", "/fields", 64 << 10, std::nullopt},
        {"just under the default", "/big?size=" + std::to_string(MiB - 4096), 0, MiB - 4096},
        {"gzip that decodes within it", "/bomb?size=" + std::to_string(MiB / 2), 0, MiB / 2},
        {"3 MiB where 4 MiB are allowed", "/big?size=" + std::to_string(3 * MiB), 4 * MiB, 3 * MiB},
        {"3 MiB where 2 MiB are allowed", "/big?size=" + std::to_string(3 * MiB), 2 * MiB,
         std::nullopt},
    };
    for (const auto& c : cases) {
        HttpRequest r = request("GET", c.path);
        if (c.maximum) r.maximumBytes = c.maximum;
        HttpResult result = roundTrip(*session, main, r);
        if (c.bodyBytes) {
            ASSERT_TRUE(result.response) << c.name << ": " << result.error;
            EXPECT_EQ(result.response->body.size(), *c.bodyBytes) << c.name;
        } else {
            EXPECT_FALSE(result.response)
                << c.name << ": " << (result.response ? result.response->body.size() : 0);
            EXPECT_EQ(result.failure, HttpFailure::tooLarge) << c.name << ": " << result.error;
            EXPECT_NE(result.error.find("larger than"), std::string::npos)
                << c.name << ": " << result.error;
        }
    }
}

TEST_F(HttpTest, EveryRequestEndsByItsDeadlineHoweverSteadilyTheServerSends) {
    // 8 bytes every 0.4 s: never quiet for long, never done (30 of them take 12 s).
    server.routes().Get("/drip", [](const httplib::Request&, httplib::Response& r) {
        // A chunked reply announces no length, so the client cannot tell beforehand how long it
        // will take. The lambda is called again for each chunk and n counts the calls: 0 to 29
        // send 8 bytes each, and the next one ends the reply.
        r.set_chunked_content_provider(
            "application/json", [n = 0](size_t, httplib::DataSink& sink) mutable {
                if (n++ == 30) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                return sink.write("        ", 8);
            });
    });
    struct Case {
        const char* name;
        double timeout, deadline, within;
    };
    // Chunks 0.4 s apart stay within both time-outs, so only the deadline can end these requests:
    // 2 s in the first case, where 0 falls back to the time-out, and 1 s in the second. Both
    // bounds leave 1.5 s of slack and lie far below the 12 s of the full reply.
    const Case cases[] = {
        {"the time-out is the deadline", 2, 0, 3.5},
        {"a deadline of its own", 10, 1, 2.5},
    };
    for (const auto& c : cases) {
        HttpRequest r = request("GET", "/drip");
        r.timeoutSeconds = c.timeout;
        r.deadlineSeconds = c.deadline;
        const auto start = std::chrono::steady_clock::now();
        HttpResult result = roundTrip(*session, main, r, 20);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(result.response) << c.name;
        EXPECT_EQ(result.failure, HttpFailure::timedOut) << c.name << ": " << result.error;
        EXPECT_LT(took, c.within) << c.name;
    }
}

TEST_F(HttpTest, ASessionDestroyedWithATransferRunningNeverCallsItsCompletion) {
    bool called = false;
    session->send(request("GET", "/slow"), [&](HttpResult) { called = true; });
    // Gives the transfer time to start; /slow answers only after 2.5 s, so no reply has come when
    // the session goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.reset();
    // Runs whatever is in the queue, so a completion posted during the shutdown would show up
    // here.
    main.drain();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ostrel::net
