#pragma once
// Beat transport: the musical position carried from an audio-side writer (a render block, or the
// recorder application's MIDI receive thread) to the user interface without locks.
//
//   QelBeatTransport   one reading of a transport (a plain value)
//   QelBeatSlot        a reading under a sequence count, written by exactly one thread
//   QelBeatShared      the `host` and `midi` slots of one owner
//   QelBeatClock       a MIDI clock follower's state, private to the thread that feeds it
//
//   qel_beat_host_seconds   host ticks -> seconds
//   qel_beat_host_reading   the host's musical context and transport -> a `host` slot reading
//   qel_beat_write_slot     the single writer's sequence-counted store
//   qel_beat_read_slot      a reader's bounded, never-blocking copy
//   qel_beat_clock_byte     the MIDI clock parser; writes the `midi` slot
//   qel_beat_clock_midi1    the parser fed one MIDI 1.0 message's bytes
//   qel_beat_clock_ump      the parser fed one Universal MIDI Packet's first word
//
// Real-time rules: nothing here allocates, locks, logs or does I/O; the parser does constant work
// per message. The only call out is the host timebase query, made once per deliverable.
//
// A slot is a seqlock under the C++ memory model: the count and every field of the reading are
// atomics (relaxed for the fields), ordered by a release fence after the odd count and an acquire
// fence before the reader's second look at the count. A torn copy is thus impossible to accept,
// and there is no data race for the compiler or ThreadSanitizer to see. The atomics have the size
// and alignment of the plain types, so the slot keeps the plain record's layout (checked below).
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "HostTime.h"

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One reading of a transport. A reader extrapolates the position at host time t (seconds) as
// bar + (t - seconds) * barsPerSecond.
struct QelBeatTransport {
    int32_t source = 0;          // 0 no reading, 1 host, 2 MIDI clock
    int32_t playing = 0;         // 1 while the transport moves and the position is tracked
    int32_t numerator = 0;       // beats per bar (always 4 for MIDI clock)
    int32_t denominator = 0;     // beat unit (always 4 for MIDI clock)
    double tempo = 0.0;          // beats per minute; 0 when unknown
    double bar = 0.0;            // position in bars (bar 0 = the first) at host time `seconds`
    double barsPerSecond = 0.0;  // speed of `bar`; 0 when not playing
    double seconds = 0.0;        // host seconds at which `bar` holds
    double updated = 0.0;        // host seconds of the last write
};

// The fields of QelBeatTransport as relaxed atomics, in the same order and layout. Only the slot
// functions below touch them.
struct QelBeatTransportAtomic {
    std::atomic<int32_t> source{0};
    std::atomic<int32_t> playing{0};
    std::atomic<int32_t> numerator{0};
    std::atomic<int32_t> denominator{0};
    std::atomic<double> tempo{0.0};
    std::atomic<double> bar{0.0};
    std::atomic<double> barsPerSecond{0.0};
    std::atomic<double> seconds{0.0};
    std::atomic<double> updated{0.0};
};

// A reading under a sequence count: `seq` is odd while the writer is inside. One writer thread per
// slot; any number of readers.
struct QelBeatSlot {
    std::atomic<uint32_t> seq{0};
    uint32_t pad = 0;  // always 0
    QelBeatTransportAtomic t;
};

// The two readings of one owner (an Audio Unit with a beat display, or the recorder application's
// MIDI clock follower). Zero at construction (both slots: sequence 0, source 0). The owner keeps it
// at a fixed address for its whole life and hands out a const pointer; it cannot be copied.
struct QelBeatShared {
    QelBeatSlot host;  // written by the render thread from the host's musical context
    QelBeatSlot midi;  // written by qel_beat_clock_byte (or the application's MIDI thread)
};

// Number of MIDI clocks the follower remembers: one bar of 4/4 at 24 clocks per quarter note.
inline constexpr int32_t kQelBeatClockRing = 96;

// The state of one MIDI clock follower. Starts zeroed; only the thread that feeds the parser
// touches it. Positions derived from MIDI clock always assume 4/4.
struct QelBeatClock {
    double lastTick = 0.0;      // host seconds of the last clock message; 0 before the first
    double interval = 0.0;      // smoothed seconds per clock; 0 when unknown
    int64_t ticks = 0;          // clocks since Start (-1 right after Start) or from a song position
    int32_t running = 0;        // 1 between Start or Continue and Stop
    int32_t locked = 0;         // 1 once the bar phase is being tracked
    double phaseBar = 0.0;      // tracked bar position at phaseSeconds
    double phaseSeconds = 0.0;  // host seconds at which phaseBar holds
    int32_t ringCount = 0;      // valid entries in ring (0 ... 96)
    int32_t ringHead = 0;       // index where the next clock time goes (0 ... 95)
    double ring[kQelBeatClockRing] = {};  // host seconds of the most recent clocks, circular
};

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------

// Host ticks (hostTime()) to seconds: hostTime * numer / denom * 1e-9 of the host timebase. The
// factor is queried on the first call and cached for the deliverable. Any thread.
inline double qel_beat_host_seconds(uint64_t hostTime);

// The empty reading: source 0, playing 0, 4/4, every float 0.
inline QelBeatTransport qel_beat_empty_reading();

// One reading of the `host` slot from what the host's musical-context and transport blocks told a
// render call: `answered` is whether the context block answered yes, `playing` what the unit made
// of the transport block. Valid when answered, the beat position is finite, 0 < tempo < 1000 and
// the bar it makes is finite; otherwise the empty reading. `seconds` (the buffer's host seconds)
// fills seconds and updated in both cases. Real-time safe.
inline QelBeatTransport qel_beat_host_reading(bool answered, bool playing, double tempo,
                                              double numerator, int64_t denominator, double beat,
                                              double downbeat, double seconds);

// Publishes `t` into `slot`: count + 1 (odd), the nine fields, count + 2 (even), visible to other
// threads in that order. Only the slot's one writer thread may call it. Real-time safe.
inline void qel_beat_write_slot(QelBeatSlot* slot, const QelBeatTransport& t);

// Copies the slot's reading: up to 8 attempts, each failing at once on an odd count or when the
// count changed during the copy. After 8 failures, the empty reading. Never waits. Any thread.
inline QelBeatTransport qel_beat_read_slot(const QelBeatSlot* slot);

// Feeds one MIDI system message to the follower `clock` and publishes the result into
// shared->midi. `status`, `data1`, `data2` are the message bytes (0 for bytes it lacks); `seconds`
// is the message's host time. Acts on song position (0xF2), clock (0xF8), start (0xFA), continue
// (0xFB) and stop (0xFC); any other status changes nothing and writes nothing. Call once per
// message, in event order, from the one thread that owns `clock` and writes shared->midi.
// Real-time safe: no allocation, no lock, constant work. Private to each compilation unit.
static inline void qel_beat_clock_byte(QelBeatClock* clock, QelBeatShared* shared, uint8_t status,
                                       uint8_t data1, uint8_t data2, double seconds);

// qel_beat_clock_byte for a MIDI 1.0 message of `length` bytes at `data` (missing data bytes
// count as 0); an empty message changes nothing.
static inline void qel_beat_clock_midi1(QelBeatClock* clock, QelBeatShared* shared,
                                        const uint8_t* data, size_t length, double seconds);

// qel_beat_clock_byte for a Universal MIDI Packet whose first word is `word`: system messages
// (message type 1) only, status in bits 16..23 and the two 7-bit data bytes below; any other
// message type changes nothing.
static inline void qel_beat_clock_ump(QelBeatClock* clock, QelBeatShared* shared, uint32_t word,
                                      double seconds);

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------

// The records are shared by every deliverable; their layout is part of the contract.
static_assert(sizeof(std::atomic<int32_t>) == 4 && alignof(std::atomic<int32_t>) == 4);
static_assert(sizeof(std::atomic<double>) == 8 && alignof(std::atomic<double>) == 8);
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<double>::is_always_lock_free,
              "slot atomics must not hide a lock");
static_assert(sizeof(QelBeatTransport) == 56 && sizeof(QelBeatTransportAtomic) == 56);
static_assert(offsetof(QelBeatTransport, tempo) == 16 && offsetof(QelBeatTransport, updated) == 48);
static_assert(offsetof(QelBeatTransportAtomic, tempo) == 16 &&
              offsetof(QelBeatTransportAtomic, updated) == 48);
static_assert(offsetof(QelBeatSlot, pad) == 4 && offsetof(QelBeatSlot, t) == 8);
static_assert(sizeof(QelBeatSlot) == 64 && sizeof(QelBeatShared) == 128 &&
              offsetof(QelBeatShared, midi) == 64);
static_assert(offsetof(QelBeatClock, ticks) == 16 && offsetof(QelBeatClock, phaseBar) == 32 &&
              offsetof(QelBeatClock, ringCount) == 48 && offsetof(QelBeatClock, ring) == 56);
static_assert(sizeof(QelBeatClock) == 56 + 8 * kQelBeatClockRing);

// Seconds per host tick; 0 until the first call computes it. Concurrent first calls compute the
// same value, so a relaxed atomic suffices.
inline constinit std::atomic<double> qel_beat__secondsPerTick{0.0};

inline double qel_beat_host_seconds(uint64_t hostTime) {
    double perTick = qel_beat__secondsPerTick.load(std::memory_order_relaxed);
    if (perTick == 0.0) {
        const ostrel::platform::Timebase tb = ostrel::platform::hostTimebase();
        if (tb.denom != 0) perTick = double(tb.numer) / double(tb.denom) * 1e-9;
        qel_beat__secondsPerTick.store(perTick, std::memory_order_relaxed);
    }
    return double(hostTime) * perTick;
}

// The slot's two fences. ThreadSanitizer does not model standalone fences and GCC warns at each
// one it instruments; nothing is lost here, as every access to a slot is atomic and so no race
// can be reported either way, and the stress test checks the ordering itself.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
inline void qel_beat__release_fence() { __atomic_thread_fence(__ATOMIC_RELEASE); }
inline void qel_beat__acquire_fence() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
#pragma GCC diagnostic pop
#else
inline void qel_beat__release_fence() { std::atomic_thread_fence(std::memory_order_release); }
inline void qel_beat__acquire_fence() { std::atomic_thread_fence(std::memory_order_acquire); }
#endif

inline QelBeatTransport qel_beat_empty_reading() {
    QelBeatTransport t;
    t.numerator = 4;
    t.denominator = 4;
    return t;
}

inline QelBeatTransport qel_beat_host_reading(bool answered, bool playing, double tempo,
                                              double numerator, int64_t denominator, double beat,
                                              double downbeat, double seconds) {
    QelBeatTransport t = qel_beat_empty_reading();
    if (answered && tempo > 0 && tempo < 1000 && std::isfinite(beat)) {
        // The meter is checked before rounding, so 0.6/4 or 64.4/4 fall back to 4/4 as well.
        const int32_t num =
            (numerator >= 1 && numerator <= 64) ? int32_t(std::lround(numerator)) : 4;
        const int32_t den = (denominator >= 1 && denominator <= 64) ? int32_t(denominator) : 4;
        const double beatsPerBar = double(num) * 4.0 / double(den);
        double bar = beat / beatsPerBar;
        // Inside the bar the host names by its downbeat, the bar count follows that downbeat, so
        // a host that changed meter mid-song still shows whole bars at its bar lines.
        if (downbeat > 0 && std::isfinite(downbeat) && beat >= downbeat - 1e-6 &&
            beat < downbeat + beatsPerBar + 1e-6)
            bar = std::round(downbeat / beatsPerBar) + (beat - downbeat) / beatsPerBar;
        // A beat no bar count holds (far beyond the range of doubles in short bars) is as
        // unusable as one that is no number: the empty reading, with the buffer's time.
        if (!std::isfinite(bar)) {
            t.seconds = seconds;
            t.updated = seconds;
            return t;
        }
        t.source = 1;
        t.playing = playing ? 1 : 0;
        t.numerator = num;
        t.denominator = den;
        t.tempo = tempo;
        t.bar = bar;
        t.barsPerSecond = playing ? tempo / 60.0 / beatsPerBar : 0.0;
    }
    t.seconds = seconds;
    t.updated = seconds;
    return t;
}

inline void qel_beat_write_slot(QelBeatSlot* slot, const QelBeatTransport& t) {
    constexpr auto relaxed = std::memory_order_relaxed;
    // The writer is the only one to store the count, so its own last store is what it reads.
    const uint32_t seq = slot->seq.load(relaxed);
    slot->seq.store(seq + 1, relaxed);
    // Orders the odd count before every field: a reader that sees any new field also sees the
    // count move (pairs with the acquire fence in qel_beat_read_slot).
    qel_beat__release_fence();
    QelBeatTransportAtomic& a = slot->t;
    a.source.store(t.source, relaxed);
    a.playing.store(t.playing, relaxed);
    a.numerator.store(t.numerator, relaxed);
    a.denominator.store(t.denominator, relaxed);
    a.tempo.store(t.tempo, relaxed);
    a.bar.store(t.bar, relaxed);
    a.barsPerSecond.store(t.barsPerSecond, relaxed);
    a.seconds.store(t.seconds, relaxed);
    a.updated.store(t.updated, relaxed);
    // Every field before the even count.
    slot->seq.store(seq + 2, std::memory_order_release);
}

inline QelBeatTransport qel_beat_read_slot(const QelBeatSlot* slot) {
    constexpr auto relaxed = std::memory_order_relaxed;
    const QelBeatTransportAtomic& a = slot->t;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Acquire: a count stored by a finished write brings that write's fields with it.
        const uint32_t before = slot->seq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        QelBeatTransport t;
        t.source = a.source.load(relaxed);
        t.playing = a.playing.load(relaxed);
        t.numerator = a.numerator.load(relaxed);
        t.denominator = a.denominator.load(relaxed);
        t.tempo = a.tempo.load(relaxed);
        t.bar = a.bar.load(relaxed);
        t.barsPerSecond = a.barsPerSecond.load(relaxed);
        t.seconds = a.seconds.load(relaxed);
        t.updated = a.updated.load(relaxed);
        // Keeps the field loads before the second look at the count: if any of them saw a later
        // write, that write's odd count is visible here.
        qel_beat__acquire_fence();
        if (slot->seq.load(relaxed) == before) return t;
    }
    return qel_beat_empty_reading();
}

// MIDI clock rules. 24 clocks per quarter note, 96 per 4/4 bar.
inline constexpr double kQelBeatClocksPerBar = 96.0;
inline constexpr double kQelBeatMaxInterval = 0.125;    // s per clock: 20 beats per minute
inline constexpr double kQelBeatMinInterval = 0.00625;  // s per clock: 400 beats per minute
inline constexpr double kQelBeatSnapBars = 0.125;       // phase error beyond which the phase snaps
inline constexpr double kQelBeatPhaseGain = 0.15;       // share of a smaller error taken per clock

static inline void qel_beat__clock_tick(QelBeatClock& c, double t) {
    constexpr int32_t ring = kQelBeatClockRing;
    if (c.lastTick > 0.0 && t - c.lastTick > kQelBeatMaxInterval) {
        // A gap: the tempo is unknown again, and the ring restarts from this clock.
        c.interval = 0.0;
        c.ring[c.ringHead] = t;
        c.ringHead = (c.ringHead + 1) % ring;
        c.ringCount = 1;
    } else {
        const int32_t n = c.ringCount;
        c.ring[c.ringHead] = t;
        c.ringHead = (c.ringHead + 1) % ring;
        if (n < ring) c.ringCount = n + 1;
        if (n >= 2) {  // an estimate needs three clocks
            const int32_t count = n < ring ? n + 1 : ring;
            const double oldest = c.ring[(c.ringHead - count + ring) % ring];
            const double estimate = (t - oldest) / double(count - 1);
            // Written so that a NaN estimate is refused too.
            if (estimate >= kQelBeatMinInterval && estimate <= kQelBeatMaxInterval) {
                if (c.interval == 0.0) {
                    c.interval = estimate;
                } else {
                    const double k = count < ring ? 0.5 : 0.1;
                    c.interval += (estimate - c.interval) * k;
                }
            }
        }
    }
    c.lastTick = t;

    // While stopped, clocks refine the tempo but never move the position.
    if (!c.running) return;
    c.ticks += 1;
    if (c.interval > 0.0) {
        const double tickBar = double(c.ticks) / kQelBeatClocksPerBar;
        if (!c.locked) {
            c.phaseBar = tickBar;
        } else {
            const double predicted =
                c.phaseBar + (t - c.phaseSeconds) / (c.interval * kQelBeatClocksPerBar);
            const double error = tickBar - predicted;
            // Written so that a phase made NaN by a bad time stamp snaps back to the count.
            c.phaseBar = std::fabs(error) <= kQelBeatSnapBars
                             ? predicted + kQelBeatPhaseGain * error
                             : tickBar;
        }
        c.phaseSeconds = t;
        c.locked = 1;
    }
}

static inline void qel_beat__clock_publish(const QelBeatClock& c, QelBeatSlot* slot, double t) {
    QelBeatTransport out = qel_beat_empty_reading();
    out.seconds = t;
    out.updated = t;
    if (c.interval > 0.0) {
        out.source = 2;
        out.tempo = 60.0 / (24.0 * c.interval);
        if (c.locked) {
            out.bar = c.phaseBar;
            out.seconds = c.phaseSeconds;
            if (c.running) {
                out.playing = 1;
                out.barsPerSecond = 1.0 / (kQelBeatClocksPerBar * c.interval);
            }
        } else {
            out.bar = double(c.ticks > 0 ? c.ticks : 0) / kQelBeatClocksPerBar;
        }
    }
    qel_beat_write_slot(slot, out);
}

static inline void qel_beat_clock_byte(QelBeatClock* clock, QelBeatShared* shared, uint8_t status,
                                       uint8_t data1, uint8_t data2, double seconds) {
    QelBeatClock& c = *clock;
    switch (status) {
        case 0xF2:  // song position, in sixteenths of 6 clocks; the next clock lands on it
            c.ticks = (int64_t(data2 & 0x7F) * 128 + int64_t(data1 & 0x7F)) * 6 - 1;
            c.locked = 0;
            break;
        case 0xF8:  // clock
            qel_beat__clock_tick(c, seconds);
            break;
        case 0xFA:  // start: the first clock after it is bar 0
            c.running = 1;
            c.locked = 0;
            c.ticks = -1;
            break;
        case 0xFB:  // continue
            c.running = 1;
            c.locked = 0;
            break;
        case 0xFC:  // stop
            c.running = 0;
            c.locked = 0;
            break;
        default:
            return;
    }
    qel_beat__clock_publish(c, &shared->midi, seconds);
}

static inline void qel_beat_clock_midi1(QelBeatClock* clock, QelBeatShared* shared,
                                        const uint8_t* data, size_t length, double seconds) {
    if (length == 0) return;
    qel_beat_clock_byte(clock, shared, data[0], length >= 2 ? data[1] : 0,
                        length >= 3 ? data[2] : 0, seconds);
}

static inline void qel_beat_clock_ump(QelBeatClock* clock, QelBeatShared* shared, uint32_t word,
                                      double seconds) {
    if ((word >> 28) != 1) return;
    qel_beat_clock_byte(clock, shared, uint8_t((word >> 16) & 0xFF), uint8_t((word >> 8) & 0x7F),
                        uint8_t(word & 0x7F), seconds);
}
