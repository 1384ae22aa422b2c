/*
 * Puts a support service on a scripted loopback server, or on a transport the test supplies, with
 * time moved by hand. Requests reach the route handler, which logs each one and picks its reply
 * under the mutex that also guards the script. Delayed work queues as timers that run just when a
 * test fires them, moving the atomic clock forward.
 */
#include "SupportFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::support::testing {

void HeldTransport::answer(size_t i, int status, std::string body) {
    net::HttpResult result;
    result.response = net::HttpResponse{};
    result.response->status = status;
    result.response->body = std::move(body);
    // Moved out before the call, because the completion may send again and grow the vector it came
    // from. The entry stays, so other indices hold, but each can be answered just once.
    auto completion = std::move(held.at(i).completion);
    completion(std::move(result));
}

SupportWorld::SupportWorld() {
    server.routes().Post("/report", [this](const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex_);
        // The log's size before the push is the reply's index: with two replies, requests one to
        // four get replies 0, 1, 1, 1. The script must therefore hold at least one reply.
        const size_t i = std::min(deliveries_.size(), replies_.size() - 1);
        deliveries_.push_back({{q.method, q.path, q.body, q.headers}, clock.load()});
        const ScriptedReply& reply = replies_.at(i);
        r.status = reply.status;
        if (!reply.body.empty()) r.set_content(reply.body, reply.contentType.c_str());
    });
    script({ScriptedReply{}});
    server.start();
    session = std::make_unique<net::HttpSession>(server.sessionOptions());
}

SupportWorld::~SupportWorld() = default;

// The callbacks capture this world and the pointers lead into it, so it must outlive the service
// built on it.
OstrelSupport::Environment SupportWorld::environment(net::HttpTransport* transport) {
    OstrelSupport::Environment e;
    e.transport = transport ? transport : session.get();
    e.defaults = &defaults;
    e.settings.reportURL = server.origin() + "/report";
    e.settings.apiKey = kApiKey;
    e.bundle.displayName = "Ostrel Recorder";
    e.bundle.name = "OstrelRecorder";
    e.bundle.identifier = "org.ostrel.OstrelRecorder";
    e.bundle.shortVersion = "1.4";
    e.bundle.version = "27";
    e.os = "Debian GNU/Linux 12";
    e.deviceModel = "Test Machine 1";
    e.accountEmail = [this] { return email; };
    e.now = [this] { return clock.load(); };
    e.after = [this](double seconds, std::function<void()> work) {
        timers_.push_back({clock.load() + seconds, std::move(work)});
    };
    return e;
}

void SupportWorld::script(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    // Emptying the log also restarts the script at its first reply.
    deliveries_.clear();
}

std::vector<Delivery> SupportWorld::deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}

bool SupportWorld::drainUntil(const std::function<bool()>& done) {
    return net::testing::drainUntil(main.queue(), done, 10);
}

bool SupportWorld::fireNextTimer() {
    if (timers_.empty()) return false;
    const auto next = std::min_element(timers_.begin(), timers_.end(),
                                       [](const Timer& a, const Timer& b) { return a.due < b.due; });
    // Taken out and erased before it runs, since the work may schedule another timer and
    // invalidate the iterator.
    Timer timer = std::move(*next);
    timers_.erase(next);
    // A timer already overdue must not turn the clock back.
    clock = std::max(clock.load(), timer.due);
    timer.work();
    return true;
}

bool SupportWorld::deliver(OstrelSupport& support, double id) {
    for (;;) {
        // Requests on the wire finish first; only then is one timer fired, such as a retry. Each
        // turn has its own time limit.
        if (!drainUntil([&] { return support.inFlight().count(id) == 0; })) return false;
        const auto& messages = support.messages();
        const auto m = std::find_if(messages.begin(), messages.end(), [&](const auto& x) { return x.id == id; });
        // A message no longer in the list counts as finished.
        if (m == messages.end() || m->state != OstrelSupportMessage::State::sending) return true;
        if (!fireNextTimer()) return false;  // sending, yet nothing on the wire and nothing to come
    }
}

const OstrelSupportMessage& messageWith(const OstrelSupport& support, double id) {
    const auto& messages = support.messages();
    const auto m = std::find_if(messages.begin(), messages.end(), [&](const auto& x) { return x.id == id; });
    if (m == messages.end()) {
        ADD_FAILURE() << "no message " << id;
        // ADD_FAILURE does not end the test, so the caller still needs something to refer to.
        static const OstrelSupportMessage none;
        return none;
    }
    return *m;
}

}  // namespace ostrel::support::testing
