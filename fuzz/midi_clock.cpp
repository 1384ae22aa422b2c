// The MIDI clock parser and the host reading of the beat transport.
//
// The input is a list of steps. Each step moves the clock forward (or back) in host seconds and
// feeds one message: MIDI 1.0 bytes, a Universal MIDI Packet's first word, or a host reading from
// any numbers. Times stay within what a host clock gives (0 … 10^10 s); every other value is raw.
// After each step the published readings must be usable: finite, playing and source in range,
// tempo 0 or within the follower's limits, the meter sane.
#include <algorithm>
#include <cmath>

#include "FuzzSupport.h"
#include "QelBeat.h"

using ostrel::fuzz::FuzzInput;

namespace {

void checkReading(const QelBeatTransport& t, int expectedSource, const char* what) {
    OSTREL_FUZZ_CHECK(t.source == 0 || t.source == expectedSource, "reading-range", "%s: source %d",
                      what, t.source);
    OSTREL_FUZZ_CHECK(t.playing == 0 || t.playing == 1, "reading-range", "%s: playing %d", what,
                      t.playing);
    if (t.source == 0 && t.numerator == 0) return;  // a slot nothing has been written to yet
    OSTREL_FUZZ_CHECK(
        t.numerator >= 1 && t.numerator <= 64 && t.denominator >= 1 && t.denominator <= 64,
        "reading-range", "%s: meter %d/%d", what, t.numerator, t.denominator);
    OSTREL_FUZZ_CHECK(std::isfinite(t.tempo) && std::isfinite(t.bar) &&
                          std::isfinite(t.barsPerSecond) && std::isfinite(t.seconds) &&
                          std::isfinite(t.updated),
                      "reading-not-finite", "%s: tempo %g bar %g bars/s %g seconds %g updated %g",
                      what, t.tempo, t.bar, t.barsPerSecond, t.seconds, t.updated);
    OSTREL_FUZZ_CHECK(t.barsPerSecond >= 0 && (t.playing || t.barsPerSecond == 0), "reading-range",
                      "%s: %g bars per second while playing is %d", what, t.barsPerSecond,
                      t.playing);
    if (t.source == 2)
        OSTREL_FUZZ_CHECK(t.tempo >= 60.0 / (24.0 * kQelBeatMaxInterval) - 1e-9 &&
                              t.tempo <= 60.0 / (24.0 * kQelBeatMinInterval) + 1e-9,
                          "reading-range", "%s: MIDI clock tempo %g outside the follower's range",
                          what, t.tempo);
    if (t.source == 1)
        OSTREL_FUZZ_CHECK(t.tempo > 0 && t.tempo < 1000, "reading-range", "%s: host tempo %g", what,
                          t.tempo);
}

void writeSeeds(const ostrel::fuzz::fs::path& folder) {
    // Start, then a bar of clocks at 120 BPM (20.8 ms apart), a stop and a song position.
    ostrel::fuzz::InputWriter w;
    w.rawDouble(1000.0);
    w.byte(0).rawDouble(0.001).byte(1).byte(0xFA);
    for (int i = 0; i < 96; ++i) w.byte(0).rawDouble(0.0208333).byte(1).byte(0xF8);
    w.byte(0).rawDouble(0.001).byte(1).byte(0xFC);
    w.byte(0).rawDouble(0.001).byte(3).byte(0xF2).byte(0x10).byte(0x01);
    w.byte(0).rawDouble(0.001).byte(1).byte(0xFB);
    for (int i = 0; i < 30; ++i) w.byte(0).rawDouble(0.0208333).byte(1).byte(0xF8);
    ostrel::fuzz::writeSeed(folder, "midi1", w.out);

    // The same as UMP system words (type 1), with a channel voice word between.
    ostrel::fuzz::InputWriter u;
    u.rawDouble(5.0);
    u.byte(1).rawDouble(0.001).u32(0x10FA0000);
    for (int i = 0; i < 48; ++i) u.byte(1).rawDouble(0.0125).u32(0x10F80000);
    u.byte(1).rawDouble(0.001).u32(0x20903C64);
    u.byte(1).rawDouble(0.001).u32(0x10F21001);
    ostrel::fuzz::writeSeed(folder, "ump", u.out);

    // Host readings: 120 BPM in 3/4 at beat 6; 7/8 with a downbeat; an absurd beat.
    ostrel::fuzz::InputWriter h;
    h.rawDouble(100.0);
    h.byte(2).rawDouble(0.01).byte(3).rawDouble(120).rawDouble(3).u64(4).rawDouble(6).rawDouble(6);
    h.byte(2).rawDouble(0.01).byte(3).rawDouble(90).rawDouble(7).u64(8).rawDouble(10.5).rawDouble(
        10.5);
    h.byte(2)
        .rawDouble(0.01)
        .byte(1)
        .rawDouble(200)
        .rawDouble(1)
        .u64(64)
        .rawDouble(1e300)
        .rawDouble(0);
    ostrel::fuzz::writeSeed(folder, "host", h.out);
}

void run(FuzzInput& in) {
    QelBeatClock clock{};
    QelBeatShared shared;
    double seconds = in.rawDouble();
    if (!(seconds >= 0 && seconds <= 1e10)) seconds = 1000.0;
    while (!in.empty()) {
        const uint8_t kind = in.byte() % 3;
        const double step = in.rawDouble();
        if (std::isfinite(step)) seconds = std::clamp(seconds + step, 0.0, 1e10);
        if (kind == 0) {
            uint8_t bytes[3] = {};
            const size_t length = in.below(4);
            for (size_t i = 0; i < length; ++i) bytes[i] = in.byte();
            qel_beat_clock_midi1(&clock, &shared, bytes, length, seconds);
            checkReading(qel_beat_read_slot(&shared.midi), 2, "MIDI 1.0 clock");
        } else if (kind == 1) {
            qel_beat_clock_ump(&clock, &shared, in.u32(), seconds);
            checkReading(qel_beat_read_slot(&shared.midi), 2, "UMP clock");
        } else {
            const uint8_t flags = in.byte();
            const double tempo = in.rawDouble(), numerator = in.rawDouble();
            const int64_t denominator = int64_t(in.u64());
            const double beat = in.rawDouble(), downbeat = in.rawDouble();
            const QelBeatTransport t = qel_beat_host_reading(flags & 1, flags & 2, tempo, numerator,
                                                             denominator, beat, downbeat, seconds);
            checkReading(t, 1, "host reading");
            qel_beat_write_slot(&shared.host, t);
        }
    }
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
