#include "DeviceWatcher.h"
#include "Jack.h"
#include "JackTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using testing::ToneOptions;
using testing::ToneProcess;
using testing::uniqueName;

// Counts notices; waits for the one that shows the expected device state (other tests share the
// server, so unrelated notices may come too).
struct Notices {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    void notify() {
        std::lock_guard l(m);
        ++count;
        cv.notify_all();
    }
    int seen() {
        std::lock_guard l(m);
        return count;
    }
    // Waits for a notice after the `since`-th one (so one that came before the wait started
    // counts too) after which `pred` holds.
    template <class Pred>
    bool waitUntil(int since, Pred pred, std::chrono::milliseconds limit = 15s) {
        std::unique_lock l(m);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (!cv.wait_until(l, deadline, [&] { return count > since; })) return false;
            since = count;
            l.unlock();
            bool ok = pred();
            l.lock();
            if (ok) return true;
        }
    }
};

bool listed(const std::string& name) {
    auto c = JackClient::open(uniqueName("check"));
    return c && findSource(listAudioSources(c->get()), name) != nullptr;
}

TEST(DeviceWatcher, NoticesADeviceArrivingAndVanishing) {
    OSTREL_REQUIRE_JACK();
    Notices notices;
    DeviceWatcher watcher([&] { notices.notify(); }, uniqueName("watch"));
    for (int i = 0; i < 100 && !watcher.connected(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(watcher.connected());

    // Killed below: a fixed name, since a killed client leaves a semaphore file behind that only a
    // client of the same name reuses.
    const std::string name = "ostrel-vanishing-watch";
    const int beforeArrival = notices.seen();
    auto tone = std::make_unique<ToneProcess>(name, ToneOptions{.channels = 2});
    ASSERT_TRUE(tone->running());
    EXPECT_TRUE(notices.waitUntil(beforeArrival, [&] { return listed(name); })) << "arrival";
    // Unplugged: killed without a goodbye to the server.
    const int beforeVanishing = notices.seen();
    tone->stop(SIGKILL);
    EXPECT_TRUE(notices.waitUntil(beforeVanishing, [&] { return !listed(name); })) << "vanishing";
}

TEST(DeviceWatcher, WithoutServerStaysQuietAndStopsPromptly) {
    testing::ScopedNoServer noServer;
    int notices = 0;
    auto start = std::chrono::steady_clock::now();
    {
        DeviceWatcher watcher([&] { ++notices; }, "watch");
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(watcher.connected());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(notices, 0);
}

}  // namespace
}  // namespace ostrel::audio
