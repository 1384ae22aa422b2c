// End to end, headless: a stereo file with a low tone in phase and a high tone in opposite phase,
// rendered through the unit with its engine stepped, read by the scene at 60 ticks a second and
// drawn at 720 x 420 with nanovg's GL back end into a PNG, then probed; the same frame through the
// recording back end shows its texts.
#include <gtest/gtest.h>

#include <vector>

#include "AmbritSceneTestSupport.h"
#include "GlOffscreen.h"
#include "HostRender.h"
#include "NvgRecorder.h"
#include "QelNanoFrameLoop.h"
#include "TempDir.h"

namespace {

using namespace ambrit_test;

constexpr int kWidth = 720, kHeight = 420;

// Writes `seconds` of the signal as a stereo sound file and reads it back.
std::vector<float> throughAFile(const std::string& path, const Signal& signal, double seconds) {
    const long frames = long(seconds * kRate);
    std::vector<float> interleaved(size_t(frames) * 2);
    for (long i = 0; i < frames; ++i) {
        const auto [l, r] = signal(i);
        interleaved[size_t(2 * i)] = l;
        interleaved[size_t(2 * i + 1)] = r;
    }
    EXPECT_TRUE(ostrel::testing::writeSoundFile(path, interleaved, 2, int(kRate)));
    SF_INFO info{};
    std::vector<float> back = ostrel::testing::readSoundFile(path, &info);
    EXPECT_EQ(info.channels, 2);
    return back;
}

int luminance(const ostrel::testing::RgbaImage::Pixel& p) { return p.r + p.g + p.b; }

TEST(AmbritRender, InPhaseLowAndOppositeHighBands) {
    ostrel::testing::GlOffscreen gl(kWidth, kHeight);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ostrel::testing::TempDir dir{"ambrit-render"};
    const std::vector<float> file =
        throughAFile((dir / "bands.wav").string(), inPhaseLowAntiPhaseHigh(90, 4400), 3);

    SteppedUnit host;
    host.signal = [&](long i) {
        const size_t k = size_t(i) * 2;
        return k + 1 < file.size() ? std::pair<float, float>{file[k], file[k + 1]}
                                   : std::pair<float, float>{0, 0};
    };
    AmbritScene scene;
    scene.bind(host.unit);
    host.mainQueue.drain();
    QelNanoFrameLoop::meterColumnWidth = 44;  // as inside a view's draw
    for (int frame = 0; frame < 180; ++frame) {
        host.render();
        scene.tick();
    }
    const AmbritModel& m = scene.model;
    ASSERT_EQ(m.count, 16);
    ASSERT_TRUE(m.settled);
    // 90 Hz lies in band 3 (73 to 112 Hz), 4.4 kHz in band 12 (3.6 to 5.5 kHz).
    EXPECT_GT(m.bands[3].corr, 0.99f);
    EXPECT_LT(m.bands[12].corr, -0.99f);
    EXPECT_FALSE(m.bands[3].warn);
    EXPECT_TRUE(m.bands[12].warn);

    const QelNanoFrame frame = frameOf(kWidth, kHeight);
    QelNanoUI ui;
    scene.contextCreated(gl.context());
    gl.beginFrame();
    scene.draw(gl.context(), ui, frame);
    gl.endFrame();
    const auto image = gl.read();
    ASSERT_TRUE(image.writePng("pxcorrelation_bands.png"));

    // Columns and rows clear of the segment lines cut every 4 points out from the base.
    const QelRect& bars = scene.g.bars;
    const double slot = bars.width / 16;
    auto column = [&](int band) { return int(bars.x + (band + 0.3) * slot); };
    const int base = int(std::round(bars.y + bars.height / 2));
    auto above = [&](int lines) { return base - 4 * lines - 2; };
    auto below = [&](int lines) { return base + 4 * lines + 2; };

    // The low band's bar fills the upper half, green towards +1 and yellow near 0, and nothing
    // below the base.
    const auto lowTop = image.at(column(3), above(20)), lowNearBase = image.at(column(3), above(0));
    EXPECT_GT(lowTop.g, 150);
    EXPECT_GT(lowTop.g, lowTop.r);
    EXPECT_LT(lowTop.b, 80);
    EXPECT_GT(lowNearBase.r, 170);
    EXPECT_GT(lowNearBase.g, 160);
    EXPECT_LT(luminance(image.at(column(3), below(1))), 90);
    EXPECT_LT(luminance(image.at(column(3), below(20))), 90);
    // The high band's bar fills the lower half, red towards -1; above the base only the dark
    // warning tint of its column.
    const auto highLow = image.at(column(12), below(24));
    EXPECT_GT(highLow.r, 170);
    EXPECT_LT(highLow.g, 110);
    const auto highUp = image.at(column(12), above(10));
    EXPECT_LT(luminance(highUp), 120);
    EXPECT_GT(highUp.r, highUp.g);

    // The same frame's texts: the two bands' values and the banner naming the risky range.
    ostrel::testing::NvgRecorder rec;
    scene.contextCreated(rec.context());
    rec.beginFrame(kWidth, kHeight, 1);
    scene.draw(rec.context(), ui, frame);
    rec.endFrame();
    const std::string minus = "\xE2\x88\x92";
    auto valueAt = [&](int band) -> std::string {
        for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Text))
            if (std::fabs(d.textX - float(bars.x + (band + 0.5) * slot)) < 0.01f) return d.text;
        return {};
    };
    EXPECT_EQ(valueAt(3), "+1.00");
    EXPECT_EQ(valueAt(12), minus + "1.00");
    int first = 12, last = 12;
    while (first > 0 && m.bands[size_t(first - 1)].warn) --first;
    while (last < 15 && m.bands[size_t(last + 1)].warn) ++last;
    EXPECT_GT(first, 3);  // the low band stays clear of the run
    const std::string range = AmbritScene::hz(m.bands[size_t(first)].lo) + "\xE2\x80\x93" +
                              AmbritScene::hz(m.bands[size_t(last)].hi);
    std::string banner;
    for (const std::string& t : rec.texts())
        if (t.rfind("Mono risk ", 0) == 0) banner = t;
    EXPECT_NE(banner.find(range), std::string::npos) << banner << " lacks " << range;
    // One mono-risk marker under each flagged band, all in one path.
    int flagged = 0;
    for (int k = 0; k < m.count; ++k) flagged += m.bands[size_t(k)].warn;
    int markers = 0;
    for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Fill))
        if (std::fabs(d.innerColor.r - 1) < 1e-3 && std::fabs(d.innerColor.g - 0.3f) < 1e-3 &&
            std::fabs(d.innerColor.a - 0.95f) < 1e-3)
            markers += d.pathCount;
    EXPECT_EQ(markers, flagged);
}

}  // namespace
