// A library reload over a folder of N takes: the first (every sidecar and peak file read) and a
// later one (every take reused, only the listing and the sidecar checks), on the library's queue
// and the main thread's share together.
#include <benchmark/benchmark.h>

#include <fstream>

#include "MainQueue.h"
#include "TakeFormat.h"
#include "TakeLibrary.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace ostrel::recorder;

namespace {

// Writes takes shaped like recorded ones. The seconds in the names run 10 to 59 and repeat from
// take 51, so the take number keeps the folder names apart. `created` grows by one second per
// take, so the newest-first list is the reverse of the order made here.
void makeTakes(const fs::path& directory, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "2025-03-07 21.04." + std::to_string(10 + i % 50) + " Take " + std::to_string(i + 1);
        const fs::path folder = directory / name;
        fs::create_directories(folder);
        TakeMeta m;
        m.name = name;
        m.created = 1741381495.0 + i;
        m.frames = 48000 * 60;
        m.format = "wav";
        m.source = "Corvalet";
        for (int k = 1; k <= 2; ++k) {
            TakeTrackMeta t;
            t.file = name + " " + std::to_string(k) + ".wav";
            t.label = "Input " + std::to_string(k);
            t.peaks = peakFileName(k);
            m.tracks.push_back(t);
            std::ofstream(folder / t.file) << "RIFF";
            std::ofstream peaks(folder / t.peaks, std::ios::binary);
            const std::string minute(12000, char(40));  // 60 s at 100 pairs per second
            peaks << minute;
        }
        saveTakeMeta(folder.string(), m);
    }
}

// The queue does the file work and hands its result to the main thread, so each round first waits
// for the queue and then drains what it posted. Draining ends the reload, and the loop goes round
// again if a collapsed request has started another.
void reloadOnce(TakeLibrary& lib, ostrel::platform::DrainableMainQueue& main) {
    lib.reload();
    while (lib.reloading()) {
        lib.waitForQueue();
        main.drain();
    }
}

// Each iteration builds a new library, so no take from an earlier list can be reused. The folder
// is made once, outside the timing; creating and destroying the library is inside it.
void BM_ReloadFirst(benchmark::State& state) {
    ostrel::testing::TempDir dir("ostrel-library-bench");
    makeTakes(dir / "Recordings", int(state.range(0)));
    ostrel::platform::DrainableMainQueue main;
    for (auto _ : state) {
        auto lib = TakeLibrary::create(dir / "Recordings", std::nullopt, "bench.library", &main);
        reloadOnce(*lib, main);
        benchmark::DoNotOptimize(lib->takes().size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReloadFirst)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ReloadAgain(benchmark::State& state) {
    ostrel::testing::TempDir dir("ostrel-library-bench");
    makeTakes(dir / "Recordings", int(state.range(0)));
    ostrel::platform::DrainableMainQueue main;
    auto lib = TakeLibrary::create(dir / "Recordings", std::nullopt, "bench.library", &main);
    // Untimed first reload: it fills the list whose takes the timed reloads reuse.
    reloadOnce(*lib, main);
    for (auto _ : state) reloadOnce(*lib, main);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReloadAgain)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

