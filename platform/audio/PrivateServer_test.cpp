// Tests with a server of their own that they stop and start. They live in a program of their own:
// libjack serves one server per process, so they must not share a process with tests of the
// common test server (CTest runs every case alone anyway; this keeps direct runs sound too).
#include "DeviceWatcher.h"
#include "Jack.h"
#include "JackTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

// libjack frees the zombies of a process (clients of a server that went away) when a new client
// opens, leaving their owners with dangling handles: opening waits until every zombie is closed.
TEST(Jack, NoNewClientWhileAClientOfAGoneServerIsOpen) {
    if (!testing::PrivateServer::available()) GTEST_SKIP() << "jackd not installed";
    testing::PrivateServer server("zombie");
    ASSERT_TRUE(server.up());
    auto zombie = JackClient::open("zombie");
    ASSERT_NE(zombie, nullptr);
    ASSERT_EQ(jack_activate(zombie->get()), 0);
    EXPECT_FALSE(zombie->serverGone());

    server.stop();
    for (int i = 0; i < 3000 && !zombie->serverGone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(zombie->serverGone());
    ASSERT_TRUE(server.start());
    int status = 0;
    EXPECT_EQ(JackClient::open("fresh", &status), nullptr) << "the server is back, the zombie not gone";
    EXPECT_EQ(status, int(JackFailure | JackServerFailed));

    zombie.reset();  // closing a zombie is safe while nothing new was opened
    auto fresh = JackClient::open("fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->serverGone());
}

// Checkouts testing at once each start their own server of a role. A name that answers already
// is another run's: it is refused, and left alone (not stopped, its files kept), so that the
// other run's clients go on.
TEST(PrivateServer, ANameThatAnswersAlreadyIsRefusedAndLeftAlone) {
    if (!testing::PrivateServer::available()) GTEST_SKIP() << "jackd not installed";
    const char* current = std::getenv("JACK_DEFAULT_SERVER");
    const std::string run = current ? current : "";
    testing::PrivateServer first("twice");
    ASSERT_TRUE(first.up());
    const std::string firstName = std::getenv("JACK_DEFAULT_SERVER");
    {
        // Another run under the same test server name.
        run.empty() ? unsetenv("JACK_DEFAULT_SERVER") : setenv("JACK_DEFAULT_SERVER", run.c_str(), 1);
        testing::PrivateServer second("twice");
        EXPECT_FALSE(second.up()) << "another run's server taken for ours";
    }
    setenv("JACK_DEFAULT_SERVER", firstName.c_str(), 1);
    auto client = JackClient::open("after");
    ASSERT_NE(client, nullptr) << "the first server broken by the second's end";
    EXPECT_EQ(jack_activate(client->get()), 0);
}

// Waits for a notice after which the predicate holds. The limits only bound a failing run: on a
// loaded machine a client takes seconds to reach a freshly started server.
struct Notices {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    void notify() {
        std::lock_guard l(m);
        ++count;
        cv.notify_all();
    }
    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds limit = 30s) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] {
            l.unlock();
            const bool ok = pred();
            l.lock();
            return ok;
        });
    }
};

TEST(DeviceWatcher, NoticesTheServerGoingAndComingBack) {
    if (!testing::PrivateServer::available()) GTEST_SKIP() << "jackd not installed";
    testing::PrivateServer server("watched");
    ASSERT_TRUE(server.up());
    Notices notices;
    DeviceWatcher watcher([&] { notices.notify(); }, "watch");
    // A server present from the start is no change, so there is no notice to wait for.
    for (int i = 0; i < 1500 && !watcher.connected(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(watcher.connected());

    server.stop();
    EXPECT_TRUE(notices.waitUntil([&] { return !watcher.connected(); })) << "server gone";
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(notices.waitUntil([&] { return watcher.connected(); })) << "server back";
}

}  // namespace
}  // namespace ostrel::audio
