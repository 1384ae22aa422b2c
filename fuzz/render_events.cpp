// Render-event lists through a unit's render block, as a host sends them: parameter changes and
// ramps (to the unit's addresses or any), MIDI 1.0 bytes, Universal MIDI Packet event lists laid
// out packet after packet, time stamps with any sample time, and the host's musical context and
// transport with any numbers.
//
// Input: component byte, format (rate, channels, largest frame count), the host's context and
// transport answers, then render calls: frame count, time stamp, in place or not, the pull
// block's status, and the call's events. A host keeps events in time order, so they are sorted;
// each event is a heap block of exactly its size, so a unit reading past an event shows.
// Every call must return noErr or an error a host can act on, and with input in −1…1 its output
// must stay finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "FuzzSupport.h"
#include "UnitHost.h"

using namespace ostrel::fuzz;
namespace au = ostrel::au;

namespace {

constexpr double kRates[] = {48000,
                             44100,
                             96000,
                             192000,
                             8000,
                             22050,
                             1000,
                             999,
                             1,
                             0.5,
                             1e-300,
                             1e12,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             768000,  // the highest rate a bus takes, and just above it
                             768001};
constexpr uint32_t kMaxFrames[] = {512, 64, 1024, 4096, 1, 160};

double pickRate(FuzzInput& in) {
    const uint8_t k = in.byte();
    if (k < std::size(kRates)) return kRates[k];
    if (k == 255) return in.rawDouble();
    return kRates[k % 4];
}

// A sample time: near the buffer (most), or any value.
double pickSampleTime(FuzzInput& in, double next) {
    switch (in.byte() % 8) {
        case 0:
            return in.rawDouble();
        case 1:
            return std::numeric_limits<double>::quiet_NaN();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            return 0x1p63 * (in.flag() ? 1 : -1);
        default:
            return next;
    }
}

struct Events {
    // Each event its own block, so ASan sees a read past its end.
    std::vector<std::unique_ptr<uint64_t[]>> blocks;
    std::vector<au::AURenderEvent*> list;

    au::AURenderEvent* make(size_t bytes) {
        blocks.emplace_back(new uint64_t[(bytes + 7) / 8]());
        auto* e = reinterpret_cast<au::AURenderEvent*>(blocks.back().get());
        list.push_back(e);
        return e;
    }

    // Links the list in time order (stable), returns its head.
    const au::AURenderEvent* link() {
        std::stable_sort(list.begin(), list.end(),
                         [](const au::AURenderEvent* a, const au::AURenderEvent* b) {
                             return a->head.eventSampleTime < b->head.eventSampleTime;
                         });
        for (size_t i = 0; i < list.size(); ++i)
            list[i]->head.next = i + 1 < list.size() ? list[i + 1] : nullptr;
        return list.empty() ? nullptr : list.front();
    }
};

void addEvent(FuzzInput& in, Events& events, int64_t start, uint32_t frames,
              const std::vector<std::shared_ptr<au::AUParameter>>& parameters) {
    const uint8_t type = in.byte();
    int64_t time = start + int64_t(in.u16() % (frames + 16)) - 8;
    if (in.byte() == 0xFF) time = int64_t(in.u64());
    switch (type % 5) {
        case 0:
        case 1: {  // parameter or ramp
            auto* e = events.make(sizeof(au::AURenderEvent));
            au::AUParameterEvent& p = e->parameter;
            p.eventSampleTime = time;
            p.eventType =
                type % 5 == 0 ? au::AURenderEventParameter : au::AURenderEventParameterRamp;
            p.rampDurationSampleFrames = in.flag() ? in.u32() : in.u16() % 2048;
            const uint8_t which = in.byte();
            if (!parameters.empty() && which < 200) {
                const auto& row = parameters[which % parameters.size()];
                p.parameterAddress = row->address();
                // In range (most) or any float.
                const float f = float(in.u16()) / 65535.0f;
                p.value = in.flag() ? in.rawFloat()
                                    : row->minValue() + f * (row->maxValue() - row->minValue());
            } else {
                p.parameterAddress = which < 230 ? 900 + which % 20 : in.u64();
                p.value = in.rawFloat();
            }
            break;
        }
        case 2: {  // MIDI 1.0 bytes
            auto* e = events.make(sizeof(au::AURenderEvent));
            au::AUMIDIEvent& m = e->MIDI;
            m.eventSampleTime = time;
            m.eventType = au::AURenderEventMIDI;
            m.length = in.flag() ? in.u16() : uint16_t(in.below(4));
            m.cable = in.byte();
            for (uint8_t& b : m.data) b = in.byte();
            break;
        }
        case 3: {  // a list of Universal MIDI Packets, laid out as a host does: each packet only
                   // as long as its words
            const uint32_t packets = 1 + in.below(4);
            std::vector<uint32_t> counts, words;
            for (uint32_t i = 0; i < packets; ++i) {
                uint32_t n = in.below(9);
                if (n == 8) n = in.byte() % 65;
                counts.push_back(n);
                for (uint32_t w = 0; w < n; ++w) words.push_back(in.u32());
            }
            constexpr size_t kList = offsetof(au::AUMIDIEventList, eventList);
            constexpr size_t kFirst = offsetof(au::MIDIEventList, packet);
            constexpr size_t kWords = offsetof(au::MIDIEventPacket, words);
            size_t bytes = kList + kFirst;
            for (uint32_t n : counts) bytes += kWords + 4 * n;
            auto* e = events.make(bytes);
            au::AUMIDIEventList& l = e->MIDIEventsList;
            l.eventSampleTime = time;
            l.eventType = au::AURenderEventMIDIEventList;
            l.cable = in.byte();
            l.eventList.protocol = 1 + in.below(2);
            l.eventList.numPackets = packets;
            // Written byte-wise: the packets after the first need not be 8-byte aligned.
            uint8_t* at = reinterpret_cast<uint8_t*>(e) + kList + kFirst;
            size_t word = 0;
            for (uint32_t n : counts) {
                const uint64_t stamp = 0;
                std::memcpy(at, &stamp, sizeof stamp);
                std::memcpy(at + offsetof(au::MIDIEventPacket, wordCount), &n, sizeof n);
                if (n) std::memcpy(at + kWords, words.data() + word, 4 * n);
                at += kWords + 4 * n;
                word += n;
            }
            break;
        }
        default: {  // a type no unit knows (system exclusive, or none)
            auto* e = events.make(sizeof(au::AURenderEvent));
            e->head.eventSampleTime = time;
            e->head.eventType = au::AURenderEventType(type & 1 ? au::AURenderEventMIDISysEx : type);
            break;
        }
    }
}

void run(FuzzInput& in) {
    auto unit = makeUnit(in.byte());
    const double rate = pickRate(in);
    const uint32_t channels = 1 + in.below(2);
    const uint32_t maxFrames = kMaxFrames[in.below(std::size(kMaxFrames))];
    RenderHost::setFormat(*unit, rate, channels);  // a refused format leaves the unit's own
    unit->setMaximumFramesToRender(maxFrames);
    const uint32_t busChannels = unit->outputBusses() && unit->outputBusses()->count()
                                     ? (*unit->outputBusses())[0].format().channelCount
                                     : 2;

    // The host's answers, fixed for the run.
    const uint8_t context = in.byte();
    const double tempo = context & 2 ? in.rawDouble() : 60.0 + in.byte(),
                 numerator = context & 4 ? in.rawDouble() : 4;
    const int64_t denominator = context & 8 ? int64_t(in.u64()) : 4;
    const double beat = in.rawDouble(), downbeat = context & 16 ? in.rawDouble() : 0;
    const int64_t toNextBeat = int64_t(in.u32());
    if (context & 1) {
        unit->setMusicalContextBlock(
            [=](double* t, double* n, int64_t* d, double* b, int64_t* next, double* db) {
                if (t) *t = tempo;
                if (n) *n = numerator;
                if (d) *d = denominator;
                if (b) *b = beat;
                if (next) *next = toNextBeat;
                if (db) *db = downbeat;
                return !(context & 32);
            });
    }
    const uint8_t transport = in.byte();
    const uint32_t transportFlags = in.u32();
    const double position = in.rawDouble(), cycleStart = in.rawDouble(), cycleEnd = in.rawDouble();
    if (transport & 1) {
        unit->setTransportStateBlock([=](uint32_t* f, double* p, double* s, double* e) {
            if (f) *f = transportFlags;
            if (p) *p = position;
            if (s) *s = cycleStart;
            if (e) *e = cycleEnd;
            return !(transport & 2);
        });
    }
    au::AUError error;
    if (!unit->allocateRenderResources(&error)) return;
    const auto parameters = unit->parameterTree() ? unit->parameterTree()->allParameters()
                                                  : std::vector<std::shared_ptr<au::AUParameter>>{};

    RenderHost host(in.u32());
    double next = 0;
    for (int call = 0; call < 4 && !in.empty(); ++call) {
        uint32_t frames = in.u16();
        if (frames > maxFrames && in.byte() != 0xFF) frames %= maxFrames + 1;
        au::AudioTimeStamp ts;
        ts.sampleTime = pickSampleTime(in, next);
        ts.flags = in.flag() ? in.byte() : au::kAudioTimeStampSampleTimeValid;
        ts.hostTime = in.flag() ? in.u64() : 0;
        const bool inPlace = in.flag();
        const au::OSStatus pullStatus =
            in.byte() == 0xFF ? au::kAudioUnitErr_NoConnection : au::noErr;
        Events events;
        const int64_t start = au::renderStartSampleTime(&ts);
        for (uint32_t count = in.below(9); count > 0; --count)
            addEvent(in, events, start, frames, parameters);

        const au::OSStatus status =
            host.render(*unit, busChannels, frames, ts, events.link(), inPlace, pullStatus);
        if (frames > maxFrames) {
            OSTREL_FUZZ_CHECK(status != au::noErr, "too-many-frames",
                              "a call of %u frames (the largest is %u) returned noErr", frames,
                              maxFrames);
            continue;
        }
        if (status != au::noErr) continue;
        const std::string bad = host.nonFiniteOutput();
        OSTREL_FUZZ_CHECK(bad.empty(), "output-not-finite", "render call %d at %g Hz: %s", call,
                          unit->outputBusses() && unit->outputBusses()->count()
                              ? (*unit->outputBusses())[0].format().sampleRate
                              : 0.0,
                          bad.c_str());
        next = ts.sampleTime + frames;
        if (!std::isfinite(next)) next = 0;
    }
    unit->deallocateRenderResources();
    unit.reset();
    drainMainQueue();
    removeAll(sandbox() / "data");  // takes the recorder unit may have written
}

// Seed pieces, in the order run() and addEvent() read them.
void seedCall(InputWriter& w, uint16_t frames, bool inPlace, uint8_t events) {
    // Frames; the sample time follows on; the valid flag; no host time; buffers; pull succeeds.
    w.u16(frames).byte(4).byte(0).byte(0).byte(inPlace).byte(0).byte(events);
}
void seedParameter(InputWriter& w, bool ramp, uint16_t at, uint16_t rampFrames, uint8_t row,
                   uint16_t position) {
    w.byte(ramp).u16(8 + at).byte(0).byte(0).u16(rampFrames).byte(row).u16(position).byte(0);
}
void seedMidi(InputWriter& w, uint16_t at, uint8_t status) {
    w.byte(2).u16(8 + at).byte(0).byte(0).byte(1).byte(0).byte(status).byte(0).byte(0);
}

void writeSeeds(const fs::path& folder) {
    for (size_t c = 0; c < components().size(); ++c) {
        // 48 kHz stereo, 512 frames, a host at 120 BPM in 4/4 playing, then two calls: one with
        // a parameter change and a ramp, one with MIDI clock (start, a clock) and a UMP list of
        // two packets (one word, then two).
        InputWriter w;
        w.byte(uint8_t(c)).byte(0).byte(1).byte(0);
        w.byte(1 | 16).byte(60).rawDouble(8.0).rawDouble(8.0).u32(100);
        w.byte(1).u32(au::AUHostTransportStateMoving).rawDouble(0).rawDouble(0).rawDouble(0);
        w.u32(7);
        seedCall(w, 512, false, 2);
        seedParameter(w, false, 100, 0, 0, 40000);
        seedParameter(w, true, 300, 256, 1, 1000);
        seedCall(w, 512, true, 3);
        seedMidi(w, 0, 0xFA);
        seedMidi(w, 10, 0xF8);
        w.byte(3).u16(8 + 20).byte(0).byte(1);  // a UMP list of two packets
        w.byte(1).u32(0x10F80000);
        w.byte(2).u32(0x20903C64).u32(0x10F80000);
        w.byte(0).byte(0);  // cable, protocol
        writeSeed(folder, "component" + std::to_string(c), w.out);
    }
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
