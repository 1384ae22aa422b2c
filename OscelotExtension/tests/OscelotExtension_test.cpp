// The scope's extension as a host meets it: loaded from its library, its factory, and an offline
// render through ostrel-host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AUExtensionLoader.h"
#include "HostRender.h"
#include "TempDir.h"

namespace {

using namespace ostrel::au;

// The library's path comes from the OSCELOT_EXTENSION environment variable. A failed load is
// recorded here with the loader's message but does not stop the test, so each caller asserts on
// the returned pointer before using it.
std::unique_ptr<AUExtensionLoader> loadExtension() {
    std::string error;
    auto loader = AUExtensionLoader::load(std::getenv("OSCELOT_EXTENSION"), &error);
    EXPECT_NE(loader, nullptr) << error;
    return loader;
}

TEST(OscelotExtension, FactoryMakesTheScopeUnit) {
    auto loader = loadExtension();
    ASSERT_NE(loader, nullptr);
    auto components = loader->factory().components();
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].name, "Ostrel: Oscelot");
    AUError error;
    auto unit = loader->factory().createAudioUnit(components[0].description, &error);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(2)->identifier(), "viewBeatSource");
    // A controller made for it, without a window: the unit is handed over, nothing is shown yet.
    auto controller = loader->factory().createViewController(unit);
    EXPECT_NE(controller, nullptr);
    // The controller goes before the unit it was given. The loader, declared first, is destroyed
    // last and so outlives everything made through its factory.
    controller.reset();
    unit.reset();
}

TEST(OscelotExtension, FailedInitialisationComesBackEmptyWithItsError) {
    auto loader = loadExtension();
    ASSERT_NE(loader, nullptr);
    AudioComponentDescription other{kAudioUnitType_Effect, fourCC("Nope"), fourCC("Ostl"), 0, 0};
    AUError error;
    auto unit = loader->factory().createAudioUnit(other, &error);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(error.code, kAudioUnitErr_InvalidPropertyValue);
    // The host may still ask for the view controller; it gets one with nothing to show.
    auto controller = loader->factory().createViewController(unit);
    EXPECT_NE(controller, nullptr);
}

// Samples are interleaved: frame i of channel c sits at i * channels + c. Channel 0 carries 440 Hz
// and channel 1 550 Hz, so swapped or duplicated channels would not compare equal. The ASSERT
// returns from this helper only; the calling test runs on.
void writeFile(const std::string& path, int frames, int channels) {
    std::vector<float> buf(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buf[size_t(i * channels + c)] =
                float(0.5 * std::sin(2 * M_PI * (440 + 110 * c) * i / 48000.0));
    ASSERT_TRUE(ostrel::testing::writeSoundFile(path, buf, channels, 48000));
}

TEST(OscelotExtension, HostRenderPassesAudioThrough) {
    for (int channels : {1, 2}) {
        ostrel::testing::TempDir dir;
        const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
        // 48123 frames are 100 blocks of 480 and 123 frames over, so the length is no multiple of
        // the block size.
        writeFile(in, 48000 + 123, channels);
        ASSERT_EQ(ostrel::testing::runOstrelHost("render OscelotExtension " + in + " " + out +
                                                 " --block 480 --tempo 120 --playing --midi-clock"),
                  0)
            << channels;
        SF_INFO a{}, b{};
        const auto x = ostrel::testing::readSoundFile(in, &a), y = ostrel::testing::readSoundFile(out, &b);
        ASSERT_EQ(b.frames, a.frames);
        ASSERT_EQ(b.channels, channels);
        ASSERT_EQ(x.size(), y.size());
        // Bit for bit, with no tolerance. The sizes are asserted equal first, which keeps memcmp
        // within both buffers.
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0) << channels;
    }
}

}  // namespace
