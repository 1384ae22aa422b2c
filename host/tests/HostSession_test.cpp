// What the offline host hands a unit: blocks, events at their frames, the scripted transport and
// MIDI clock. A recording unit stands in for a plug-in.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "HostSession.h"
#include "TempDir.h"

using namespace ostrel::au;

namespace {

// Feeds ostrel::host::render with units built in the test itself and checks both what the unit was
// handed and what landed in the output file. One unit notes each render call, event and transport
// value it gets; the other delays and scales its input, so that compensation, clipping and a
// failed render show in the samples. A rendering test writes a sound file into a temporary folder,
// fills RenderOptions, calls render, then looks at the unit's public fields or reads the file
// back. Other tests call the parsing, parameter value and state functions directly, without
// rendering.
class RecordingUnit : public AUAudioUnit {
public:
    struct Block {
        double sampleTime;
        uint32_t frames;
        // What the host's context block returned. It stays false when the unit was given no such
        // block, in which case the musical fields below keep their zeros too.
        bool context;
        double tempo, numerator, beat, downbeat;
        int64_t denominator;
        uint32_t transportFlags;
    };
    // Keeps the first byte of a message, which is enough here: the start (0xFA) and clock (0xF8)
    // messages of MIDI consist of that one byte.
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

    // The busses start at 44100 Hz with two channels, while writeInput makes a 48000 Hz mono file,
    // so a render here begins from formats that differ from the file's.
    RecordingUnit() : AUAudioUnit({kAudioUnitType_Effect, fourCC("Rec1"), fourCC("Ostl"), 0, 0}) {
        auto fmt = AUAudioFormat::standard(44100, 2);
        in_ = std::make_shared<AUAudioUnitBus>(fmt);
        out_ = std::make_shared<AUAudioUnitBus>(fmt);
        inputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput, std::vector{in_});
        outputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput, std::vector{out_});
        // The one parameter has the identifier "level" and the address 7, so that an event can
        // name it either way.
        setParameterTree(AUParameterTree::createTree({AUParameterTree::createParameter(
            "level", "Level", 7, 0, 1, kAudioUnitParameterUnit_Generic, "", 0)}));
    }
    AUAudioUnitBusArray* inputBusses() override { return inputs_.get(); }
    AUAudioUnitBusArray* outputBusses() override { return outputs_.get(); }
    // Takes its own copies of the host's two blocks once the base class has allocated. A host
    // therefore has to set them before it allocates; one set later would go unseen until the next
    // allocation. Either copy may be empty, so the render block tests each before calling it.
    bool allocateRenderResources(AUError* e) override {
        if (!AUAudioUnit::allocateRenderResources(e)) return false;
        context_ = musicalContextBlock();
        transport_ = transportStateBlock();
        return true;
    }
    // The returned block captures this, so the unit has to outlive whoever renders with it.
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n, int64_t,
                      AudioBufferList* out, const AURenderEvent* ev, const AURenderPullInputBlock& pull) {
            Block b{ts->sampleTime, n, false, 0, 0, 0, 0, 0, 0};
            if (context_) b.context = context_(&b.tempo, &b.numerator, &b.denominator, &b.beat, nullptr, &b.downbeat);
            if (transport_) transport_(&b.transportFlags, nullptr, nullptr, nullptr);
            blocks.push_back(b);
            // Follows the linked list to its null end. Whatever is not MIDI is read as a parameter
            // event, so a test with this unit should send those two kinds and no others. A plain
            // change and a ramp end up in the same vector and differ by their ramp length.
            for (; ev; ev = ev->head.next) {
                if (ev->head.eventType == AURenderEventMIDI) midi.push_back({ev->MIDI.eventSampleTime, ev->MIDI.data[0]});
                else params.push_back({ev->head.eventSampleTime, ev->parameter.parameterAddress,
                                       ev->parameter.value, ev->parameter.rampDurationSampleFrames});
            }
            // Null data pointers ask the pull block to supply the memory itself, so they have to
            // be cleared before the pull. Its status becomes the unit's own result.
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

// Writes a mono sawtooth at 48000 Hz: frame i holds (i % 100) / 100, so frame 12345 holds 0.45.
// The float format stores the values exactly, which lets tests compare with rampInput by equality.
// The name is fixed, so a second call with the same folder replaces the first file.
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

// One second of input in blocks of 1000 frames makes 48 blocks, and block i starts at frame 1000 *
// i. The musical positions expected below follow from that start frame.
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
    // Two events for the same parameter at the same frame, one by identifier with a ramp and one
    // by address without. They must reach the unit in the order they were added.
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
    // Block 24 starts at frame 24000, half a second in, which is 1.25 beats. The bar is 3 beats
    // long, so its downbeat is still 0.
    EXPECT_DOUBLE_EQ(b.beat, 0.5 * 2.5);
    EXPECT_DOUBLE_EQ(b.downbeat, 0.0);
    // The last block starts at 47000 / 48000 s, about 2.45 beats. That is 0.82 of a bar, which
    // floor takes to 0: one second at this tempo does not reach the second bar.
    EXPECT_DOUBLE_EQ(unit.blocks[47].downbeat, 3.0 * std::floor(47000.0 / 48000 * 2.5 / 3));
    EXPECT_EQ(b.transportFlags, uint32_t(AUHostTransportStateMoving));

    ASSERT_EQ(unit.params.size(), 2u);
    // Event times count from the start of the render, not of the block: this one arrives in the
    // block that starts at 2000 and still reads 2500.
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
        // The first clock shares frame 0 with the start message, hence i - 1. The sixtieth falls
        // at 59 * 800 = 47200; the next would be at 48000, which is already past the input's end.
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

// With no tempo, meter, playing or clock option set, the musical context must be missing and no
// MIDI may arrive. The 700 frames split into 512 and 188. Passing null for the report shows that
// it is optional.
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

// An event reads frame:parameter=value with an optional :ramp in frames, 0 when left out. Address
// and value stay texts here, so a value may contain spaces, and whether the parameter exists is
// not asked. Refused are a negative or non-numeric frame, an empty parameter or value, a negative
// ramp and a missing frame.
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
            // A refused text leaves nothing to compare; the remaining columns of such a case are
            // placeholders.
            continue;
        }
        EXPECT_EQ(e.frame, c.frame);
        EXPECT_EQ(e.address, c.address);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.rampFrames, c.ramp);
    }
    std::pair<std::string, std::string> s;
    // The value is split off but not interpreted: "30L" stays as typed. An empty name and a
    // missing equals sign are refused, also when no error text is asked for.
    EXPECT_TRUE(ostrel::host::parseSet("12=30L", &s, nullptr));
    EXPECT_EQ(s.second, "30L");
    EXPECT_FALSE(ostrel::host::parseSet("=3", &s, nullptr));
    EXPECT_FALSE(ostrel::host::parseSet("12", &s, nullptr));
}

// --- Offline render: latency, integer output, where the output goes ------------------------------

namespace {

// A mono or stereo delay of `delayFrames` with a gain, reporting the delay as its latency; it
// fails its render from `failAt` on, and remembers whether it was told it renders offline.
class DelayUnit : public AUAudioUnit {
public:
    DelayUnit(uint32_t delayFrames, float gain)
        : AUAudioUnit({kAudioUnitType_Effect, fourCC("Dly1"), fourCC("Ostl"), 0, 0}), delay_(delayFrames), gain_(gain) {
        auto fmt = AUAudioFormat::standard(48000, 1);
        inputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput,
                                                        std::vector{std::make_shared<AUAudioUnitBus>(fmt)});
        outputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput,
                                                         std::vector{std::make_shared<AUAudioUnitBus>(fmt)});
    }
    AUAudioUnitBusArray* inputBusses() override { return inputs_.get(); }
    AUAudioUnitBusArray* outputBusses() override { return outputs_.get(); }
    // Latency is given in seconds, so the frame count is divided by the output bus's current rate:
    // 96 frames at 48000 Hz are 0.002 s.
    double latency() const override { return delay_ / (*outputs_)[0].format().sampleRate; }
    bool allocateRenderResources(AUError* e) override {
        // Noted here because the host puts the flag back after the render, when a test could no
        // longer see it.
        offlineAtAllocation = renderingOffline();
        // One ring per channel, for up to two channels. Each has one cell more than the delay, so
        // that the cell after the one just written holds the sample from delay_ frames ago. With a
        // delay of 0 the ring is a single cell and the sample comes straight back. Filling with
        // zeros makes the first delay_ output frames silent, also after a second allocation.
        line_.assign(2 * (size_t(delay_) + 1), 0.0f);
        at_ = 0;
        return AUAudioUnit::allocateRenderResources(e);
    }
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n, int64_t,
                      AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock& pull) -> OSStatus {
            // Refuses a block that would reach beyond failAt, before pulling any input. A block
            // that ends exactly at failAt still renders, and a negative value turns the failure
            // off.
            if (failAt >= 0 && ts->sampleTime + n > failAt) return kAudioUnitErr_NoConnection;
            // Pulls the input into the output buffers and works in place. The data pointers are
            // read after this call, so they are the ones the pull left there.
            if (OSStatus s = pull(nullptr, ts, n, 0, out); s != noErr) return s;
            const size_t len = size_t(delay_) + 1;
            for (uint32_t c = 0; c < out->numberBuffers; ++c) {
                auto* x = static_cast<float*>(out->buffers[c].data);
                for (uint32_t i = 0; i < n; ++i) {
                    float* cell = line_.data() + c * len;
                    const size_t k = (at_ + i) % len;
                    cell[k] = x[i];
                    // With a delay of 96 the ring has 97 cells: frame 0 goes into cell 0, and
                    // frame 96 writes cell 96 and reads cell (96 + 1) % 97 = 0. The write has to
                    // come first, or a delay of 0 would return the previous frame.
                    x[i] = gain_ * cell[(k + 1) % len];  // written delay_ frames ago
                }
            }
            // Moves on only after both channels are done, since they share the position. A block
            // may be longer than the ring: 256 frames on 97 cells advance it by 62.
            at_ = (at_ + n) % len;
            return noErr;
        };
    }
    int64_t failAt = -1;
    bool offlineAtAllocation = false;

private:
    uint32_t delay_;
    float gain_;
    std::vector<float> line_;
    size_t at_ = 0;
    std::unique_ptr<AUAudioUnitBusArray> inputs_, outputs_;
};

// An unreadable file gives an empty vector and a zeroed info, so callers check info.frames before
// they index. The buffer counts channels too, but the callers' frame indexes hold for a mono file.
std::vector<float> readMono(const std::string& path, SF_INFO* info) {
    *info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<float> y(static_cast<size_t>(info->frames * info->channels));
    sf_readf_float(f, y.data(), info->frames);
    sf_close(f);
    return y;
}

// The same expression as in writeInput, so the samples equal the file's bit for bit.
std::vector<float> rampInput(int frames) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) x[size_t(i)] = float(i % 100) / 100;
    return x;
}

// Only the files a test wrote: no temporary output is left behind.
std::vector<std::string> filesIn(const ostrel::testing::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Directory iteration has no set order; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// With compensation the output must line up with the input at full length, so the unit has to be
// run past the input's end to get its last frames out. The cases cover a delay within a block, a
// delay longer than the whole input (96 against 50 frames), none at all, and one block that holds
// the entire input.
TEST(OfflineRender, CompensatesTheUnitsLatencyUnlessToldNotTo) {
    struct Case {
        uint32_t latency;
        int frames;
        uint32_t block;
    } cases[] = {{96, 1000, 256}, {96, 50, 16}, {0, 700, 512}, {300, 1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "latency " << c.latency << ", " << c.frames << " frames, block " << c.block);
        ostrel::testing::TempDir dir;
        const std::vector<float> x = rampInput(c.frames);
        for (bool compensate : {true, false}) {
            DelayUnit unit(c.latency, 1.0f);
            ostrel::host::RenderOptions o;
            o.input = writeInput(dir, c.frames);
            o.output = (dir / "out.wav").string();
            o.block = c.block;
            o.latencyCompensation = compensate;
            std::string report, why;
            ASSERT_TRUE(ostrel::host::render(unit, o, &report, &why)) << why;
            EXPECT_TRUE(unit.offlineAtAllocation) << "the unit is told it renders offline";
            EXPECT_FALSE(unit.renderingOffline()) << "and given back as it was";
            EXPECT_EQ(report.find("compensated") != std::string::npos, compensate && c.latency > 0) << report;
            SF_INFO info{};
            const std::vector<float> y = readMono(o.output, &info);
            ASSERT_EQ(info.frames, c.frames) << "the output has the input's length";
            for (int i = 0; i < c.frames; ++i) {
                // Uncompensated with a latency of 96, frame 96 holds the input's frame 0 and
                // frames 0 to 95 are silent. In the 50-frame case that leaves silence throughout.
                const int source = compensate ? i : i - int(c.latency);
                ASSERT_EQ(y[size_t(i)], source >= 0 ? x[size_t(source)] : 0.0f) << "frame " << i << " compensate " << compensate;
            }
        }
    }
}

TEST(OfflineRender, IntegerOutputClipsAndCountsWhatWasBeyondFullScaleFloatKeepsIt) {
    ostrel::testing::TempDir dir;
    const std::string in = writeInput(dir, 1000);  // 0 ... 0.99, doubled: 0.51 ... 0.99 go above 1
    struct Case {
        const char* format;
        float most;     // the largest sample read back
        bool clipped;
    } cases[] = {{"pcm16", 1.0f, true}, {"pcm24", 1.0f, true}, {"pcm32", 1.0f, true}, {"float", 1.98f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        DelayUnit unit(0, 2.0f);
        ostrel::host::RenderOptions o;
        o.input = in;
        o.output = (dir / "out.aiff").string();
        o.format = c.format;
        std::string why, warnings;
        ASSERT_TRUE(ostrel::host::render(unit, o, nullptr, &why, &warnings)) << why;
        SF_INFO info{};
        const std::vector<float> y = readMono(o.output, &info);
        ASSERT_EQ(info.frames, 1000);
        // The tolerance covers the integer formats' top value, which lies just below 1: 32767 /
        // 32768 for 16 bits.
        EXPECT_NEAR(*std::max_element(y.begin(), y.end()), c.most, 1e-4);
        EXPECT_GE(*std::min_element(y.begin(), y.end()), 0.0f) << "nothing wrapped round to negative";
        // In each run of 100 input samples, 0.51 to 0.99 double to more than 1, which is 49
        // samples; ten runs make 490. The sample 0.50 doubles to exactly 1 and is not counted.
        EXPECT_EQ(warnings, c.clipped ? "clipped 490 samples beyond full scale in the " + std::string(c.format) +
                                            " output (--format float keeps them)\n"
                                      : "");
    }
}

TEST(OfflineRender, TheOutputMayBeTheInputAndAFailedRenderLeavesItAsItWas) {
    ostrel::testing::TempDir dir;
    const std::string in = writeInput(dir, 3000);
    const std::vector<float> x = rampInput(3000);
    {
        DelayUnit unit(0, 0.5f);
        ostrel::host::RenderOptions o;
        o.input = in;
        o.output = in;
        std::string why;
        ASSERT_TRUE(ostrel::host::render(unit, o, nullptr, &why)) << why;
        SF_INFO info{};
        const std::vector<float> y = readMono(in, &info);
        ASSERT_EQ(info.frames, 3000);
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(y[size_t(i)], 0.5f * x[size_t(i)]) << i;
    }
    // Listed before the failing render, so that any file it left behind would make the second
    // listing differ.
    const std::vector<std::string> before = filesIn(dir);
    // A render that fails halfway writes nothing: the existing output stays, no temporary is left.
    DelayUnit failing(0, 1.0f);
    failing.failAt = 2000;
    ostrel::host::RenderOptions o;
    o.input = in;
    o.output = in;
    o.block = 512;
    std::string why;
    EXPECT_FALSE(ostrel::host::render(failing, o, nullptr, &why));
    // Blocks start at 0, 512, 1024 and 1536. The last would end at 2048, beyond failAt, and the
    // message names the block's first frame rather than 2000.
    EXPECT_NE(why.find("failed to render at frame 1536"), std::string::npos) << why;
    SF_INFO info{};
    const std::vector<float> y = readMono(in, &info);
    ASSERT_EQ(info.frames, 3000);
    // Still the halved samples of the first render, up to the last frame.
    EXPECT_EQ(y[2999], 0.5f * x[2999]);
    EXPECT_EQ(filesIn(dir), before);
    // A failed render must also give back the resources it had the unit allocate.
    EXPECT_FALSE(failing.renderResourcesAllocated());
}

TEST(OfflineRender, SaysWhenTheInputIsCutShortOrEmpty) {
    ostrel::testing::TempDir dir;
    struct Case {
        const char* name;
        int format;
        int frames;           // written
        // For cut.wav, 44 header bytes and 1200 frames of 2 bytes each. The AIFF is cut at a round
        // size instead, so its frame count is left open.
        std::streamoff keep;  // bytes of the file kept; 0 keeps it whole
        int64_t claimed;      // what headerFrames reads
        // Frames expected in the output; -1 skips the exact comparison.
        int64_t rendered;
        const char* warning;  // after the input's path
    } cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 44 + 2 * 1200, 48000, 1200,
         " is cut short: it holds 1200 of the 48000 frames its header claims; rendered the 1200\n"},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 4000, 48000, -1, " is cut short: it holds "},
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4800, 0, 4800, 4800, ""},
        {"empty.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0, -1, 0, " holds no audio: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = c.format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        const std::vector<float> x(static_cast<size_t>(c.frames), 0.25f);
        sf_writef_float(f, x.data(), c.frames);
        sf_close(f);
        // Shortens the data but not the header, which goes on claiming 48000 frames.
        if (c.keep) std::filesystem::resize_file(path, uintmax_t(c.keep));
        // An empty result is mapped to -1, which is what the file without audio is expected to
        // give.
        const auto claimed = ostrel::host::headerFrames(path);
        EXPECT_EQ(claimed.value_or(-1), c.claimed);

        DelayUnit unit(0, 1.0f);
        ostrel::host::RenderOptions o;
        o.input = path;
        o.output = (dir / "out.wav").string();
        std::string why, warnings;
        ASSERT_TRUE(ostrel::host::render(unit, o, nullptr, &why, &warnings)) << why;
        if (*c.warning) {
            // Searching backwards from position 0 tests for a prefix, so a case may give just the
            // start of its warning.
            EXPECT_EQ(warnings.rfind(path + c.warning, 0), 0u) << warnings;
        } else {
            EXPECT_EQ(warnings, "");
        }
        SF_INFO outInfo{};
        readMono(o.output, &outInfo);
        if (c.rendered >= 0) {
            EXPECT_EQ(outInfo.frames, c.rendered);
        }
        // Catches the AIFF case, whose exact length is not compared: the output must not be padded
        // to the claimed length.
        EXPECT_LT(outInfo.frames, 48000);
    }
}

TEST(HostSession, ValuesAreNumbersOrTheParametersOwnTexts) {
    auto tree = AUParameterTree::createTree({
        AUParameterTree::createParameter("gain", "Gain", 103, -24, 24, kAudioUnitParameterUnit_Decibels, "", 0),
        AUParameterTree::createParameter("type", "Type", 101, 0, 2, kAudioUnitParameterUnit_Indexed, "", 0,
                                         {"Bell", "Low Cut 24", "Notch"}),
        AUParameterTree::createParameter("on", "Enabled", 100, 0, 1, kAudioUnitParameterUnit_Boolean, "", 0),
    });
    // As the suite's units show a Boolean.
    tree->setImplementorStringFromValueCallback([](const AUParameter& p, const AUValue* v) -> std::string {
        const float x = v ? *v : p.value();
        // The Boolean parameter is created without value strings, so On and Off can come from this
        // callback alone; it has to be in place before the values are parsed.
        if (p.unit() == kAudioUnitParameterUnit_Boolean) return x >= 0.5f ? "On" : "Off";
        return p.valueStrings().empty() ? std::to_string(x) : p.valueStrings()[size_t(x)];
    });
    struct Case {
        AUParameterAddress address;
        const char* text;
        bool ok;
        float value;
        const char* error;
    } cases[] = {
        {103, "6", true, 6, ""},
        {103, "-3.5", true, -3.5f, ""},
        {103, "30", true, 30, ""},  // the unit clamps it
        {103, "nan", false, 0, "\"nan\" is not a value of Gain (a number from -24 to 24)"},
        {103, "inf", false, 0, "\"inf\" is not a value of Gain (a number from -24 to 24)"},
        {103, "abc", false, 0, "\"abc\" is not a value of Gain (a number from -24 to 24)"},
        {103, "6 dB", false, 0, "\"6 dB\" is not a value of Gain"},
        {101, "low cut 24", true, 1, ""},
        {101, "2", true, 2, ""},
        {101, "4.5", false, 0,
         "\"4.5\" is not a value of Type (a whole number from 0 to 2, or one of: Bell, Low Cut 24, Notch)"},
        {101, "Shelf", false, 0, "\"Shelf\" is not a value of Type (a whole number from 0 to 2, or one of: Bell,"},
        {100, "On", true, 1, ""},
        {100, "off", true, 0, ""},
        {100, "1", true, 1, ""},
        {100, "0.5", false, 0, "\"0.5\" is not a value of Enabled (a whole number from 0 to 1, or one of: Off, On)"},
    };
    // Gain takes any finite number, even outside its range, but no trailing text such as a unit.
    // The indexed and Boolean parameters take a whole number in range or one of their texts, in
    // either case: "low cut 24" gives 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Matches no expected value, so a success that failed to store its result would show.
        float v = -99;
        std::string why;
        EXPECT_EQ(ostrel::host::parameterValue(*tree->parameterWithAddress(c.address), c.text, &v, &why), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(why.rfind(c.error, 0), 0u) << why;
        }
    }
}

TEST(HostSession, AStateOfAnotherPluginIsRefused) {
    ostrel::testing::TempDir dir;
    RecordingUnit unit;
    // Shares type and manufacturer with the recording unit and differs in the subtype, which alone
    // must be enough for a refusal.
    DelayUnit other(0, 1.0f);
    const std::string path = (dir / "other.json").string();
    ASSERT_TRUE(writePlistFile(path, PlistValue(other.fullState())));
    std::string why;
    EXPECT_FALSE(ostrel::host::restoreState(unit, path, &why));
    EXPECT_EQ(why, path + " holds the state of another plug-in (aufx Dly1 Ostl), not of this one (aufx Rec1 Ostl)");
    const std::string mine = (dir / "mine.json").string();
    // The counterpart: a state saved by the same unit is accepted, so the refusal above is not due
    // to the file format.
    ASSERT_TRUE(writePlistFile(mine, PlistValue(unit.fullState())));
    EXPECT_TRUE(ostrel::host::restoreState(unit, mine, &why)) << why;
}
