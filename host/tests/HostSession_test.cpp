// What the offline host hands a unit: blocks, events at their frames, the scripted transport and
// MIDI clock. A recording unit stands in for a plug-in.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "HostSession.h"
#include "TempDir.h"

using namespace ostrel::au;

namespace {

class RecordingUnit : public AUAudioUnit {
public:
    struct Block {
        double sampleTime;
        uint32_t frames;
        bool context;
        double tempo, numerator, beat, downbeat;
        int64_t denominator;
        uint32_t transportFlags;
    };
    struct Midi {
        int64_t time;
        uint8_t status;
    };
    struct Param {
        int64_t time;
        AUParameterAddress address;
        float value;
        uint32_t ramp;
    };

    RecordingUnit() : AUAudioUnit({kAudioUnitType_Effect, fourCC("Rec1"), fourCC("Ostl"), 0, 0}) {
        auto fmt = AUAudioFormat::standard(44100, 2);
        in_ = std::make_shared<AUAudioUnitBus>(fmt);
        out_ = std::make_shared<AUAudioUnitBus>(fmt);
        inputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput, std::vector{in_});
        outputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput, std::vector{out_});
        setParameterTree(AUParameterTree::createTree({AUParameterTree::createParameter(
            "level", "Level", 7, 0, 1, kAudioUnitParameterUnit_Generic, "", 0)}));
    }
    AUAudioUnitBusArray* inputBusses() override { return inputs_.get(); }
    AUAudioUnitBusArray* outputBusses() override { return outputs_.get(); }
    bool allocateRenderResources(AUError* e) override {
        if (!AUAudioUnit::allocateRenderResources(e)) return false;
        context_ = musicalContextBlock();
        transport_ = transportStateBlock();
        return true;
    }
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n, int64_t,
                      AudioBufferList* out, const AURenderEvent* ev, const AURenderPullInputBlock& pull) {
            Block b{ts->sampleTime, n, false, 0, 0, 0, 0, 0, 0};
            if (context_) b.context = context_(&b.tempo, &b.numerator, &b.denominator, &b.beat, nullptr, &b.downbeat);
            if (transport_) transport_(&b.transportFlags, nullptr, nullptr, nullptr);
            blocks.push_back(b);
            for (; ev; ev = ev->head.next) {
                if (ev->head.eventType == AURenderEventMIDI) midi.push_back({ev->MIDI.eventSampleTime, ev->MIDI.data[0]});
                else params.push_back({ev->head.eventSampleTime, ev->parameter.parameterAddress,
                                       ev->parameter.value, ev->parameter.rampDurationSampleFrames});
            }
            for (uint32_t c = 0; c < out->numberBuffers; ++c) out->buffers[c].data = nullptr;
            return pull(nullptr, ts, n, 0, out);  // pass the input through in the host's memory
        };
    }
    std::vector<Block> blocks;
    std::vector<Midi> midi;
    std::vector<Param> params;

private:
    std::shared_ptr<AUAudioUnitBus> in_, out_;
    std::unique_ptr<AUAudioUnitBusArray> inputs_, outputs_;
    AUHostMusicalContextBlock context_;
    AUHostTransportStateBlock transport_;
};

std::string writeInput(const ostrel::testing::TempDir& dir, int frames) {
    std::string path = (dir / "in.wav").string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) x[size_t(i)] = float(i % 100) / 100;
    sf_writef_float(f, x.data(), frames);
    sf_close(f);
    return path;
}

}  // namespace

TEST(HostSession, BlocksEventsTransportAndClock) {
    ostrel::testing::TempDir dir;
    RecordingUnit unit;
    ostrel::host::RenderOptions o;
    o.input = writeInput(dir, 48000);
    o.output = (dir / "out.wav").string();
    o.block = 1000;
    o.tempo = 150;
    o.meterNumerator = 6;
    o.meterDenominator = 8;
    o.meterGiven = true;
    o.playing = true;
    o.midiClock = true;
    ostrel::host::ScheduledEvent ev;
    ASSERT_TRUE(ostrel::host::parseEvent("2500:level=0.5:100", &ev, nullptr));
    o.events.push_back(ev);
    ASSERT_TRUE(ostrel::host::parseEvent("2500:7=0.25", &ev, nullptr));
    o.events.push_back(ev);
    std::string report, why;
    ASSERT_TRUE(ostrel::host::render(unit, o, &report, &why)) << why;

    ASSERT_EQ(unit.blocks.size(), 48u);
    EXPECT_EQ(unit.blocks[3].sampleTime, 3000.0);
    EXPECT_EQ(unit.blocks[3].frames, 1000u);
    // 150 BPM: 2.5 beats a second; 6/8 is 3 quarter notes a bar.
    const auto& b = unit.blocks[24];
    EXPECT_TRUE(b.context);
    EXPECT_EQ(b.tempo, 150.0);
    EXPECT_EQ(b.numerator, 6.0);
    EXPECT_EQ(b.denominator, 8);
    EXPECT_DOUBLE_EQ(b.beat, 0.5 * 2.5);
    EXPECT_DOUBLE_EQ(b.downbeat, 0.0);
    EXPECT_DOUBLE_EQ(unit.blocks[47].downbeat, 3.0 * std::floor(47000.0 / 48000 * 2.5 / 3));
    EXPECT_EQ(b.transportFlags, uint32_t(AUHostTransportStateMoving));

    ASSERT_EQ(unit.params.size(), 2u);
    EXPECT_EQ(unit.params[0].time, 2500);
    EXPECT_EQ(unit.params[0].ramp, 100u);
    EXPECT_EQ(unit.params[1].value, 0.25f);

    // Start, then 24 clocks per quarter note: 60 a second at 150 BPM, 800 frames apart.
    ASSERT_GT(unit.midi.size(), 2u);
    EXPECT_EQ(unit.midi[0].status, 0xFA);
    EXPECT_EQ(unit.midi[0].time, 0);
    size_t clocks = 0;
    for (size_t i = 1; i < unit.midi.size(); ++i) {
        EXPECT_EQ(unit.midi[i].status, 0xF8);
        EXPECT_EQ(unit.midi[i].time, int64_t(i - 1) * 800);
        ++clocks;
    }
    EXPECT_EQ(clocks, 60u);

    // The input passed through unchanged.
    SF_INFO info{};
    SNDFILE* f = sf_open(o.output.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> y(static_cast<size_t>(info.frames));
    sf_readf_float(f, y.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(info.frames, 48000);
    EXPECT_FLOAT_EQ(y[12345], 0.45f);
}

TEST(HostSession, WithoutTransportOptionsTheUnitGetsNoContext) {
    ostrel::testing::TempDir dir;
    RecordingUnit unit;
    ostrel::host::RenderOptions o;
    o.input = writeInput(dir, 700);
    o.output = (dir / "out.wav").string();
    o.block = 512;
    std::string why;
    ASSERT_TRUE(ostrel::host::render(unit, o, nullptr, &why)) << why;
    ASSERT_EQ(unit.blocks.size(), 2u);
    EXPECT_EQ(unit.blocks[1].frames, 188u);  // the last block is short
    EXPECT_FALSE(unit.blocks[0].context);
    EXPECT_TRUE(unit.midi.empty());
}

TEST(HostSession, ParsesEventsAndSets) {
    struct Case {
        const char* text;
        bool ok;
        int64_t frame;
        const char* address;
        const char* value;
        uint32_t ramp;
    } cases[] = {
        {"100:103=12", true, 100, "103", "12", 0},
        {"0:outputGain=-3:480", true, 0, "outputGain", "-3", 480},
        {"5:101=Low Cut 24", true, 5, "101", "Low Cut 24", 0},
        {"-1:103=1", false, 0, "", "", 0},
        {"x:103=1", false, 0, "", "", 0},
        {"5:=1", false, 0, "", "", 0},
        {"5:103=", false, 0, "", "", 0},
        {"5:103=1:-4", false, 0, "", "", 0},
        {"103=1", false, 0, "", "", 0},
    };
    for (const auto& c : cases) {
        ostrel::host::ScheduledEvent e;
        std::string why;
        EXPECT_EQ(ostrel::host::parseEvent(c.text, &e, &why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(why.find("bad --event"), std::string::npos);
            continue;
        }
        EXPECT_EQ(e.frame, c.frame);
        EXPECT_EQ(e.address, c.address);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.rampFrames, c.ramp);
    }
    std::pair<std::string, std::string> s;
    EXPECT_TRUE(ostrel::host::parseSet("12=30L", &s, nullptr));
    EXPECT_EQ(s.second, "30L");
    EXPECT_FALSE(ostrel::host::parseSet("=3", &s, nullptr));
    EXPECT_FALSE(ostrel::host::parseSet("12", &s, nullptr));
}
