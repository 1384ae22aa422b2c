// Cost of the beat clock on the render thread (a clock message, parsed and published) and of the
// user interface's slot read, uncontended and against a writer on another thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "QelBeat.h"

namespace {

void BM_ClockMessage(benchmark::State& state) {
    QelBeatClock clock;
    QelBeatShared shared;
    double t = 1.0;
    qel_beat_clock_byte(&clock, &shared, 0xFA, 0, 0, t);
    for (auto _ : state) {
        t += 1.0 / 48.0;
        qel_beat_clock_byte(&clock, &shared, 0xF8, 0, 0, t);
    }
    benchmark::DoNotOptimize(shared.midi.seq.load());
}
BENCHMARK(BM_ClockMessage);

void BM_ReadSlot(benchmark::State& state) {
    QelBeatShared shared;
    QelBeatTransport t = qel_beat_empty_reading();
    t.source = 1;
    qel_beat_write_slot(&shared.host, t);
    for (auto _ : state) benchmark::DoNotOptimize(qel_beat_read_slot(&shared.host));
}
BENCHMARK(BM_ReadSlot);

// The worst case: the writer publishes back to back, thousands of times faster than any render
// block, so many reads meet a write in progress; `gave_up` is the share that returned the empty
// reading after 8 attempts.
void BM_ReadSlotWhileWriting(benchmark::State& state) {
    QelBeatShared shared;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        QelBeatTransport t = qel_beat_empty_reading();
        t.source = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            t.bar += 1.0;
            qel_beat_write_slot(&shared.host, t);
        }
    });
    int64_t gaveUp = 0;
    for (auto _ : state) {
        const QelBeatTransport r = qel_beat_read_slot(&shared.host);
        gaveUp += r.source == 0;
        benchmark::DoNotOptimize(r);
    }
    stop = true;
    writer.join();
    state.counters["gave_up"] =
        benchmark::Counter(double(gaveUp), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadSlotWhileWriting)->UseRealTime();

}  // namespace
