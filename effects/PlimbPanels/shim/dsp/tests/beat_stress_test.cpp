// One writer thread publishes tagged readings as fast as it can while reader threads copy the slot;
// every copy a reader accepts must be one whole write, never a mix of two, and a reader never sees
// the writes go backwards. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "QelBeat.h"

namespace {

// Write number k >= 1 sets every field from k, each differently, so a copy holding fields of two
// writes cannot pass for either.
QelBeatTransport tagged(int32_t k) {
    QelBeatTransport t;
    t.source = k;
    t.playing = k ^ 0x5A5A5A5A;
    t.numerator = k * 3;
    t.denominator = -k;
    t.tempo = k + 0.5;
    t.bar = k * 2.0;
    t.barsPerSecond = -double(k);
    t.seconds = k * 0.25;
    t.updated = k + 1.0e6;
    return t;
}

bool sameReading(const QelBeatTransport& a, const QelBeatTransport& b) {
    return a.source == b.source && a.playing == b.playing && a.numerator == b.numerator &&
           a.denominator == b.denominator && a.tempo == b.tempo && a.bar == b.bar &&
           a.barsPerSecond == b.barsPerSecond && a.seconds == b.seconds && a.updated == b.updated;
}

struct ReaderTally {
    uint64_t whole = 0;      // accepted copies of a tagged write
    uint64_t gaveUp = 0;     // empty readings after 8 failed attempts
    uint64_t initial = 0;    // copies of the zeroed slot, before the first write
    uint64_t torn = 0;       // accepted copies that match no write
    uint64_t backwards = 0;  // a write older than one already seen
    int32_t newest = 0;
};

TEST(BeatSlotStress, ReadersOnlyEverAcceptWholeWritesInOrder) {
#if defined(__SANITIZE_THREAD__)
    constexpr int32_t kWrites = 200'000;
#else
    constexpr int32_t kWrites = 3'000'000;
#endif
    constexpr int kReaders = 3;

    QelBeatShared shared;
    std::atomic<bool> done{false};
    std::atomic<int> readersStarted{0};
    std::atomic<uint64_t> accepted{0};  // whole copies, all readers
    std::vector<ReaderTally> tallies(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            ReaderTally& tally = tallies[r];
            const QelBeatTransport empty = qel_beat_empty_reading();
            const QelBeatTransport zero{};
            readersStarted.fetch_add(1);
            while (!done.load(std::memory_order_acquire)) {
                const QelBeatTransport t = qel_beat_read_slot(&shared.midi);
                if (t.source == 0) {
                    if (sameReading(t, empty)) {
                        ++tally.gaveUp;
                    } else if (sameReading(t, zero)) {
                        ++tally.initial;
                        if (tally.newest != 0) ++tally.backwards;
                    } else {
                        ++tally.torn;
                    }
                    continue;
                }
                if (!sameReading(t, tagged(t.source))) {
                    ++tally.torn;
                    continue;
                }
                ++tally.whole;
                accepted.fetch_add(1, std::memory_order_relaxed);
                if (t.source < tally.newest) ++tally.backwards;
                tally.newest = t.source;
            }
        });
    }
    while (readersStarted.load() < kReaders) std::this_thread::yield();

    // The writes go on past kWrites until a reader has taken one whole: on a loaded machine the
    // readers may not run at all while the first kWrites are written. Those extra writes leave
    // the readers room between them.
    int32_t written = 0;
    std::thread writer([&] {
        for (int32_t k = 1; k <= kWrites || accepted.load(std::memory_order_relaxed) == 0; ++k) {
            qel_beat_write_slot(&shared.midi, tagged(k));
            written = k;
            if (k >= kWrites) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    writer.join();
    done.store(true, std::memory_order_release);
    for (std::thread& t : readers) t.join();

    EXPECT_EQ(shared.midi.seq.load(), 2u * uint32_t(written));
    EXPECT_TRUE(sameReading(qel_beat_read_slot(&shared.midi), tagged(written)));
    uint64_t whole = 0;
    for (int r = 0; r < kReaders; ++r) {
        const ReaderTally& t = tallies[r];
        EXPECT_EQ(t.torn, 0u) << "reader " << r;
        EXPECT_EQ(t.backwards, 0u) << "reader " << r;
        whole += t.whole;
        RecordProperty("reader" + std::to_string(r), std::to_string(t.whole) + " whole, " +
                                                         std::to_string(t.gaveUp) + " gave up");
    }
    // The readers ran alongside the writer rather than only after it.
    EXPECT_GT(whole, 0u);
}

}  // namespace
