#pragma once
// Plain records of the Audio Unit stand-in: status codes, component descriptions, time stamps,
// buffer lists, render events (parameters, ramps, MIDI 1.0 bytes, lists of Universal MIDI
// Packets), the host's transport callbacks and the render block signatures.
// Everything here is plain data and may be used on the render thread.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "HostTime.h"

namespace ostrel::au {

using OSStatus = int32_t;
using AUAudioFrameCount = uint32_t;
using AUEventSampleTime = int64_t;
using AUParameterAddress = uint64_t;
using AUValue = float;

// Status codes a unit returns from its render block and reports from allocation.
enum : OSStatus {
    noErr = 0,
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,          // render: no pull-input block
    kAudioUnitErr_FailedInitialization = -10875,  // allocation failed
    kAudioUnitErr_TooManyFramesToProcess = -10874,  // render: more than maximumFramesToRender
    kAudioUnitErr_FormatNotSupported = -10868,    // allocation: unsupported channel layout
    kAudioUnitErr_Uninitialized = -10867,         // render before allocateRenderResources
    kAudioUnitErr_InvalidPropertyValue = -10851,  // e.g. a state of another component
    kAudioUnitErr_Initialized = -10849,           // change not allowed while allocated
};

// Name of a status code ("TooManyFramesToProcess"), or "unknown".
const char* statusName(OSStatus status);

// The error a failing call hands back through its optional out-argument.
inline constexpr const char* kOSStatusErrorDomain = "OSStatus";
struct AUError {
    std::string domain;
    int64_t code = 0;
    std::string description;
};
// Fills *error (when error is not null) and returns false, for `return fail(error, ...)`.
bool setError(AUError* error, int64_t code, std::string description,
              const char* domain = kOSStatusErrorDomain);

// Four-character codes ('aufx'), spelled as text.
constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
// The code as four characters when all are printable ASCII, else as 0x%08X.
std::string fourCCString(uint32_t code);
// Parses four printable characters or 0x-hex; false on anything else.
bool parseFourCC(const std::string& text, uint32_t* code);

inline constexpr uint32_t kAudioUnitType_Effect = fourCC("aufx");
inline constexpr uint32_t kAudioUnitType_MusicEffect = fourCC("aumf");

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};
inline bool sameComponent(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

// Time stamp of a render call. flags says which fields are valid.
enum : uint32_t {
    kAudioTimeStampSampleTimeValid = 1,
    kAudioTimeStampHostTimeValid = 2,
    kAudioTimeStampRateScalarValid = 4,
};
struct AudioTimeStamp {
    double sampleTime = 0;  // frames since the host's origin
    uint64_t hostTime = 0;  // host ticks (platform/time) of the first frame
    double rateScalar = 1;
    uint32_t flags = 0;
};

// The first frame of a render call on the event time axis: the sample time cut to a whole frame;
// 0 without a time stamp or for a sample time no frame count holds (NaN, infinite, beyond 2^62).
inline int64_t renderStartSampleTime(const AudioTimeStamp* ts) {
    if (!ts || !(std::fabs(ts->sampleTime) < 0x1p62)) return 0;
    return int64_t(ts->sampleTime);
}

// The host time (ticks) of a render call's first frame: the time stamp's when it is marked valid
// and not 0, else the current host time. Real-time safe.
inline uint64_t renderHostTime(const AudioTimeStamp* ts) {
    return ts && ts->hostTime != 0 && (ts->flags & kAudioTimeStampHostTimeValid)
               ? ts->hostTime
               : ostrel::platform::hostTime();
}

// Audio buffers: non-interleaved 32-bit float, one channel per buffer. A buffer whose data is
// null asks the callee to supply its own memory (render: process in place in the input).
struct AudioBuffer {
    uint32_t numberChannels = 1;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};
inline constexpr uint32_t kAudioBufferListCapacity = 8;
struct AudioBufferList {
    uint32_t numberBuffers = 0;  // at most kAudioBufferListCapacity
    AudioBuffer buffers[kAudioBufferListCapacity];
};

using AudioUnitRenderActionFlags = uint32_t;

// --- Render events -------------------------------------------------------------------------
// A render call gets a singly linked list of events in time order. eventSampleTime is on the
// same axis as AudioTimeStamp::sampleTime.
enum AURenderEventType : uint8_t {
    AURenderEventParameter = 1,
    AURenderEventParameterRamp = 2,
    AURenderEventMIDI = 8,
    AURenderEventMIDISysEx = 9,
    AURenderEventMIDIEventList = 10,
};

union AURenderEvent;

// Plain records (no initialisers) so that events can live in arrays; value-initialise them
// (`AURenderEvent e{};`) to start from zeros.
struct AURenderEventHeader {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
};

struct AUParameterEvent {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;  // Parameter or ParameterRamp
    AUAudioFrameCount rampDurationSampleFrames;  // ramps only
    AUParameterAddress parameterAddress;
    AUValue value;
};

// One MIDI 1.0 message of up to three bytes (a longer system-exclusive message is not carried).
struct AUMIDIEvent {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;  // MIDI
    uint16_t length;              // bytes used in data, 0..3
    uint8_t cable;
    uint8_t data[3];
};

// Universal MIDI Packets. A packet holds wordCount 32-bit words (at most 64); the packets of a
// list lie one after another, each taking only the words it uses. A packet after one with an even
// word count therefore starts 4 bytes off the 8-byte alignment of MIDIEventPacket (its
// timeStamp): only a list's first packet may be read as a MIDIEventPacket. Walk the others with
// forEachMIDIEventPacket or forEachUmpMessage below, which read them word by word.
inline constexpr uint32_t kMIDIEventPacketMaxWords = 64;
struct MIDIEventPacket {
    uint64_t timeStamp;  // not used by the units
    uint32_t wordCount;
    uint32_t words[kMIDIEventPacketMaxWords];
};
struct MIDIEventList {
    uint32_t protocol;  // 1 = MIDI 1.0 in UMP, 2 = MIDI 2.0
    uint32_t numPackets;
    MIDIEventPacket packet[1];
};

struct AUMIDIEventList {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;  // MIDIEventList
    uint8_t cable;
    MIDIEventList eventList;  // variable length: packets follow
};

union AURenderEvent {
    AURenderEventHeader head;
    AUParameterEvent parameter;
    AUMIDIEvent MIDI;
    AUMIDIEventList MIDIEventsList;
};

// Words a Universal MIDI Packet message spans, from its type (bits 28..31 of the first word):
// types 0-2, 6, 7 one word; 3, 4, 8-A two; B, C three; 5, D-F four.
constexpr uint32_t umpMessageWordCount(uint32_t firstWord) {
    constexpr uint8_t kWords[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    return kWords[firstWord >> 28];
}

// Bytes of a packet before its words: the time stamp and the word count.
inline constexpr size_t kMIDIEventPacketHeaderBytes = offsetof(MIDIEventPacket, words);
static_assert(kMIDIEventPacketHeaderBytes == 12, "packets sit 4 bytes apart from 8-byte alignment");

// Calls fn(const uint32_t* words, uint32_t wordCount) for every packet of the list, in order. A
// packet's header is copied out of the list and its words are read where they lie (4-byte
// aligned), so no packet is accessed through a misaligned MIDIEventPacket. A word count above
// the packet capacity counts as the capacity. The list must hold numPackets packets.
// Real-time safe.
template <typename Fn>
inline void forEachMIDIEventPacket(const MIDIEventList& list, Fn&& fn) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(list.packet);
    for (uint32_t i = 0; i < list.numPackets; ++i) {
        uint32_t n = 0;
        std::memcpy(&n, p + offsetof(MIDIEventPacket, wordCount), sizeof n);
        if (n > kMIDIEventPacketMaxWords) n = kMIDIEventPacketMaxWords;
        fn(reinterpret_cast<const uint32_t*>(p + kMIDIEventPacketHeaderBytes), n);
        p += kMIDIEventPacketHeaderBytes + sizeof(uint32_t) * n;
    }
}

// Calls fn(const uint32_t* words, uint32_t count) for every message of every packet, in order.
// Bounded by each packet's word count: a message whose size runs past the end of its packet is
// dropped with the rest of that packet, so a malformed list never reads past its packets.
// The list must hold numPackets packets. Real-time safe.
template <typename Fn>
inline void forEachUmpMessage(const MIDIEventList& list, Fn&& fn) {
    forEachMIDIEventPacket(list, [&](const uint32_t* words, uint32_t n) {
        uint32_t w = 0;
        while (w < n) {
            uint32_t size = umpMessageWordCount(words[w]);
            if (size > n - w) break;
            fn(words + w, size);
            w += size;
        }
    });
}

// --- Host callbacks ------------------------------------------------------------------------
// Musical context: tempo (BPM), time signature numerator and denominator, beat position of the
// buffer's first frame (quarter notes), frames to the next beat, and the beat position of the
// current bar's downbeat. Any pointer may be null. Returns false when the host has no context.
// Called on the render thread: the host's callback must be real-time safe.
using AUHostMusicalContextBlock =
    std::function<bool(double* currentTempo, double* timeSignatureNumerator,
                       int64_t* timeSignatureDenominator, double* currentBeatPosition,
                       int64_t* sampleOffsetToNextBeat, double* currentMeasureDownbeatPosition)>;

enum : uint32_t {
    AUHostTransportStateChanged = 1,
    AUHostTransportStateMoving = 2,
    AUHostTransportStateRecording = 4,
    AUHostTransportStateCycling = 8,
};
using AUHostTransportStateBlock =
    std::function<bool(uint32_t* transportStateFlags, double* currentSamplePosition,
                       double* cycleStartBeatPosition, double* cycleEndBeatPosition)>;

// Fills `data` with the unit's input for the call. Buffers with a null data pointer get the
// host's own memory; others are filled by copy. Non-zero = failure, returned by the render block.
using AURenderPullInputBlock =
    std::function<OSStatus(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                           AUAudioFrameCount frameCount, int64_t inputBusNumber,
                           AudioBufferList* data)>;

// The unit's render function: fills outputData for frameCount frames from the pulled input,
// applying realtimeEventListHead (may be null) in time order. pullInputBlock may be empty.
// Real-time: must not allocate, lock, log or do I/O.
using AUInternalRenderBlock = std::function<OSStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
    AUAudioFrameCount frameCount, int64_t outputBusNumber, AudioBufferList* outputData,
    const AURenderEvent* realtimeEventListHead, const AURenderPullInputBlock& pullInputBlock)>;

}  // namespace ostrel::au
