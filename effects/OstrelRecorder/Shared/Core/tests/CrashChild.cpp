// The crash test's child: records takes through the real engine into a recordings folder, at the
// pace of a real input, until the test kills it. Takes start and stop by hand at random lengths,
// so a kill can land anywhere: before a take's folder exists, while its files grow, while its
// peak files and sidecar are written, between takes.
// Usage: ostrel_recorder_crash_child <recordings folder> <progress file> <seed>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "CrashProgress.h"
#include "KRRecorder.h"
#include "RecorderTesting.h"

using namespace ostrel::recorder::test;

namespace {

void addNanoseconds(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <recordings folder> <progress file> <seed>\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[2], O_RDWR | O_CLOEXEC);
    void* page = fd >= 0 ? ::mmap(nullptr, sizeof(CrashProgress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (page == MAP_FAILED) {
        std::perror(argv[2]);
        return 2;
    }
    auto* progress = static_cast<CrashProgress*>(page);
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));

    KRRecorder* engine = KRRecorderCreate();
    KRRecorderSetParam(engine, KRParamArmed, 0);
    KRRecorderSetParam(engine, KRParamPreroll, 0);  // a take starts at the frame its start was taken
    KRRecorderSetParam(engine, KRParamFormat, float(random() % 2));
    const KRTrackSpec tracks[] = {{0, 1, "Mono"}, {1, 2, "Stereo"}};
    if (KRRecorderConfigure(engine, kCrashRate, kCrashChannels, tracks, 2, argv[1], "crash test") != 0) return 3;
    progress->configured.store(1, std::memory_order_release);

    auto frames = [&](double lo, double hi) {
        return uint64_t(std::uniform_real_distribution<double>(lo, hi)(random) * kCrashRate);
    };
    std::vector<std::vector<float>> buffers(kCrashChannels, std::vector<float>(kCrashBlock));
    const float* channels[kCrashChannels];
    for (int c = 0; c < kCrashChannels; ++c) channels[c] = buffers[size_t(c)].data();
    uint64_t pushed = 0, next = frames(0.0, 0.05), stopAt = 0;
    int32_t phase = 0;
    auto enter = [&](int32_t p) {
        phase = p;
        progress->phaseAt.store(pushed, std::memory_order_relaxed);
        progress->phase.store(p, std::memory_order_release);
    };
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    const long blockNanoseconds = long(1e9 * kCrashBlock / kCrashRate);
    for (;;) {
        for (int c = 0; c < kCrashChannels; ++c)
            for (int f = 0; f < kCrashBlock; ++f) buffers[size_t(c)][size_t(f)] = crashSample(pushed + uint64_t(f), c);
        KRRecorderPush(engine, channels, kCrashChannels, kCrashBlock);
        pushed += kCrashBlock;
        progress->taken.store(pushed - ostrel::recorder::testing::pendingFrames(engine), std::memory_order_relaxed);
        progress->pushed.store(pushed, std::memory_order_release);

        if (phase == 0 && pushed >= next) {
            progress->takesStarted.fetch_add(1, std::memory_order_relaxed);
            KRRecorderManual(engine, 1);
            enter(1);
        } else if (phase == 1 && KRRecorderState(engine) == 2) {
            enter(2);
            stopAt = pushed + frames(0.7, 1.3);
        } else if (phase == 2 && pushed >= stopAt) {
            KRRecorderManual(engine, 0);
            enter(3);
        } else if (phase == 3 && KRRecorderState(engine) != 2) {
            enter(0);
            next = pushed + frames(0.02, 0.1);
        }

        addNanoseconds(due, blockNanoseconds);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
}
