// End to end: ostrel-host loads the analyzer's extension and renders files through it. The
// analyzer never changes the audio, whatever its block size, preset, parameters or events.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostRender.h"
#include "TempDir.h"

namespace {

using ostrel::testing::readSoundFile;
using ostrel::testing::runOstrelHost;

// Both the sine's pitch and the length of the pass-through files come from this rate, so those
// files last one second.
constexpr int kRate = 48000;

// In a stereo file the channels carry different sines, 220 Hz and 330 Hz, so swapped channels
// would show as differing samples. The seed is fixed, so equal arguments give equal audio.
void writeFile(const std::string& path, int channels, int frames) {
    std::vector<float> buf(size_t(frames) * size_t(channels));
    uint32_t seed = 3;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, so the difference lies in [-2^23, 2^23) and the noise in
            // [-0.25, 0.25). With the 0.4 sine the sum never exceeds 0.65 in size, clear of full
            // scale.
            const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 25);
            buf[size_t(i * channels + c)] =
                0.4f * float(std::sin(2 * M_PI * (220 + 110 * c) * i / kRate)) + noise;
        }
    ASSERT_TRUE(ostrel::testing::writeSoundFile(path, buf, channels, kRate));
}

TEST(PXCorrelationHostRender, AudioPassesThroughUnchanged) {
    ostrel::testing::TempDir dir;
    struct Case {
        const char* name;
        int channels;
        std::string options;
    };
    // The 48000 frames make exactly 160 blocks of 300 but 93.75 blocks of 512, so the mono file
    // ends 384 frames into a block.
    const Case cases[] = {
        {"stereo, odd blocks", 2, "--block 300"},
        {"mono", 1, "--block 512"},
        {"preset, settings and events", 2,
         "--block 256 --preset 5 --set 0=64 --set au_spacing=Linear --event 1000:2=2 --event "
         "30011:1=300"},
        {"host transport", 2, "--block 128 --tempo 96 --meter 7/8 --playing --midi-clock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
        writeFile(in, c.channels, kRate);
        ASSERT_EQ(runOstrelHost("render pxcorrelation " + in + " " + out + " " + c.options), 0);
        SF_INFO a{}, b{};
        const std::vector<float> x = readSoundFile(in, &a), y = readSoundFile(out, &b);
        ASSERT_EQ(b.frames, a.frames);
        ASSERT_EQ(b.channels, a.channels);
        // Equal sizes keep the loop below within y.
        ASSERT_EQ(y.size(), x.size());
        size_t differ = 0;
        // Samples must match exactly, with no tolerance. Counting them gives one failure per case
        // instead of one per sample.
        for (size_t i = 0; i < x.size(); ++i) differ += x[i] != y[i];
        EXPECT_EQ(differ, 0u);
    }
}

TEST(PXCorrelationHostRender, StateNamesThePresetAndUnknownPresetsFail) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    writeFile(in, 2, 4800);
    const std::string state = (dir / "state.json").string();
    ASSERT_EQ(runOstrelHost("render pxcorrelation " + in + " " + (dir / "a.wav").string() +
                  " --preset 6 --state-out " + state),
              0);
    // If the state file could not be opened, the text stays empty and both searches below fail.
    std::ifstream f(state);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find("\"ambritPresetName\": \"Low end mono check\""), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("\"ambritPresetNumber\": 6"), std::string::npos);

    // The state comes back into a new unit.
    ASSERT_EQ(runOstrelHost("render pxcorrelation " + in + " " + (dir / "b.wav").string() + " --state-in " +
                  state + " --state-out " + (dir / "again.json").string()),
              0);
    std::ifstream g((dir / "again.json").string());
    std::stringstream again;
    again << g.rdbuf();
    // The whole text is compared, so key order and number formatting must survive the round trip
    // too.
    EXPECT_EQ(again.str(), text.str());

    EXPECT_NE(runOstrelHost("render pxcorrelation " + in + " " + (dir / "c.wav").string() + " --preset 12"),
              0);
}

}  // namespace
