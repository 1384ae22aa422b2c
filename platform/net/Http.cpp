#include "Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "MainQueue.h"

namespace ostrel::net {

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A field that would split into two lines on the wire.
bool breaksLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool isHttpsAddress(const std::string& url) {
    static const std::string scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char s, char u) {
               return s == std::tolower(static_cast<unsigned char>(u));
           });
}

HttpFailure failureOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpFailure::cannotConnect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return HttpFailure::insecure;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpFailure::badRequest;
        default:
            return HttpFailure::other;
    }
}

// "1 MiB", "64 KiB", or the bytes.
std::string sizeText(size_t bytes) {
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port of an absolute address (the default port filled in); empty when it does
// not parse.
std::string originOf(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string origin;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        origin = std::string(scheme) + "://" + host + ":" + port;
        std::transform(origin.begin(), origin.end(), origin.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
}

constexpr int kMaxRedirects = 10;

void initCurlOnce() {
    // curl_global_init is not thread-safe against itself; every session comes through here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void setHeader(HttpHeaders& headers, const std::string& name, const std::string& value) {
    for (auto& h : headers) {
        if (sameName(h.name, name)) {
            h.value = value;
            return;
        }
    }
    headers.push_back({name, value});
}

std::optional<std::string> headerValue(const HttpHeaders& headers, const std::string& name) {
    for (const auto& h : headers)
        if (sameName(h.name, name)) return h.value;
    return std::nullopt;
}

// One transfer from send() to its completion, over each redirect it follows.
struct Transfer {
    HttpRequest request;  // the one going out now: after a redirect, its address and method
    HttpCompletion completion;
    platform::MainQueue* queue = nullptr;
    CURL* easy = nullptr;
    curl_slist* fields = nullptr;
    HttpResponse response;
    std::chrono::steady_clock::time_point started;
    int redirects = 0;
    size_t received = 0;    // of this reply: header lines and decoded body
    bool tooLarge = false;  // the reply passed request.maximumBytes and was cut off
    char error[CURL_ERROR_SIZE] = {};

    // Takes `n` more bytes of the reply; false (and tooLarge) when they pass the maximum.
    bool take(size_t n) {
        if (n > request.maximumBytes || received > request.maximumBytes - n) {
            tooLarge = true;
            return false;
        }
        received += n;
        return true;
    }

    void release() {
        if (fields) curl_slist_free_all(fields);
        if (easy) curl_easy_cleanup(easy);
        fields = nullptr;
        easy = nullptr;
    }
    ~Transfer() { release(); }
};

namespace {

size_t takeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->take(size * count)) return 0;  // curl ends the transfer
    t->response.body.append(data, size * count);
    return size * count;
}

// Header lines arrive one by one, for every reply on the way (100 Continue): a status line starts
// the fields of a new reply.
size_t takeHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->take(size * count)) return 0;
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();
    } else if (const size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
        std::string value = line.substr(colon + 1);
        const size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        t->response.headers.push_back({line.substr(0, colon), value});
    }
    return size * count;
}

}  // namespace

struct HttpSession::Worker {
    Options options;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
    bool stopping = false;                            // guarded by mutex
    std::vector<std::unique_ptr<Transfer>> running;   // worker thread only
    std::thread thread;

    explicit Worker(Options o) : options(std::move(o)) {
        initCurlOnce();
        multi = curl_multi_init();
        thread = std::thread([this] { run(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (auto& t : running) curl_multi_remove_handle(multi, t->easy);
        running.clear();
        curl_multi_cleanup(multi);
    }

    // Fills in the easy handle; false (with the reason in t.error) when the request cannot go out.
    bool prepare(Transfer& t) {
        const HttpRequest& r = t.request;
        if (!isHttpsAddress(r.url)) {
            std::snprintf(t.error, sizeof t.error, "not an https address");
            return false;
        }
        for (const auto& h : r.headers) {
            if (h.name.empty() || breaksLine(h.name) || breaksLine(h.value) ||
                h.name.find(':') != std::string::npos) {
                std::snprintf(t.error, sizeof t.error, "header field not allowed: %s",
                              h.name.c_str());
                return false;
            }
            // "Name;" is curl's way of sending a field with an empty value.
            const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            t.fields = curl_slist_append(t.fields, line.c_str());
        }
        CURL* e = t.easy = curl_easy_init();
        if (!e) {
            std::snprintf(t.error, sizeof t.error, "out of memory");
            return false;
        }
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
        // Redirects are followed here (redirect()), where their origin and method are judged:
        // curl would take the request's fields along to any host and post the body again.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.trustedCertificates.empty()) {
            // This file and nothing else: no system folder of certificates besides it.
            curl_easy_setopt(e, CURLOPT_CAINFO, options.trustedCertificates.c_str());
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every coding curl can decode
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.fields);
        // The time-out is a wait, as a URL request's is: for the connection, then for each
        // further byte (less than 1 byte/s for that long ends the transfer).
        const double timeout = std::max(r.timeoutSeconds, 0.001);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::ceil(timeout * 1000)));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(std::max(1.0, std::ceil(timeout))));
        // And the whole request, over all its redirects, ends by its deadline: a server that
        // sends a little now and then would otherwise hold it for good.
        const double deadline = r.deadlineSeconds > 0 ? r.deadlineSeconds : timeout;
        const double left =
            deadline -
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t.started).count();
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::max(1.0, std::ceil(left * 1000))));
        if (r.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        if (!r.body.empty() || r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());  // lives in t.request
        }
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, takeBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, takeHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        return true;
    }

    static void deliver(std::unique_ptr<Transfer> t, HttpResult result) {
        platform::MainQueue* queue = t->queue;
        auto completion = std::move(t->completion);
        t.reset();
        queue->async([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    }

    static HttpResult failed(HttpFailure failure, std::string error) {
        HttpResult result;
        result.failure = failure;
        result.error = std::move(error);
        return result;
    }

    // The request again for the redirect `t` was answered with, or the reason it is not followed.
    static std::optional<HttpResult> redirect(Transfer& t, long status) {
        const char* location = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
        HttpRequest& r = t.request;
        if (!location || !*location) return std::nullopt;  // no Location: the reply is the answer
        const std::string to = location;
        if (++t.redirects > kMaxRedirects)
            return failed(HttpFailure::other,
                          "more than " + std::to_string(kMaxRedirects) + " redirects");
        if (!isHttpsAddress(to))
            return failed(HttpFailure::badRequest,
                          "redirect to an address that is not https not followed");
        const std::string from = originOf(r.url), target = originOf(to);
        if (target.empty())
            return failed(HttpFailure::badRequest,
                          "redirect to an unreadable address not followed");
        const bool sameOrigin = from == target;
        if (!sameOrigin && r.redirects == HttpRedirects::sameOrigin)
            return failed(HttpFailure::badRequest, "redirect to another origin not followed");
        // 303, and 301 or 302 after a POST, go on as a GET; the others repeat the request.
        const bool asGet =
            status == 303 || ((status == 301 || status == 302) && r.method == "POST");
        if (!asGet && !r.body.empty())
            return failed(HttpFailure::badRequest,
                          "redirect that would send the request's body again not followed");
        if (asGet && r.method != "HEAD") {
            r.method = "GET";
            r.body.clear();
        }
        if (!sameOrigin) r.headers.clear();  // its fields were meant for its own origin
        r.url = to;
        return HttpResult{};  // none: go on
    }

    void finish(CURL* easy, CURLcode code) {
        auto it = std::find_if(running.begin(), running.end(),
                               [&](const auto& t) { return t->easy == easy; });
        if (it == running.end()) return;
        std::unique_ptr<Transfer> t = std::move(*it);
        running.erase(it);
        curl_multi_remove_handle(multi, easy);
        HttpResult result;
        if (t->tooLarge) {
            result = failed(HttpFailure::tooLarge, "the server's answer is larger than " +
                                                       sizeText(t->request.maximumBytes));
        } else if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (isRedirect(status)) {
                if (std::optional<HttpResult> next = redirect(*t, status)) {
                    if (next->failure != HttpFailure::none)
                        return deliver(std::move(t), std::move(*next));
                    return start(std::move(t));
                }
            }
            t->response.status = int(status);
            t->response.isHttp = true;
            result.response = std::move(t->response);
        } else {
            result.failure = failureOf(code);
            result.error = t->error[0] ? t->error : curl_easy_strerror(code);
        }
        deliver(std::move(t), std::move(result));
    }

    // Sends the request `t` holds now (the first time, or after a redirect) or delivers why not.
    void start(std::unique_ptr<Transfer> t) {
        t->release();
        t->response = {};
        t->received = 0;
        t->error[0] = 0;
        if (!prepare(*t)) {
            HttpResult result = failed(HttpFailure::badRequest, t->error);
            return deliver(std::move(t), std::move(result));
        }
        curl_multi_add_handle(multi, t->easy);
        running.push_back(std::move(t));
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> fresh;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                fresh.swap(incoming);
            }
            for (auto& t : fresh) {
                t->started = std::chrono::steady_clock::now();
                start(std::move(t));
            }
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

HttpSession::HttpSession() : HttpSession(Options{}) {}

HttpSession::HttpSession(Options options) : worker_(std::make_unique<Worker>(std::move(options))) {}

HttpSession::~HttpSession() = default;

void HttpSession::send(HttpRequest request, HttpCompletion completion) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->completion = std::move(completion);
    t->queue = &platform::mainQueue();
    {
        std::lock_guard lock(worker_->mutex);
        worker_->incoming.push_back(std::move(t));
    }
    curl_multi_wakeup(worker_->multi);
}

HttpSession& HttpSession::shared() {
    // Never destroyed: completions may still be on their way when the process ends.
    static HttpSession* session = new HttpSession();
    return *session;
}

}  // namespace ostrel::net
