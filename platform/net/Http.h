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

struct HttpRequest {
    std::string method = "GET";
    std::string url;         // absolute https address
    HttpHeaders headers;     // sent in this order, after the few the transfer adds itself (Host)
    std::string body;        // sent as it stands; empty: no body
    double timeoutSeconds = 60;  // longest wait for the connection, and then for more data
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
    timedOut,      // no connection or no data within the time-out
    cannotConnect, // name not resolved, connection refused
    insecure,      // TLS failed: untrusted or mismatched certificate, handshake error
    badRequest,    // not an https address (nor a redirect to one), or a header field with a line
                   // break in it: not sent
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
