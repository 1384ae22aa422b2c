// The input when its server goes away mid-take. A program of its own: the test runs a server of
// its own, and libjack serves one server per process.
#include "JackTestSupport.h"
#include "TakeReading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrel::recorder {
namespace {

using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;
using namespace std::chrono_literals;
using testing::Audio;
using testing::RecordingRig;
using testing::readAudio;
using testing::track;
using testing::trackFile;

// A private server, stopped while a take runs: the input must neither crash nor hang, and the take
// keeps what came in.
TEST(MacInputServer, GoingAwayMidTakeKeepsTheTakeAndCloseReturns) {
    if (!audio::testing::PrivateServer::available()) GTEST_SKIP() << "jackd not installed";
    audio::testing::PrivateServer server("stopping");
    ASSERT_TRUE(server.up()) << "private jackd did not come up";
    ToneProcess tone(uniqueName("tone"), ToneOptions{.channels = 2, .frequencyHz = 1000});
    ASSERT_TRUE(tone.running());
    RecordingRig rig;
    ASSERT_EQ(rig.open({tone.name()}), 2);
    ASSERT_TRUE(rig.start({track(0, 2, "T")}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (rig.pushed() < 24000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(KRMacInputDevices(nullptr, 0), 2);  // system and the tone
    server.stop();
    std::this_thread::sleep_for(200ms);
    // The listing no longer reads the gone server's tables.
    EXPECT_EQ(KRMacInputDevices(nullptr, 0), 0);
    char name[32] = "stale";
    KRMacInputChannelName("system", 0, name, sizeof name);
    EXPECT_STREQ(name, "");

    const auto start = std::chrono::steady_clock::now();
    const auto folder = rig.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "closing hung";
    ASSERT_FALSE(folder.empty());
    const Audio t = readAudio(trackFile(folder, "T"));
    EXPECT_EQ(uint64_t(t.frames), rig.pushed());
    EXPECT_GE(t.frames, 24000);
    // Reopening without a server reports it.
    std::string error;
    EXPECT_EQ(rig.open({tone.name()}, &error), 0);
    EXPECT_EQ(error, "The input device is not connected");
}

}  // namespace
}  // namespace ostrel::recorder
