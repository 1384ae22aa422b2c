// ostrel-host run PXCorrelationExtension: the analyzer live on the test JACK server, its window on
// a private X server. A source client of the test feeds it a low tone in phase and a high tone in
// opposite phase, then the other way round, then silence; screenshots of the window show the bars
// following, and the view's frame count shows it stops drawing once the silence has settled.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AmbritScene.h"
#include "GlOffscreen.h"
#include "HostRender.h"
#include "Jack.h"
#include "JackTestSupport.h"
#include "LiveTestClients.h"
#include "QelNanoFrameLoop.h"
#include "SceneFrame.h"
#include "ScopedEnv.h"
#include "XWindowGrab.h"

namespace {

using namespace ostrel::audio::testing;
using ostrel::host::testing::TestClient;
using ostrel::host::testing::waitFor;
using ostrel::ambrit::AmbritScene;
using ostrel::testing::RgbaImage;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A JACK client with two outputs playing one of three pictures.
class Source : TestClient {
public:
    enum Mode { quiet = 0, lowInPhase = 1, highInPhase = 2 };

    Source() : TestClient("ambrit-source") {
        if (!client) return;
        for (int i = 0; i < 2; ++i)
            ports_[i] = port(("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                             JackPortIsOutput);
        rate_ = client->sampleRate();
        jack_set_process_callback(get(), &Source::process, this);
        jack_activate(get());
    }
    ~Source() {
        if (client) jack_deactivate(get());
    }
    bool running() const { return client && ports_[0] && ports_[1]; }
    std::string output(int i) const { return name(ports_[i - 1]); }
    void set(Mode m) { mode_.store(m, std::memory_order_relaxed); }

private:
    // A 90 Hz and a 4.4 kHz tone; one of them with the right side inverted.
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Source*>(arg);
        auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], n));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], n));
        const int mode = self->mode_.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n; ++i, ++self->frame_) {
            const double t = double(self->frame_) / self->rate_;
            const float low = mode ? float(0.3 * std::sin(2 * M_PI * 90 * t)) : 0.0f;
            const float high = mode ? float(0.3 * std::sin(2 * M_PI * 4400 * t)) : 0.0f;
            left[i] = low + high;
            right[i] = mode == lowInPhase ? low - high : high - low;
        }
        return 0;
    }

    jack_port_t* ports_[2] = {};
    double rate_ = 48000;
    uint64_t frame_ = 0;
    std::atomic<int> mode_{lowInPhase};
};

// Which way a band's bar grows in a shot: +1 up from the centre line, -1 down, 0 neither.
struct Bands {
    AmbritScene::Geometry g;
    Bands() {
        AmbritScene scene;
        scene.params.values = ostrel::ambrit::AmbritParams::defaults();
        QelNanoFrameLoop::meterColumnWidth = 44;  // as inside the view's draw
        g = scene.geometry(ostrel::testing::frameOf(720, 420));
    }
    static int lit(const RgbaImage::Pixel& p) { return p.r + p.g + p.b > 200; }
    int direction(const RgbaImage& shot, int band) const {
        const int x = int(g.bars.x + (band + 0.3) * g.bars.width / 16);
        const int base = int(std::round(g.bars.midY()));
        // Between the dark segment lines, which lie every 4 points out from the base.
        const int up = lit(shot.at(x, base - 4 * 12 - 2)), down = lit(shot.at(x, base + 4 * 12 + 2));
        return up == down ? 0 : up ? 1 : -1;
    }
};

TEST(PXCorrelationLive, BarsFollowTheInputAndDrawingStopsAfterIt) {
    OSTREL_REQUIRE_JACK();
    Source source;
    ASSERT_TRUE(source.running());

    // "Fast (300 ms)": a short integration and one-second holds, so the silence settles soon.
    // The view's frame signposts count its frames.
    const ostrel::testing::ScopedEnv level("OSTREL_LOG_LEVEL", "debug");
    const ostrel::testing::ScopedEnv signposts("OSTREL_SIGNPOSTS", "1");
    const std::string client = uniqueName("ambrit");
    ostrel::testing::HostProcess host({"run", "PXCorrelationExtension", "--name", client,
                                       "--preset", "3", "--in", source.output(1),
                                       source.output(2)});
    ASSERT_GT(host.pid(), 0);
    auto err = [&] { return host.err(); };
    auto frames = [&] { return count(err(), "[frame] debug: draw "); };

    ASSERT_TRUE(waitFor([&] { return err().find("first frame:") != std::string::npos; }, 30))
        << err();
    const Bands bands;
    const std::string title = "Ostrel: PXCorrelation";

    // A screenshot once the low band's bar grows `low` and the high band's `high` (+1 up, -1
    // down), written to `png`; the last one taken when that does not come within 15 s.
    auto shotShowing = [&](int low, int high, const char* png) {
        std::optional<RgbaImage> shot;
        const auto start = std::chrono::steady_clock::now();
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            shot = grabWindow(title);
        } while ((!shot || bands.direction(*shot, 3) != low || bands.direction(*shot, 12) != high) &&
                 std::chrono::steady_clock::now() - start < std::chrono::seconds(15));
        if (shot) {
            EXPECT_TRUE(shot->writePng(png));
        }
        return shot;
    };

    // The low band in phase, the high one opposite: up and down.
    auto first = shotShowing(1, -1, "pxcorrelation_live_low_in_phase.png");
    ASSERT_TRUE(first) << "no window titled " << title;
    ASSERT_EQ(first->width, 720);
    ASSERT_EQ(first->height, 420);
    EXPECT_EQ(bands.direction(*first, 3), 1);
    EXPECT_EQ(bands.direction(*first, 12), -1);

    // The other way round: the bars follow.
    source.set(Source::highInPhase);
    auto second = shotShowing(-1, 1, "pxcorrelation_live_high_in_phase.png");
    ASSERT_TRUE(second);
    EXPECT_EQ(bands.direction(*second, 3), -1);
    EXPECT_EQ(bands.direction(*second, 12), 1);

    // Silence (the host goes on rendering it): the view stops drawing once it has settled.
    source.set(Source::quiet);
    size_t last = frames();
    bool settled = false;
    const auto start = std::chrono::steady_clock::now();
    while (!settled && std::chrono::steady_clock::now() - start < std::chrono::seconds(25)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const size_t now = frames();
        settled = now == last;
        last = now;
    }
    EXPECT_TRUE(settled) << "still drawing 25 s after the input stopped";
    // And draws again when the input comes back.
    source.set(Source::lowInPhase);
    EXPECT_TRUE(waitFor([&] { return frames() > last + 10; }, 5));

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << err();
    EXPECT_EQ(host.exitCode(), 0) << err();
    const std::string e = err();
    EXPECT_NE(e.find("clock stopped (stop)"), std::string::npos) << e;
    EXPECT_NE(e.find("window closed"), std::string::npos);
}

}  // namespace
