// ostrel-host run OscelotExtension: the scope live on the test JACK server with a tone at its
// input, its view in a window on a private X server (a screenshot of the running sweep, whose
// frames repaint only what changed), and a clean end on SIGTERM.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostRender.h"
#include "Jack.h"
#include "JackTestSupport.h"
#include "XWindowGrab.h"

namespace {

using namespace ostrel::audio::testing;

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(OscelotLive, ShowsTheScopeOnJackAndClosesCleanly) {
    OSTREL_REQUIRE_JACK();
    ToneOptions tone;
    tone.levelDb = -6;
    ToneProcess source(uniqueName("scope-tone"), tone);
    ASSERT_TRUE(source.running());

    const std::string client = uniqueName("scope");
    ostrel::testing::HostProcess host({"run", "OscelotExtension", "--name", client});
    ASSERT_GT(host.pid(), 0);
    auto err = [&] { return host.err(); };

    ASSERT_TRUE(waitFor([&] { return err().find("first frame:") != std::string::npos; }, 30))
        << err();
    EXPECT_NE(err().find("window open: 720x420, the plug-in's view"), std::string::npos) << err();
    {
        auto probe = ostrel::audio::JackClient::open(uniqueName("scope-probe"));
        ASSERT_NE(probe, nullptr);
        for (int i = 1; i <= 2; ++i) {
            const std::string from = source.name() + ":out_" + std::to_string(i);
            const std::string to = client + ":in_" + std::to_string(i);
            const char** ports = jack_get_ports(probe->get(), (source.name() + ":").c_str(),
                                                nullptr, JackPortIsOutput);
            ASSERT_NE(ports, nullptr);
            EXPECT_EQ(jack_connect(probe->get(), ports[i - 1], to.c_str()), 0)
                << from << " -> " << to;
            jack_free(ports);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the sweep runs

    // The sweep as it shows: along the centre line one write head (cyan) and the tone's body
    // (yellow) behind it, however many frames repainted only the strip around the head: a head
    // left behind by a frame would show as a second cyan stretch.
    // The head may stand under the meters at the right when a shot is taken: shots are taken
    // until one shows it left of them with the body behind it, or shows a second head, which
    // would be the fault.
    std::optional<ostrel::testing::RgbaImage> shot;
    int heads = 0, yellow = 0;
    for (int k = 0; k < 40; ++k) {
        shot = grabWindow("Ostrel: Oscelot");
        if (!shot) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        heads = yellow = 0;
        bool inHead = false;
        const int cy = shot->height / 2;
        for (int x = 0; x < shot->width - 80; ++x) {  // left of the meters
            const auto p = shot->at(x, cy);
            const bool cyan = p.b > 200 && p.g > 200 && p.r < 200;
            if (cyan && !inHead) ++heads;
            inHead = cyan;
            if (p.r > 200 && p.g > 180 && p.b < 110) ++yellow;
        }
        if (heads > 1 || (heads == 1 && yellow > 0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    ASSERT_TRUE(shot.has_value());
    EXPECT_TRUE(shot->writePng("oscelot_live.png"));
    EXPECT_EQ(heads, 1);
    EXPECT_GT(yellow, 0);

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << err();
    EXPECT_EQ(host.exitCode(), 0) << err();
    const std::string e = err();
    // The display link ran while the window was shown and the view stopped it on disappearing.
    EXPECT_NE(e.find("clock stopped (stop)"), std::string::npos) << e;
    EXPECT_NE(e.find("window closed"), std::string::npos) << e;
}

}  // namespace
