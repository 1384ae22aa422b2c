// Push + writer throughput of the recorder engine to a real file system, at 96 kHz with 2, 16 and
// 64 channels (stereo tracks), the CPU it takes per channel, a real-time run of 64 channels that
// must not overrun, and dd writing to the same folder for comparison.
//
// The takes go to a temporary folder under $TMPDIR (or /tmp); set TMPDIR to measure another disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KRRecorder.h"
#include "RecorderTesting.h"
#include "TempDir.h"

namespace {

constexpr double kRate = 96000;
constexpr int kBlock = 256;

double cpuSeconds() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Rig {
    explicit Rig(int channelCount) : channels(channelCount), buffers(size_t(channelCount), std::vector<float>(kBlock)) {
        for (int c = 0; c < channels; ++c) {
            for (int f = 0; f < kBlock; ++f) buffers[size_t(c)][size_t(f)] = float(0.5 * std::sin(0.07 * f + c));
            pointers.push_back(buffers[size_t(c)].data());
        }
        engine = KRRecorderCreate();
        KRRecorderSetParam(engine, KRParamArmed, 0);
        KRRecorderSetParam(engine, KRParamPreroll, 0);
        std::vector<KRTrackSpec> tracks(size_t(channels / 2));
        for (size_t t = 0; t < tracks.size(); ++t) {
            tracks[t].firstChannel = int32_t(2 * t);
            tracks[t].channelCount = 2;
            std::snprintf(tracks[t].label, sizeof tracks[t].label, "In %zu+%zu", 2 * t + 1, 2 * t + 2);
        }
        KRRecorderConfigure(engine, kRate, channels, tracks.data(), int32_t(tracks.size()),
                            (dir / "Recordings").c_str(), "bench");
        KRRecorderManual(engine, 1);
        ostrel::recorder::testing::waitUntilIdle(engine);
    }
    ~Rig() { KRRecorderDestroy(engine); }
    void push() { KRRecorderPush(engine, pointers.data(), channels, kBlock); }

    ostrel::testing::TempDir dir{"ostrel-recorder-bench"};
    int channels;
    std::vector<std::vector<float>> buffers;
    std::vector<const float*> pointers;
    KRRecorder* engine = nullptr;
};

// As fast as the writer takes it: the producer waits (sleeping, so its CPU stays out of the
// figure) whenever the ring is nearly full.
void BM_Throughput(benchmark::State& state) {
    const int channels = int(state.range(0));
    const uint64_t frames = uint64_t(kRate * 10);  // 10 s of input per run
    double wall = 0, cpu = 0;
    int64_t overruns = 0;
    for (auto _ : state) {
        Rig rig(channels);
        const uint64_t ring = ostrel::recorder::testing::ringFrames(rig.engine);
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t done = 0; done < frames; done += kBlock) {
            while (ostrel::recorder::testing::pendingFrames(rig.engine) + kBlock > ring)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            rig.push();
        }
        KRRecorderStop(rig.engine);  // drains the rings and closes the files
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        wall += seconds;
        cpu += cpuSeconds() - cpu0;
        overruns += KRRecorderOverruns(rig.engine);
    }
    const double audioSeconds = double(frames) / kRate * double(state.iterations());
    state.counters["frames_per_s"] = double(frames) * double(state.iterations()) / wall;
    state.counters["x_realtime"] = audioSeconds / wall;
    state.counters["MB_per_s"] = double(frames) * double(state.iterations()) * 3.0 * channels / wall / 1e6;
    state.counters["cpu_pct_per_channel_at_realtime"] = 100.0 * cpu / audioSeconds / channels;
    state.counters["overruns"] = double(overruns);
}
BENCHMARK(BM_Throughput)->Arg(2)->Arg(16)->Arg(64)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// 64 channels pushed at real-time pace, as an input device would, for 10 s: no block may drop.
void BM_RealTime64(benchmark::State& state) {
    const double seconds = 10;
    for (auto _ : state) {
        Rig rig(64);
        const double cpu0 = cpuSeconds();
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(int64_t(kBlock / kRate * 1e9));
        for (int b = 0; b < int(seconds * kRate / kBlock); ++b) {
            rig.push();
            next += period;
            std::this_thread::sleep_until(next);
        }
        const double cpu = cpuSeconds() - cpu0;
        KRRecorderStop(rig.engine);
        state.counters["overruns"] = double(KRRecorderOverruns(rig.engine));
        state.counters["cpu_pct_per_channel"] = 100.0 * cpu / seconds / 64;
        state.counters["cpu_pct_total"] = 100.0 * cpu / seconds;
    }
}
BENCHMARK(BM_RealTime64)->Iterations(1)->Unit(benchmark::kSecond);

// dd into the same folder: 1 GiB through the page cache, and the same forced to the disk.
void BM_dd(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    for (auto _ : state) {
        ostrel::testing::TempDir dir{"ostrel-recorder-bench-dd"};
        const std::string command = "dd if=/dev/zero of='" + (dir / "dd.bin").string() +
                                    "' bs=1M count=1024 " + (sync ? "conv=fdatasync " : "") + "2>&1";
        const auto t0 = std::chrono::steady_clock::now();
        FILE* p = popen(command.c_str(), "r");
        char line[512];
        std::string last;
        while (p && std::fgets(line, sizeof line, p)) last = line;
        if (p) pclose(p);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = 1024.0 * 1024 * 1024 / seconds / 1e6;
        state.SetLabel(last.substr(0, last.find('\n')));
    }
}
BENCHMARK(BM_dd)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
