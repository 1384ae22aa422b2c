// ostrel-host run OstrelRecorderExtension: the recorder plug-in live on the test JACK server with
// a tone at its input, its window on a private X server, in a home of its own whose shared folder
// holds a take already. The screenshot shows the panel with its lane, wave and take list; the
// tone records a take, kept when the host ends, which the application's library then moves in.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostRender.h"
#include "Jack.h"
#include "JackTestSupport.h"
#include "MainQueue.h"
#include "RecorderFolders.h"
#include "ScopedEnv.h"
#include "TakeFixtures.h"
#include "TakeLibrary.h"
#include "TempDir.h"
#include "XWindowGrab.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::audio::testing;
using ostrel::testing::RgbaImage;

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> takeFolders(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (fs::exists(e.path() / ".take.json")) out.push_back(e.path().filename().string());
    return out;
}

// Pixels of the row band [y0, y1) that differ clearly from the background at their own row
// (the first column's colour).
int marked(const RgbaImage& shot, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        const auto bg = shot.at(0, y);
        for (int x = x0; x < x1; ++x) {
            const auto p = shot.at(x, y);
            if (std::abs(p.r - bg.r) + std::abs(p.g - bg.g) + std::abs(p.b - bg.b) > 60) ++n;
        }
    }
    return n;
}

TEST(RecorderPluginLive, ShowsStatusMetersWavesAndTheSharedTakesThenTheApplicationMovesTheNewTakeIn) {
    OSTREL_REQUIRE_JACK();
    ostrel::testing::TempDir dir("ostrel-recorder-plugin-live");
    const std::string home = (dir.path() / "home").string(), data = (dir.path() / "data").string(),
                      config = (dir.path() / "config").string();
    const ostrel::testing::ScopedEnv homeEnv("HOME", home.c_str());
    const ostrel::testing::ScopedEnv dataEnv("XDG_DATA_HOME", data.c_str());
    const ostrel::testing::ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
    const fs::path shared = *ostrel::recorder::groupRecordingsDirectory();
    ostrel::recorder::test::writeTake(shared, "Earlier Take", 1.7e9);

    ToneOptions tone;
    tone.levelDb = -6;
    ToneProcess source(uniqueName("rec-tone"), tone);
    ASSERT_TRUE(source.running());
    const std::string client = uniqueName("recplugin");
    ostrel::testing::HostProcess host({"run", "OstrelRecorderExtension", "--name", client});
    ASSERT_GT(host.pid(), 0);
    auto err = [&] { return host.err(); };
    ASSERT_TRUE(waitFor([&] { return err().find("first frame:") != std::string::npos; }, 30)) << err();
    EXPECT_NE(err().find("window open: 720x420, the plug-in's view"), std::string::npos) << err();
    {
        auto probe = ostrel::audio::JackClient::open(uniqueName("rec-probe"));
        ASSERT_NE(probe, nullptr);
        const char** ports = jack_get_ports(probe->get(), (source.name() + ":").c_str(), nullptr, JackPortIsOutput);
        ASSERT_NE(ports, nullptr);
        for (int i = 1; i <= 2; ++i)
            EXPECT_EQ(jack_connect(probe->get(), ports[i - 1], (client + ":in_" + std::to_string(i)).c_str()), 0);
        jack_free(ports);
    }

    // Recording the tone: the lane's wave and meter fill; the earlier take is listed.
    const std::string title = "Ostrel: OstrelRecorder";
    std::optional<RgbaImage> shot;
    const auto start = std::chrono::steady_clock::now();
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shot = grabWindow(title);
    } while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3) || !shot);
    ASSERT_TRUE(shot) << "no window titled " << title << "\n" << err();
    EXPECT_TRUE(shot->writePng("recorder_plugin_live.png"));
    ASSERT_EQ(shot->width, 720);
    ASSERT_EQ(shot->height, 420);
    // Something is drawn in every quarter: title and status, the lane, the list.
    EXPECT_GT(marked(*shot, 0, 360, 0, 210), 200);
    EXPECT_GT(marked(*shot, 360, 720, 0, 210), 200);
    EXPECT_GT(marked(*shot, 0, 360, 210, 420), 200);
    EXPECT_GT(marked(*shot, 360, 720, 210, 420), 200);
    // The status line says the take runs in the panel's red, and the lane's wave is drawn in it.
    auto reds = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const auto p = shot->at(x, y);
                if (p.r > 150 && p.r > p.g + 60 && p.r > p.b + 60) ++n;
            }
        return n;
    };
    EXPECT_GT(reds(40, 200, 40, 200), 300) << "no recording status";
    EXPECT_GT(reds(20, 680, 200, 290), 2000) << "no wave";

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << err();
    EXPECT_EQ(host.exitCode(), 0) << err();
    EXPECT_NE(err().find("window closed"), std::string::npos) << err();

    // The take the plug-in kept on ending, beside the earlier one, is moved into the
    // application's folder by the application's library.
    std::vector<std::string> inShared = takeFolders(shared);
    ASSERT_EQ(inShared.size(), 2u) << err();
    ostrel::platform::ScopedDrainableMainQueue main;
    const fs::path appFolder = *ostrel::recorder::applicationRecordingsDirectory();
    auto library = ostrel::recorder::TakeLibrary::create(appFolder, shared, "org.ostrel.recorder.library",
                                                         &main.queue());
    library->reload();
    for (int i = 0; i < 10 && (library->reloading() || main.queue().pending()); ++i) {
        library->waitForQueue();
        main.drain();
    }
    ASSERT_EQ(library->takes().size(), 2u);
    EXPECT_TRUE(takeFolders(shared).empty());
    EXPECT_GT(library->takes()[0]->meta.frames, 0);
    EXPECT_EQ(library->takes()[1]->folderName(), "Earlier Take");
}

}  // namespace
