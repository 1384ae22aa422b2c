#pragma once
// HTTPS requests for the account and support services: one request in, one reply (or the reason
// there is none) out, delivered on the main queue.
//
//     net::HttpRequest request{.method = "POST", .url = base + "/account", .body = json};
//     net::setHeader(request.headers, "Content-Type", "application/json");
//     net::HttpSession::shared().send(std::move(request), [](net::HttpResult result) { ... });
//
// Only https is spoken, also after a redirect, and the server's certificate and name are always
// verified: against the system's trust store, or against the one file a session is given.
//
// Every request has limits, so that no server can hold it or fill memory: an overall deadline, a
// largest answer (after decoding), and redirects followed only where its fields and body may go.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::net {

struct HttpHeader {
    std::string name, value;
    bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// Sets a header field: replaces the value of a field of that name (names compare without regard
// to case, as HTTP defines) in its place, or appends the field.
void setHeader(HttpHeaders& headers, const std::string& name, const std::string& value);

// The value of the first field named `name` (any case); none when absent.
std::optional<std::string> headerValue(const HttpHeaders& headers, const std::string& name);

// Which redirects a request follows (at most 10, each to https only). Whatever the policy, a body
// is never sent again: 301 and 302 after a POST, and 303, go on as a GET without it (as browsers
// do), and a redirect that would repeat a request with a body (307, 308) is not followed.
enum class HttpRedirects {
    sameOrigin,  // only within the request's origin (scheme, host and port): its fields (keys,
                 // device ids, tokens) never reach another server
    anyHttps,    // to any https address; on another origin without the request's own fields
};

// The largest answer a request takes unless it says otherwise: a JSON reply is far smaller.
inline constexpr size_t kDefaultMaximumAnswerBytes = size_t(1) << 20;

struct HttpRequest {
    std::string method = "GET";
    std::string url;      // absolute https address
    HttpHeaders headers;  // sent in this order, after the few the transfer adds itself (Host)
    std::string body;     // sent as it stands; empty: no body
    double timeoutSeconds = 60;  // longest wait for the connection, and then for more data
    // Longest the whole request may take, redirects included, however steadily data come; 0 (or
    // less): timeoutSeconds.
    double deadlineSeconds = 0;
    // Most bytes of the answer: the header fields of each reply, and its body after decoding
    // (a small compressed body may decode to far more). Past it the request fails (tooLarge).
    size_t maximumBytes = kDefaultMaximumAnswerBytes;
    HttpRedirects redirects = HttpRedirects::sameOrigin;
};

struct HttpResponse {
    // False when the answer came from a loader that is not HTTP; status is then 0. Replies of
    // HttpSession are always HTTP.
    bool isHttp = true;
    int status = 0;
    HttpHeaders headers;  // the final reply's fields, in order
    std::string body;     // decoded when the server compressed it
};

enum class HttpFailure {
    none,
    timedOut,       // no connection or no data within the time-out, or the deadline passed
    cannotConnect,  // name not resolved, connection refused
    insecure,       // TLS failed: untrusted or mismatched certificate, handshake error
    badRequest,     // not an https address, or a header field with a line break in it: not sent;
                    // or a redirect the request does not follow (to http, to an origin its policy
                    // leaves out, or one that would send the body again)
    tooLarge,       // the answer exceeded the request's maximumBytes
    other,
};

// The outcome of one request: a response, or the failure that left none.
struct HttpResult {
    std::optional<HttpResponse> response;
    HttpFailure failure = HttpFailure::none;
    std::string error;  // the failure in words; empty with a response
};

using HttpCompletion = std::function<void(HttpResult)>;

// What sends requests: the curl session below, or a stand-in in tests.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Starts `request` and returns at once. `completion` runs exactly once, later, on the main
    // queue current at this call (platform/mainqueue), which must outlive the request. Any
    // non-real-time thread may call this.
    virtual void send(HttpRequest request, HttpCompletion completion) = 0;
};

// Transfers on one worker thread of its own (libcurl's multi interface), any number at once.
class HttpSession final : public HttpTransport {
public:
    struct Options {
        // A PEM file of the only certificates to trust; empty: the system's trust store.
        std::filesystem::path trustedCertificates;
        std::string userAgent = "Ostrel";
    };

    HttpSession();
    explicit HttpSession(Options options);
    // Stops the worker; transfers still running end without their completions.
    ~HttpSession() override;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void send(HttpRequest request, HttpCompletion completion) override;

    // The process-wide session (system trust store), made on first use and never destroyed.
    static HttpSession& shared();

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace ostrel::net
