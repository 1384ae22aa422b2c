#pragma once
// A recorder unit in a temporary home (data, config and documents folders of its own) with a
// host around it: bus formats, a pull block over prepared input, output buffers, render calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MainQueue.h"
#include "RecorderAudioUnit.h"
#include "RecorderFolders.h"
#include "TempDir.h"

namespace ostrel::recorder::test {

namespace fs = std::filesystem;
using namespace ostrel::au;

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

struct UnitHome {
    ostrel::testing::TempDir dir{"ostrel-recorder-unit"};
    std::string home = (dir.path() / "home").string();
    std::string data = (dir.path() / "data").string();
    std::string config = (dir.path() / "config").string();
    ScopedEnv homeEnv{"HOME", &home};
    ScopedEnv dataEnv{"XDG_DATA_HOME", &data};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", &config};
    fs::path recordings() const { return fs::path(data) / kOstrelMusicAppGroup / "Recordings"; }
};

// The host side of render calls. Input comes from `input` (per channel, long enough for every
// call), starting at the call's sample time.
class HostHarness {
public:
    explicit HostHarness(std::shared_ptr<RecorderAudioUnit> u) : unit(std::move(u)) {
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n, int64_t,
                      AudioBufferList* data) -> OSStatus {
            if (pullStatus != noErr) return pullStatus;
            const size_t start = size_t(ts->sampleTime);
            for (uint32_t c = 0; c < data->numberBuffers; ++c) {
                const float* src = input[c % input.size()].data() + start;
                if (!data->buffers[c].data)
                    data->buffers[c].data = const_cast<float*>(src);
                else
                    std::copy(src, src + n, static_cast<float*>(data->buffers[c].data));
            }
            return noErr;
        };
    }

    void setFormat(double rate, uint32_t channels) {
        ASSERT_TRUE((*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(rate, channels)));
        ASSERT_TRUE((*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(rate, channels)));
        rate_ = rate;
    }

    void allocate() {
        AUError error;
        ASSERT_TRUE(unit->allocateRenderResources(&error)) << error.description;
        block = unit->renderBlock();
    }

    // One call of `frames` frames at `sampleTime`; output into our buffers (or null buffers when
    // `inPlace`).
    OSStatus render(uint32_t frames, int64_t sampleTime, const AURenderEvent* events = nullptr, bool inPlace = false,
                    uint64_t hostTicks = 0) {
        out.numberBuffers = (*unit->outputBusses())[0].format().channelCount;
        for (uint32_t c = 0; c < out.numberBuffers; ++c) {
            out.buffers[c].data = inPlace ? nullptr : output[c].data();
            out.buffers[c].dataByteSize = frames * sizeof(float);
        }
        AudioTimeStamp ts;
        ts.sampleTime = double(sampleTime);
        ts.hostTime = hostTicks ? hostTicks : 1'000'000'000ull + uint64_t(double(sampleTime) / rate_ * 1e9);
        ts.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        return block(&flags, &ts, frames, 0, &out, events, pull);
    }

    // Renders input[...] from frame 0 to `total` in blocks.
    void renderAll(int64_t total, uint32_t blockFrames = 512) {
        for (int64_t pos = 0; pos < total; pos += blockFrames) {
            const uint32_t n = uint32_t(std::min<int64_t>(blockFrames, total - pos));
            ASSERT_EQ(render(n, pos), noErr) << pos;
        }
    }

    std::shared_ptr<RecorderAudioUnit> unit;
    std::vector<std::vector<float>> input{std::vector<float>(1 << 20, 0.0f)};
    std::vector<std::vector<float>> output{2, std::vector<float>(8192, 0.0f)};
    AudioBufferList out{};
    AURenderPullInputBlock pull;
    AUInternalRenderBlock block;
    OSStatus pullStatus = noErr;

private:
    double rate_ = 44100;
};

// A burst of `seconds` of a 0.5 tone at 1 kHz from `start`, in every channel.
inline void writeBurst(std::vector<std::vector<float>>& input, double rate, double start, double seconds) {
    for (auto& ch : input)
        for (size_t i = size_t(start * rate); i < size_t((start + seconds) * rate) && i < ch.size(); ++i)
            ch[i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(i) / rate));
}

}  // namespace ostrel::recorder::test
