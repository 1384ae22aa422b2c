// The shaper's Audio Unit over its real kernel: variants, tree and texts, presets, state with the
// custom curve, render errors, event slicing, MIDI bytes and UMP lists, the beat record.
#include "ShaperAudioUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "AUUserPresetStore.h"
#include "AllocationCounter.h"
#include "HostTime.h"
#include "MainQueue.h"
#include "ShaperCurve.h"
#include "TempDir.h"

using namespace ostrel::au;
using ostrel::shaper::shapeCurve;
using ostrel::shaper::ShaperAudioUnit;

namespace {

std::shared_ptr<ShaperAudioUnit> makeUnit(uint32_t type = kAudioUnitType_MusicEffect) {
    AudioComponentDescription d = ShaperAudioUnit::kMusicEffectComponent;
    d.componentType = type;
    auto u = std::make_shared<ShaperAudioUnit>(d);
    ostrel::platform::drainDefaultMainQueue();
    return u;
}

float param(ShaperAudioUnit& u, uint64_t address) {
    return u.parameterTree()->parameterWithAddress(address)->value();
}
void setParam(ShaperAudioUnit& u, uint64_t address, float value) {
    u.parameterTree()->parameterWithAddress(address)->setValue(value);
}

bool sameCurve(const KMShaperCurve& a, const KMShaperCurve& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y ||
            a.points[i].shape != b.points[i].shape)
            return false;
    return true;
}

// A zero-level custom curve: the gain is 1 - depth, so the output shows the depth at once.
KMShaperCurve silentCurve() {
    KMShaperCurve c{};
    c.count = 1;
    c.points[0] = {0, 0, 0};
    return c;
}

// Renders blocks of a constant 1 through an allocated unit; each sample of the output is the
// gain applied.
struct Renderer {
    ShaperAudioUnit& unit;
    uint32_t channels;
    std::vector<float> input[2];
    AURenderPullInputBlock pull;
    double sampleTime = 0;

    explicit Renderer(ShaperAudioUnit& u, uint32_t ch = 1, uint32_t maxFrames = 4096)
        : unit(u), channels(ch) {
        unit.inputBusses()->operator[](0).setFormat(AUAudioFormat::standard(48000, ch));
        unit.outputBusses()->operator[](0).setFormat(AUAudioFormat::standard(48000, ch));
        unit.setMaximumFramesToRender(maxFrames);
        for (auto& in : input) in.assign(maxFrames, 1.0f);
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                      int64_t, AudioBufferList* data) -> OSStatus {
            for (uint32_t c = 0; c < data->numberBuffers && c < 2; ++c)
                std::memcpy(data->buffers[c].data, input[c].data(), n * sizeof(float));
            return noErr;
        };
    }
    bool allocate(AUError* e = nullptr) { return unit.allocateRenderResources(e); }

    OSStatus render(uint32_t frames, const AURenderEvent* events, std::vector<float>* out,
                    std::vector<float>* right = nullptr) {
        std::vector<float> l(frames), r(frames);
        AudioBufferList list;
        list.numberBuffers = channels;
        list.buffers[0] = {1, frames * 4, l.data()};
        list.buffers[1] = {1, frames * 4, r.data()};
        AudioTimeStamp ts;
        ts.sampleTime = sampleTime;
        ts.hostTime = ostrel::platform::secondsToHostTicks(sampleTime / 48000.0);
        ts.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus st = unit.renderBlock()(&flags, &ts, frames, 0, &list, events, pull);
        sampleTime += frames;
        if (out) out->assign(l.begin(), l.end());
        if (right) right->assign(r.begin(), r.end());
        return st;
    }
};

// Links events in the order given.
void link(std::vector<AURenderEvent>& events) {
    for (size_t i = 0; i + 1 < events.size(); ++i) events[i].head.next = &events[i + 1];
    if (!events.empty()) events.back().head.next = nullptr;
}

AURenderEvent parameterEvent(int64_t time, uint64_t address, float value, uint32_t ramp = 0) {
    AURenderEvent e{};
    e.parameter = {nullptr, time,    ramp ? AURenderEventParameterRamp : AURenderEventParameter,
                   ramp,    address, value};
    return e;
}

AURenderEvent midiEvent(int64_t time, std::initializer_list<uint8_t> bytes) {
    AURenderEvent e{};
    e.MIDI.eventSampleTime = time;
    e.MIDI.eventType = AURenderEventMIDI;
    e.MIDI.length = uint16_t(bytes.size());
    size_t i = 0;
    for (uint8_t b : bytes) e.MIDI.data[i++] = b;
    return e;
}

// One event list of a single packet, kept in storage large enough for its words.
struct UmpEvent {
    alignas(
        AURenderEvent) unsigned char storage[sizeof(AURenderEvent) + sizeof(MIDIEventPacket)] = {};
    AURenderEvent* event() { return reinterpret_cast<AURenderEvent*>(storage); }
    UmpEvent(int64_t time, std::initializer_list<uint32_t> words) {
        AUMIDIEventList& l = event()->MIDIEventsList;
        l.eventSampleTime = time;
        l.eventType = AURenderEventMIDIEventList;
        l.eventList.protocol = 2;
        l.eventList.numPackets = 1;
        l.eventList.packet[0].wordCount = uint32_t(words.size());
        size_t i = 0;
        for (uint32_t w : words) l.eventList.packet[0].words[i++] = w;
    }
};

}  // namespace

TEST(ShaperAudioUnit, VariantsOfferTheirPresets) {
    auto plain = makeUnit(kAudioUnitType_Effect);
    auto music = makeUnit(kAudioUnitType_MusicEffect);
    EXPECT_FALSE(plain->receivesMIDI());
    EXPECT_TRUE(music->receivesMIDI());
    ASSERT_EQ(plain->factoryPresets().size(), 8u);
    ASSERT_EQ(music->factoryPresets().size(), 10u);
    EXPECT_EQ(plain->factoryPresets().back()->name, "Stutter 1/32");
    EXPECT_EQ(music->factoryPresets()[8]->name, "MIDI Trigger Pump");
    EXPECT_EQ(music->factoryPresets()[9]->number, 9);
    ASSERT_TRUE(music->currentPreset());
    EXPECT_EQ(music->currentPreset()->name, "Sidechain 1/4");
    // Setting a MIDI preset by number on the plain effect changes nothing.
    plain->setCurrentPreset(AUAudioUnitPreset::make(8, "MIDI Trigger Pump"));
    EXPECT_EQ(param(*plain, KMShaperParamTrigger), 0.0f);
    EXPECT_EQ(plain->currentPreset()->number, 0);
    EXPECT_EQ(music->channelCapabilities(), (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(music->latency(), 0.0);
    EXPECT_TRUE(sameCurve(music->currentCurve(), shapeCurve(1)));
}

TEST(ShaperAudioUnit, TreeHoldsTheTableAndThreeViewOptions) {
    auto u = makeUnit();
    auto all = u->parameterTree()->allParameters();
    ASSERT_EQ(all.size(), 16u);
    for (uint64_t a = 0; a < 13; ++a) EXPECT_EQ(all[a]->address(), a);
    EXPECT_EQ(all[13]->address(), 900u);
    EXPECT_EQ(all[14]->address(), 911u);
    EXPECT_EQ(all[15]->address(), 912u);
    auto tree = u->parameterTree();
    for (uint64_t a : {0, 2, 3})
        EXPECT_TRUE(tree->parameterWithAddress(a)->flags() & kAudioUnitParameterFlag_CanRamp);
    for (uint64_t a : {1, 4, 6, 8, 900})
        EXPECT_FALSE(tree->parameterWithAddress(a)->flags() & kAudioUnitParameterFlag_CanRamp) << a;
    EXPECT_TRUE(tree->parameterWithAddress(KMShaperParamRate)->flags() &
                kAudioUnitParameterFlag_DisplayLogarithmic);
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamCurve)->valueStrings().size(), 12u);
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamCurve)->valueStrings()[6], "Reverse Swell");
    EXPECT_EQ(tree->parameterWithAddress(912)->valueStrings()[2], "MIDI Clock");
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamOutput)->unit(),
              kAudioUnitParameterUnit_Decibels);

    struct Case {
        uint64_t address;
        float value;
        const char* text;
    };
    for (const Case& c : {Case{6, 9.5f, "9.50"}, Case{8, 11.6f, "Triangle"}, Case{900, 1, "On"},
                          Case{911, 3, "Off"}, Case{12, 61, "C#3"}, Case{5, 3, "MIDI Clock"}}) {
        EXPECT_EQ(tree->parameterWithAddress(c.address)->stringFromValue(&c.value), c.text);
    }
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamNoteLow)->valueFromString("c#3"), 61.0f);
    EXPECT_EQ(tree->parameterWithAddress(900)->valueFromString(" on "), 1.0f);
    EXPECT_EQ(tree->parameterWithAddress(911)->valueFromString("Beats"), 2.0f);
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamTrigger)->valueFromString("midi note"), 4.0f);

    // View options stay in the unit.
    setParam(*u, 900, 0.7f);
    setParam(*u, 911, 2);
    setParam(*u, 912, 1);
    EXPECT_TRUE(u->splitView());
    EXPECT_EQ(param(*u, 900), 1.0f);
    EXPECT_EQ(u->gridOption(0), 2.0f);
    EXPECT_EQ(u->gridOption(1), 1.0f);
    EXPECT_EQ(u->gridOption(2), 0.0f);
    // Parameters are clamped by the kernel, which the tree reads back.
    setParam(*u, KMShaperParamDepth, 250);
    EXPECT_EQ(param(*u, KMShaperParamDepth), 100.0f);
}

TEST(ShaperAudioUnit, FactoryPresetResetsTheRestAndCopiesTheCurve) {
    auto u = makeUnit();
    int changes = 0;
    u->setCurveChanged([&] { ++changes; });
    setParam(*u, KMShaperParamMix, 50);
    setParam(*u, KMShaperParamPhase, 90);
    setParam(*u, 911, 1);
    u->setCurrentPreset(u->factoryPresets()[3]);  // "Gate 1/16"
    EXPECT_EQ(param(*u, KMShaperParamMix), 100.0f);
    EXPECT_EQ(param(*u, KMShaperParamPhase), 0.0f);
    EXPECT_EQ(param(*u, KMShaperParamCurve), 3.0f);
    EXPECT_EQ(param(*u, KMShaperParamSpan), 0.0f);
    EXPECT_EQ(param(*u, KMShaperParamSmooth), 1.0f);
    EXPECT_EQ(u->gridOption(0), 1.0f);  // view options are never touched
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[3]);
    EXPECT_EQ(changes, 0);  // only on the main queue
    ostrel::platform::drainDefaultMainQueue();
    EXPECT_GE(changes, 1);
    setParam(*u, KMShaperParamCurve, 0);  // Custom now holds the Gate
    EXPECT_TRUE(sameCurve(u->currentCurve(), shapeCurve(3)));

    u->setCurrentPreset(AUAudioUnitPreset::make(10, "none"));  // outside the list
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[3]);
    u->setCurrentPreset(nullptr);
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[3]);
}

TEST(ShaperAudioUnit, EditingTheCurveSelectsCustomAndIsHeardAtOnce) {
    auto u = makeUnit();
    Renderer r(*u);
    ASSERT_TRUE(r.allocate());
    setParam(*u, KMShaperParamCurve, 4);  // Tremolo
    setParam(*u, KMShaperParamSmooth, 0);
    u->setCustomCurve(silentCurve());
    EXPECT_EQ(param(*u, KMShaperParamCurve), 0.0f);
    std::vector<float> out;
    ASSERT_EQ(r.render(4096, nullptr, &out), noErr);
    EXPECT_LT(out[10], 1e-6f);  // depth 100 % of a zero level from the first block on
    EXPECT_LT(out.back(), 1e-6f);
    setParam(*u, KMShaperParamCurve, 0);  // choosing Custom again keeps the edit
    EXPECT_TRUE(sameCurve(u->currentCurve(), silentCurve()));

    // A bad edit is normalised, never stored as it came.
    KMShaperCurve bad{};
    bad.count = 3;
    bad.points[0] = {0.7f, NAN, 9};
    bad.points[1] = {0.2f, 0.5f, 1};
    bad.points[2] = {-4.0f, 3.0f, 2};
    u->setCustomCurve(bad);
    const KMShaperCurve stored = u->currentCurve();
    ASSERT_EQ(stored.count, 3);
    EXPECT_EQ(stored.points[0].x, 0.0f);
    EXPECT_EQ(stored.points[0].y, 1.0f);
    EXPECT_EQ(stored.points[2].y, 1.0f);
    EXPECT_EQ(stored.points[2].shape, 0);
}

TEST(ShaperAudioUnit, FullStateRoundTripsParametersCurveAndPreset) {
    auto a = makeUnit();
    a->setCurrentPreset(a->factoryPresets()[4]);  // Tremolo 1/8
    KMShaperCurve edit = KMShaperCurveWithPoint(shapeCurve(7), 0.6f, 0.3f);
    a->setCustomCurve(edit);
    setParam(*a, 900, 1);
    setParam(*a, 912, 2);
    setParam(*a, KMShaperParamVelocity, 40);
    const PlistDictionary state = a->fullState();
    ASSERT_TRUE(state.at("OstrelMusicParameters").isDictionary());
    EXPECT_EQ(state.at("OstrelMusicParameters")["9"].toDouble(), 40.0);
    EXPECT_EQ(state.at("OstrelMusicParameters")["912"].toDouble(), 2.0);
    ASSERT_EQ(state.at("OstrelMusicCurve").array().size(), size_t(edit.count) * 3);
    EXPECT_TRUE(state.at("OstrelMusicCurve").array()[2].isInteger());
    EXPECT_EQ(state.at("OstrelMusicPresetNumber").toInteger(), 4);
    EXPECT_EQ(state.at("OstrelMusicPresetName").string(), "Tremolo 1/8");

    // Through JSON, as the host stores it.
    auto json = PlistValue(state).toJson();
    auto back = PlistValue::fromJson(json);
    ASSERT_TRUE(back);
    auto b = makeUnit();
    b->setFullState(back->dictionary());
    EXPECT_TRUE(sameCurve(b->currentCurve(), KMShaperCurveWithPoint(shapeCurve(7), 0.6f, 0.3f)));
    EXPECT_EQ(param(*b, KMShaperParamCurve), 0.0f);
    EXPECT_EQ(param(*b, KMShaperParamVelocity), 40.0f);
    EXPECT_TRUE(b->splitView());
    EXPECT_EQ(b->gridOption(1), 2.0f);
    EXPECT_EQ(b->currentPreset(), b->factoryPresets()[4]);
}

TEST(ShaperAudioUnit, UserPresetsKeepTheirNumberThroughTheState) {
    ostrel::testing::TempDir dir;
    auto a = makeUnit();
    a->userPresetStore().setFolder((dir / "presets").string());
    setParam(*a, KMShaperParamDepth, 33);
    ASSERT_TRUE(a->saveUserPreset(AUAudioUnitPreset{-1, "Mine"}));
    setParam(*a, KMShaperParamDepth, 80);
    auto mine = AUAudioUnitPreset::make(-1, "Mine");
    a->setCurrentPreset(mine);
    EXPECT_EQ(param(*a, KMShaperParamDepth), 33.0f);
    EXPECT_EQ(a->currentPreset(), mine);
    const PlistDictionary state = a->fullState();
    EXPECT_EQ(state.at("OstrelMusicPresetNumber").toInteger(), -1);
    EXPECT_EQ(state.at("OstrelMusicPresetName").string(), "Mine");

    auto withStore = makeUnit();
    withStore->userPresetStore().setFolder((dir / "presets").string());
    withStore->setFullState(state);
    ASSERT_TRUE(withStore->currentPreset());
    EXPECT_EQ(withStore->currentPreset()->number, -1);
    EXPECT_EQ(withStore->currentPreset()->name, "Mine");

    auto elsewhere = makeUnit();
    elsewhere->userPresetStore().setFolder((dir / "empty").string());
    elsewhere->setFullState(state);  // not found: a fresh preset with the stored number and name
    ASSERT_TRUE(elsewhere->currentPreset());
    EXPECT_EQ(elsewhere->currentPreset()->number, -1);
    EXPECT_EQ(elsewhere->currentPreset()->name, "Mine");

    // A missing user preset still becomes the current one, and changes no value.
    elsewhere->setCurrentPreset(AUAudioUnitPreset::make(-7, "Gone"));
    EXPECT_EQ(elsewhere->currentPreset()->number, -7);
}

TEST(ShaperAudioUnit, MalformedStatesLoadTheNearestValidCurveOrNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto numbers = [](std::initializer_list<PlistValue> v) { return PlistValue(PlistArray(v)); };

    struct Case {
        const char* what;
        PlistValue curve;
        int expectedCount;  // -1: the custom curve stays as it was
    };
    PlistArray many;
    for (int i = 0; i < 200; ++i) {  // 600 numbers: only 64 points are read
        many.emplace_back(double(i % 50) / 50.0);
        many.emplace_back(0.5);
        many.emplace_back(int64_t(1));
    }
    PlistArray exactly192;
    for (int i = 0; i < 64; ++i) {
        exactly192.emplace_back(double(i) / 64.0);
        exactly192.emplace_back(1.0);
        exactly192.emplace_back(int64_t(0));
    }
    PlistArray skipped = exactly192;  // 65 steps, one of them bad: still 64 points
    skipped.insert(skipped.begin() + 3,
                   {PlistValue("bad"), PlistValue(0.5), PlistValue(int64_t(1))});
    const Case cases[] = {
        {"too many", PlistValue(many), 64},
        {"a bad step among 65", PlistValue(skipped), 64},
        {"192 numbers", PlistValue(exactly192), 64},
        {"two numbers", numbers({0.0, 1.0}), -1},
        {"not an array", PlistValue("0,1,0"), -1},
        {"NaN and unsorted", numbers({0.9, nan, 1, 0.4, 0.2, 2, nan, 0.5, 7}), 3},
        {"strings inside", numbers({"x", 0.0, 1, 0.5, 0.5, 1}), 1},
        {"nothing valid", numbers({"a", "b", "c"}), 1},
        {"huge values", numbers({1e300, -1e300, 1e300, -5.0, 5.0, -1e300}), 2},
    };
    for (const Case& c : cases) {
        auto u = makeUnit();
        u->setCustomCurve(shapeCurve(9));
        PlistDictionary state;
        state["OstrelMusicCurve"] = c.curve;
        state["OstrelMusicParameters"] = PlistValue("not a dictionary");
        state["OstrelMusicPresetNumber"] = PlistValue("7");
        u->setFullState(state);
        const KMShaperCurve got = u->currentCurve();
        if (c.expectedCount < 0) {
            EXPECT_TRUE(sameCurve(got, shapeCurve(9))) << c.what;
        } else {
            ASSERT_EQ(got.count, c.expectedCount) << c.what;
            EXPECT_EQ(got.points[0].x, 0.0f) << c.what;
            for (int i = 0; i < got.count; ++i) {
                EXPECT_TRUE(got.points[i].x >= 0 && got.points[i].x <= 0.9999f) << c.what;
                EXPECT_TRUE(got.points[i].y >= 0 && got.points[i].y <= 1) << c.what;
                EXPECT_TRUE(got.points[i].shape >= 0 && got.points[i].shape <= 2) << c.what;
                if (i) {
                    EXPECT_LE(got.points[i - 1].x, got.points[i].x) << c.what;
                }
            }
        }
        EXPECT_EQ(u->currentPreset()->number, 0) << c.what;  // the bad preset number is ignored
        EXPECT_EQ(param(*u, KMShaperParamDepth), 100.0f) << c.what;
    }
}

TEST(ShaperAudioUnit, StatedCurveChoiceComesBeforeTheStoredCurve) {
    auto u = makeUnit();
    PlistDictionary state;
    PlistDictionary params;
    params["8"] = 4.0;  // Tremolo: copies its shape into the custom curve first ...
    state["OstrelMusicParameters"] = params;
    state["OstrelMusicCurve"] = PlistValue(PlistArray{0.0, 0.25, int64_t(2)});  // ... then this
    u->setFullState(state);
    EXPECT_EQ(param(*u, KMShaperParamCurve), 4.0f);
    setParam(*u, KMShaperParamCurve, 0);
    const KMShaperCurve c = u->currentCurve();
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.points[0].y, 0.25f);
}

TEST(ShaperAudioUnit, RenderErrors) {
    auto u = makeUnit();
    Renderer r(*u, 2, 4096);
    std::vector<float> out;
    EXPECT_EQ(r.render(64, nullptr, &out), kAudioUnitErr_Uninitialized);

    u->inputBusses()->operator[](0).setFormat(AUAudioFormat::standard(48000, 1));
    AUError e;
    EXPECT_FALSE(u->allocateRenderResources(&e));
    EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(e.domain, kOSStatusErrorDomain);
    EXPECT_FALSE(u->renderResourcesAllocated());

    u->inputBusses()->operator[](0).setFormat(AUAudioFormat::standard(48000, 2));
    ASSERT_TRUE(r.allocate());
    EXPECT_EQ(r.render(4097, nullptr, &out), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(r.render(4096, nullptr, &out), noErr);
    AURenderPullInputBlock none;
    std::swap(r.pull, none);
    EXPECT_EQ(r.render(64, nullptr, &out), kAudioUnitErr_NoConnection);
    r.pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, int64_t,
                AudioBufferList*) -> OSStatus { return -50; };
    EXPECT_EQ(r.render(64, nullptr, &out), -50);
    u->deallocateRenderResources();
    std::swap(r.pull, none);
    EXPECT_EQ(r.render(64, nullptr, &out), kAudioUnitErr_Uninitialized);
}

// As on the effect frame: without output buffers nothing is processed, but the call's events
// still apply (they were once dropped with the audio).
TEST(ShaperAudioUnit, NoOutputBufferStillAppliesEventsButProcessesNothing) {
    auto u = makeUnit();
    Renderer r(*u, 1);
    ASSERT_TRUE(r.allocate());
    (void)u->readMeters();
    AudioBufferList empty;
    empty.numberBuffers = 0;
    AudioTimeStamp ts;
    auto ev = parameterEvent(0, KMShaperParamDepth, 10);
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(u->renderBlock()(&flags, &ts, 64, 0, &empty, &ev, r.pull), noErr);
    EXPECT_EQ(u->readMeters().blocks, 0u);
    EXPECT_EQ(u->kernel().parameter(KMShaperParamDepth), 10.0f);
}

TEST(ShaperAudioUnit, EventsSplitTheCallAndRampsGlide) {
    auto u = makeUnit();
    Renderer r(*u, 2);
    ASSERT_TRUE(r.allocate());
    setParam(*u, KMShaperParamSmooth, 0);
    u->setCustomCurve(silentCurve());
    std::vector<float> out, right;
    r.render(4096, nullptr, &out);  // settled at gain 0
    (void)u->readMeters();

    std::vector<AURenderEvent> events{
        parameterEvent(int64_t(r.sampleTime) + 100, KMShaperParamDepth, 0)};
    link(events);
    ASSERT_EQ(r.render(512, events.data(), &out, &right), noErr);
    EXPECT_EQ(u->readMeters().blocks, 2u);  // slices of 100 and 412 frames
    EXPECT_LT(out[99], 1e-6f);
    EXPECT_GT(out[101], 0.0f);  // gliding up from sample 100 on
    EXPECT_EQ(out, right);
    EXPECT_EQ(u->kernel().parameter(KMShaperParamDepth), 0.0f);
    EXPECT_EQ(param(*u, KMShaperParamDepth), 0.0f);  // the tree reads the kernel

    // A ramp of 480 frames back to full depth: the parameter is there at once, the gain glides
    // linearly over the 480 frames and settles after them.
    r.render(4096, nullptr, &out);
    events = {parameterEvent(int64_t(r.sampleTime), KMShaperParamDepth, 100, 480)};
    link(events);
    r.render(4096, events.data(), &out);
    // Halfway the ramp stands at 0.5 and the 5 ms one-pole (240 frames) trails it by
    // 240 (1 - 1/e) frames of ramp: depth 0.184, gain 0.816.
    EXPECT_NEAR(out[240], 1.0f - (240.0f - 240.0f * (1.0f - std::exp(-1.0f))) / 480.0f, 0.005f);
    EXPECT_LT(out[480 + 2400], 1e-3f);
    for (size_t i = 1; i < 3000; ++i) ASSERT_LE(out[i], out[i - 1]) << i;

    // View options arrive as events too, and never reach the kernel.
    events = {parameterEvent(int64_t(r.sampleTime), 911, 3),
              parameterEvent(int64_t(r.sampleTime), 900, 0.6f)};
    link(events);
    r.render(64, events.data(), &out);
    EXPECT_EQ(u->gridOption(0), 3.0f);
    EXPECT_TRUE(u->splitView());
}

// Event times far from the buffer and sample times that are no frame count still split the
// call into slices that cover exactly its frames.
TEST(ShaperAudioUnit, SlicesCoverTheCallForAnySampleTimeAndEventTime) {
    struct Case {
        const char* what;
        double sampleTime;
        int64_t eventTime;
        uint32_t blocks;
    } cases[] = {
        {"event at the end of time", -1000, std::numeric_limits<int64_t>::max(), 1},
        {"NaN sample time counts as 0", NAN, 100, 2},
        {"infinite sample time counts as 0", INFINITY, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = makeUnit();
        Renderer r(*u, 2);
        ASSERT_TRUE(r.allocate());
        (void)u->readMeters();
        std::vector<AURenderEvent> events{parameterEvent(c.eventTime, KMShaperParamDepth, 0)};
        link(events);
        r.sampleTime = c.sampleTime;
        std::vector<float> out;
        ASSERT_EQ(r.render(512, events.data(), &out), noErr);
        EXPECT_EQ(u->readMeters().blocks, c.blocks);
    }
}

TEST(ShaperAudioUnit, MidiNotesFromBytesAndUmp) {
    auto u = makeUnit();
    Renderer r(*u);
    ASSERT_TRUE(r.allocate());
    setParam(*u, KMShaperParamTrigger, 4);  // MIDI Note
    setParam(*u, KMShaperParamVelocity, 100);
    setParam(*u, KMShaperParamSmooth, 0);
    u->setCustomCurve(silentCurve());
    std::vector<float> out;

    std::vector<AURenderEvent> events{midiEvent(int64_t(r.sampleTime), {0x91, 64, 127})};
    link(events);
    r.render(64, events.data(), &out);
    KMShaperMeters m = u->readMeters();
    EXPECT_EQ(m.lastNote, 64);
    EXPECT_EQ(m.gateOpen, 1);
    events = {midiEvent(int64_t(r.sampleTime), {0x91, 64, 0})};  // note-on with velocity 0: off
    link(events);
    r.render(64, events.data(), &out);
    EXPECT_EQ(u->readMeters().gateOpen, 0);

    // MIDI 2.0 note-on with velocity 0 plays at 1/127: velocity 100 % scales the depth by it.
    UmpEvent on(int64_t(r.sampleTime), {0x40923C00u, 0x00000000u});
    r.render(4096, on.event(), &out);
    m = u->readMeters();
    EXPECT_EQ(m.lastNote, 0x3C);
    EXPECT_EQ(m.gateOpen, 1);
    EXPECT_NEAR(out.back(), 1.0f - 1.0f / 127.0f, 1e-4f);
    UmpEvent off(int64_t(r.sampleTime), {0x40823C00u, 0x80000000u});
    r.render(64, off.event(), &out);
    EXPECT_EQ(u->readMeters().gateOpen, 0);
    // MIDI 1.0 in UMP: a channel voice note-on.
    UmpEvent on1(int64_t(r.sampleTime), {0x20904840u});
    r.render(64, on1.event(), &out);
    EXPECT_EQ(u->readMeters().lastNote, 0x48);
    // A two-word message cut off by its packet is dropped.
    UmpEvent cut(int64_t(r.sampleTime), {0x40923000u});
    r.render(64, cut.event(), &out);
    EXPECT_EQ(u->readMeters().lastNote, 0x48);
}

TEST(ShaperAudioUnit, MidiClockDrivesTheKernelAndTheBeatRecord) {
    for (bool ump : {false, true}) {
        auto u = makeUnit();
        Renderer r(*u);
        ASSERT_TRUE(r.allocate());
        setParam(*u, KMShaperParamTrigger, 3);
        std::vector<float> out;
        // 0.02 s per clock at 48 kHz is 960 frames: 125 BPM.
        for (int block = 0; block < 60; ++block) {
            const int64_t t = int64_t(r.sampleTime);
            if (ump) {
                UmpEvent clock(t + 100, {block == 0 ? 0x10FA0000u : 0x10F80000u});
                r.render(960, clock.event(), &out);
            } else {
                std::vector<AURenderEvent> events;
                if (block == 0)
                    events.push_back(midiEvent(t + 100, {0xFA}));
                else
                    events.push_back(midiEvent(t + 100, {0xF8}));
                link(events);
                r.render(960, events.data(), &out);
            }
        }
        const KMShaperMeters m = u->readMeters();
        EXPECT_EQ(m.clockRunning, 1) << ump;
        EXPECT_NEAR(m.tempo, 125.0f, 1e-3f) << ump;
        const QelBeatTransport midi = qel_beat_read_slot(&u->beatShared()->midi);
        EXPECT_EQ(midi.source, 2) << ump;
        EXPECT_EQ(midi.playing, 1) << ump;
        EXPECT_NEAR(midi.tempo, 125.0, 1e-6) << ump;
        EXPECT_NEAR(midi.updated, r.sampleTime / 48000.0 - 860.0 / 48000.0, 1e-6) << ump;
    }
}

TEST(ShaperAudioUnit, SongPositionContinueAndStopReachTheKernel) {
    auto u = makeUnit();
    Renderer r(*u);
    ASSERT_TRUE(r.allocate());
    setParam(*u, KMShaperParamTrigger, 3);
    setParam(*u, KMShaperParamSpan, 6);  // 16 beats
    std::vector<float> out;
    // Song position 16 sixteenths = beat 4: a quarter of the cycle. Data bytes are LSB, MSB.
    std::vector<AURenderEvent> events{midiEvent(int64_t(r.sampleTime), {0xF2, 16, 0})};
    link(events);
    r.render(1, events.data(), &out);
    EXPECT_NEAR(u->readMeters().phase, 0.25f, 1e-6f);
    // The same from a UMP system message, with the MSB: (1 << 7 | 0) sixteenths = 32 beats.
    UmpEvent spp(int64_t(r.sampleTime), {0x10F20001u});
    r.render(1, spp.event(), &out);
    EXPECT_NEAR(u->readMeters().phase, 0.0f, 1e-6f);
    events = {midiEvent(int64_t(r.sampleTime), {0xFB})};
    link(events);
    r.render(64, events.data(), &out);
    EXPECT_EQ(u->readMeters().clockRunning, 1);
    events = {midiEvent(int64_t(r.sampleTime), {0xFC}), midiEvent(int64_t(r.sampleTime), {0xF0, 1, 2})};
    link(events);
    r.render(64, events.data(), &out);
    EXPECT_EQ(u->readMeters().clockRunning, 0);
}

TEST(ShaperAudioUnit, HostTransportIntoKernelAndHostSlot) {
    auto u = makeUnit();
    bool playing = true;
    double beat = 6.5;
    u->setMusicalContextBlock([&](double* tempo, double* num, int64_t* den, double* pos,
                                  int64_t* toNext, double* downbeat) {
        *tempo = 90;
        *num = 3;
        *den = 4;
        *pos = beat;
        *toNext = 0;
        *downbeat = 6;
        return true;
    });
    u->setTransportStateBlock([&](uint32_t* flags, double*, double*, double*) {
        *flags = playing ? uint32_t(AUHostTransportStateMoving) : 0u;
        return true;
    });
    Renderer r(*u);
    ASSERT_TRUE(r.allocate());
    std::vector<float> out;
    r.render(64, nullptr, &out);
    QelBeatTransport t = qel_beat_read_slot(&u->beatShared()->host);
    EXPECT_EQ(t.source, 1);
    EXPECT_EQ(t.playing, 1);
    EXPECT_EQ(t.numerator, 3);
    EXPECT_EQ(t.tempo, 90.0);
    EXPECT_NEAR(t.bar, 0.5 / 3 + 2, 1e-12);  // from the downbeat at 6 = bar 2
    EXPECT_NEAR(t.barsPerSecond, 90.0 / 60 / 3, 1e-12);
    const KMShaperMeters m = u->readMeters();
    EXPECT_EQ(m.hostTimed, 1);
    EXPECT_EQ(m.tempo, 90.0f);

    playing = false;  // stopped: tempo and bar stay, the motion goes
    r.render(64, nullptr, &out);
    t = qel_beat_read_slot(&u->beatShared()->host);
    EXPECT_EQ(t.playing, 0);
    EXPECT_EQ(t.barsPerSecond, 0.0);
    EXPECT_EQ(t.tempo, 90.0);
    EXPECT_NEAR(t.bar, 0.5 / 3 + 2, 1e-12);
    EXPECT_NEAR(t.seconds, 64.0 / 48000, 1e-6);
}

TEST(ShaperAudioUnit, RenderAllocatesNothing) {
    auto u = makeUnit();
    u->setMusicalContextBlock([](double* tempo, double*, int64_t*, double* pos, int64_t*, double*) {
        *tempo = 120;
        *pos = 1;
        return true;
    });
    Renderer r(*u, 2);
    ASSERT_TRUE(r.allocate());
    std::vector<float> l(512), rr(512);
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 512 * 4, l.data()};
    list.buffers[1] = {1, 512 * 4, nullptr};  // in place
    std::vector<AURenderEvent> events{parameterEvent(10, KMShaperParamDepth, 50),
                                      parameterEvent(20, KMShaperParamMix, 70, 100),
                                      midiEvent(30, {0xFA}),
                                      midiEvent(40, {0xF8}),
                                      midiEvent(50, {0x90, 60, 100}),
                                      midiEvent(60, {0xF0})};
    link(events);
    UmpEvent ump(70, {0x10F80000u, 0x40903C00u, 0x80000000u});
    events.back().head.next = ump.event();
    AudioTimeStamp ts;
    ts.flags = kAudioTimeStampSampleTimeValid;
    const AUInternalRenderBlock& block = u->renderBlock();
    AudioUnitRenderActionFlags flags = 0;
    ostrel::testing::ScopedAllocationCount allocations;
    for (int i = 0; i < 20; ++i) {
        list.buffers[1].data = nullptr;
        ASSERT_EQ(block(&flags, &ts, 512, 0, &list, i == 0 ? events.data() : nullptr, r.pull),
                  noErr);
    }
    EXPECT_EQ(allocations.count(), 0u);
}
