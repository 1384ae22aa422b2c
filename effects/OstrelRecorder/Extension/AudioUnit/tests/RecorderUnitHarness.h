#pragma once
// A recorder unit in a temporary home (data, config and documents folders of its own) with the
// shared render host around it: bus formats, input at each call's sample time, render calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainQueue.h"
#include "RecorderAudioUnit.h"
#include "RecorderFolders.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "UnitRenderHost.h"

namespace ostrel::recorder::test {

namespace fs = std::filesystem;
using namespace ostrel::au;

struct UnitHome {
    ostrel::testing::TempDir dir{"ostrel-recorder-unit"};
    std::string home = (dir.path() / "home").string();
    std::string data = (dir.path() / "data").string();
    std::string config = (dir.path() / "config").string();
    ostrel::testing::ScopedEnv homeEnv{"HOME", home.c_str()};
    ostrel::testing::ScopedEnv dataEnv{"XDG_DATA_HOME", data.c_str()};
    ostrel::testing::ScopedEnv configEnv{"XDG_CONFIG_HOME", config.c_str()};
    fs::path recordings() const { return fs::path(data) / kOstrelMusicAppGroup / "Recordings"; }
};

// The render host for one recorder unit: input from `input` (one source for every channel unless
// there are more, each long enough for every call) at each call's sample time, the host's own
// output buffers (or none, in place), each call stamped with host time 1 s + its sample time.
struct RecorderHost : ostrel::testing::UnitRenderHost {
    explicit RecorderHost(std::shared_ptr<RecorderAudioUnit> u) : UnitRenderHost(2, 8192), unit(std::move(u)) {
        input.assign(1, std::vector<float>(1 << 20, 0.0f));
        inputAt = InputAt::SampleTime;
        hostTimes = true;
        sampleRate = 44100;
        outputBuffers = (*unit->outputBusses())[0].format().channelCount;
    }

    void setFormat(double rate, uint32_t channelCount) {
        ASSERT_TRUE((*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(rate, channelCount)));
        ASSERT_TRUE((*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(rate, channelCount)));
        sampleRate = rate;
        outputBuffers = channelCount;
    }

    void allocate() {
        AUError error;
        ASSERT_TRUE(unit->allocateRenderResources(&error)) << error.description;
    }

    // One call of `frames` frames at `sampleTime`; output into the host's buffers (or in place).
    using UnitRenderHost::render;
    OSStatus render(uint32_t frames, int64_t at, const AURenderEvent* callEvents = nullptr,
                    bool inPlace = false, uint64_t hostTicks = 0) {
        return render(*unit, frames,
                      {.sampleTime = double(at),
                       .hostTime = hostTicks ? std::optional<uint64_t>(hostTicks) : std::nullopt,
                       .inPlace = inPlace,
                       .events = callEvents});
    }

    // Renders input[...] from frame 0 to `total` in blocks.
    void renderAll(int64_t total, uint32_t blockFrames = 512) {
        for (int64_t pos = 0; pos < total; pos += blockFrames) {
            const uint32_t n = uint32_t(std::min<int64_t>(blockFrames, total - pos));
            ASSERT_EQ(render(n, pos), noErr) << pos;
        }
    }

    std::shared_ptr<RecorderAudioUnit> unit;
};

// A burst of `seconds` of a 0.5 tone at 1 kHz from `start`, in every channel.
inline void writeBurst(std::vector<std::vector<float>>& input, double rate, double start, double seconds) {
    for (auto& ch : input)
        for (size_t i = size_t(start * rate); i < size_t((start + seconds) * rate) && i < ch.size(); ++i)
            ch[i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(i) / rate));
}

}  // namespace ostrel::recorder::test
