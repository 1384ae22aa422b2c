#pragma once
// Test support for the support chat service: user defaults in a temporary folder, a loopback HTTPS
// support server whose answers a test scripts, a fake clock and the one-shot timers that run on it,
// and the environment that puts a service on all of them.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackHttps.h"
#include "MainQueue.h"
#include "OstrelSupport.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::support::testing {

inline const std::string kApiKey = "0123456789abcdef0123456789abcdef";

struct ScriptedReply {
    int status = 201;
    std::string body = R"({"ticket":"T-1"})";
    std::string contentType = "application/json";
};

// A request as the server saw it, with the fake clock's time when it arrived.
struct Delivery {
    net::testing::SeenRequest request;
    double at = 0;  // seconds since 1970
    // The first value of a header field (names in any case); empty when absent.
    std::string header(const std::string& name) const {
        const auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : it->second;
    }
};

// A transport that keeps every request until the test answers it.
class HeldTransport final : public net::HttpTransport {
public:
    struct Held {
        net::HttpRequest request;
        net::HttpCompletion completion;
    };
    void send(net::HttpRequest request, net::HttpCompletion completion) override {
        held.push_back({std::move(request), std::move(completion)});
    }
    // Answers request `i` with `status` and `body`.
    void answer(size_t i, int status, std::string body = {});
    std::vector<Held> held;
};

class SupportWorld {
public:
    SupportWorld();
    ~SupportWorld();

    // A service environment on this world's pieces: the loopback server's /report, or `transport`.
    OstrelSupport::Environment environment(net::HttpTransport* transport = nullptr);

    // The answers to the coming requests, in order; the last one repeats.
    void script(std::vector<ScriptedReply> replies);
    std::vector<Delivery> deliveries() const;

    // Runs the main queue and the fake timers until message `id` is no longer sending (each
    // pending timer fires at its time on the fake clock). False when it does not end in 10 s.
    bool deliver(OstrelSupport& support, double id);
    // Runs the main queue until `done()` holds (10 s at most).
    bool drainUntil(const std::function<bool()>& done);
    // Fires the earliest pending timer, moving the clock to its time; false when none is pending.
    bool fireNextTimer();
    size_t pendingTimers() const { return timers_.size(); }

    platform::ScopedDrainableMainQueue main;
    ostrel::testing::TempDir dir{"ostrel-support"};
    platform::UserDefaults defaults{dir / "defaults.ini"};
    net::testing::LoopbackHttpsServer server;
    std::unique_ptr<net::HttpSession> session;
    std::atomic<double> clock{1700000000.0};  // seconds since 1970
    std::optional<std::string> email;         // the signed-in account's; none: signed out

private:
    struct Timer {
        double due;
        std::function<void()> work;
    };
    std::vector<Timer> timers_;
    mutable std::mutex mutex_;
    std::vector<ScriptedReply> replies_;
    std::vector<Delivery> deliveries_;
};

// The message with `id` in `support`; fails the test when there is none.
const OstrelSupportMessage& messageWith(const OstrelSupport& support, double id);

}  // namespace ostrel::support::testing
