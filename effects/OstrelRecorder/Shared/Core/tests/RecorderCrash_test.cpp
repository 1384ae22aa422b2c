// A real recorder killed with SIGKILL at random moments, then recovery of what it left: every take
// whose audio on disk reaches the half second recovery keeps is kept, each track an exact run of
// the input from the take's first frame, and the take running at the kill loses at most 100 ms of
// what had been pushed. Every sidecar, written by the engine or by recovery, reads back.
//
// What was pushed but still waited in the input ring when the process died is lost in any design
// (at a real input's pace a few milliseconds: the writer takes the ring every 4 ms); it is counted
// apart, so that a machine too busy to run the writer thread on time does not fail the test. The
// 100 ms are what the writer had taken and not yet handed to the kernel.
//
// OSTREL_CRASH_KILLS sets the number of kills (default 4, about five seconds); OSTREL_CRASH_SEED repeats
// a run (the seed is printed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CrashProgress.h"
#include "KRRecorder.h"
#include "TakeFormat.h"
#include "TakeMeta.h"
#include "TempDir.h"

extern char** environ;

namespace ostrel::recorder::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxLoss = uint64_t(0.1 * kCrashRate);  // 100 ms
constexpr uint64_t kMinimumKept = uint64_t(0.5 * kCrashRate);

uint64_t environmentNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// One run of the child, killed after `lifetime`.
struct ChildRun {
    uint64_t pushed = 0, taken = 0, phaseAt = 0;
    int32_t phase = 0, takesStarted = 0;
    bool configured = false;
};

ChildRun runChild(const fs::path& recordings, const fs::path& progressFile, uint64_t seed, std::chrono::microseconds lifetime) {
    const int fd = ::open(progressFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, 4096), 0);
    void* page = ::mmap(nullptr, sizeof(CrashProgress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_NE(page, MAP_FAILED);
    ::close(fd);
    auto* progress = new (page) CrashProgress();

    const std::string seedText = std::to_string(seed);
    char* argv[] = {const_cast<char*>(OSTREL_CRASH_CHILD), const_cast<char*>(recordings.c_str()),
                    const_cast<char*>(progressFile.c_str()), const_cast<char*>(seedText.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, OSTREL_CRASH_CHILD, nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(lifetime);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;

    ChildRun run;
    run.pushed = progress->pushed.load();
    run.taken = progress->taken.load();
    run.phaseAt = progress->phaseAt.load();
    run.phase = progress->phase.load();
    run.takesStarted = progress->takesStarted.load();
    run.configured = progress->configured.load() == 1;
    ::munmap(page, sizeof(CrashProgress));
    return run;
}

// Audio frames a track file holds on disk past its header, whatever its header says.
uint64_t framesOnDisk(const fs::path& file, int channels) {
    const uint64_t header = file.extension() == ".aif" ? 54 : 44;
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    return ec || size < header ? 0 : (size - header) / (3 * uint64_t(channels));
}

int channelsOf(const std::string& file) { return file.find(" - Stereo.") != std::string::npos ? 2 : 1; }

// A take's audio as the test checks it: each track an exact run of the input.
struct TakeAudio {
    uint64_t start = 0;         // input frame of the first frame
    uint64_t end = 0;           // one past the last frame of the longest track
    uint64_t shortestEnd = ~0ull;  // and of the shortest
};

// Checks that every track of `meta` is a run of the input from one shared first frame; fills
// `audio`. `exactFrames`: every track holds exactly meta.frames (a take the engine finished).
void checkTracks(const fs::path& folder, const TakeMeta& meta, bool exactFrames, TakeAudio& audio) {
    ASSERT_EQ(meta.tracks.size(), 2u);
    bool first = true;
    for (const TakeTrackMeta& t : meta.tracks) {
        SCOPED_TRACE(t.file);
        SF_INFO info{};
        SNDFILE* sf = sf_open((folder / t.file).c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        const int inputChannel = info.channels == 2 ? 1 : 0;
        ASSERT_EQ(info.channels, channelsOf(t.file));
        ASSERT_EQ(info.samplerate, int(kCrashRate));
        std::vector<int> samples(size_t(info.frames) * size_t(info.channels));
        ASSERT_EQ(sf_readf_int(sf, samples.data(), info.frames), info.frames);
        sf_close(sf);
        ASSERT_GT(info.frames, 0);
        if (exactFrames) {
            EXPECT_EQ(info.frames, meta.frames);
        }
        EXPECT_LE(info.frames, meta.frames);
        const uint64_t start = crashFrameOf(samples[0] >> 8, inputChannel);
        if (first) audio.start = start;
        EXPECT_EQ(start, audio.start) << "the tracks of one take start at one frame";
        for (sf_count_t f = 0; f < info.frames; ++f)
            for (int c = 0; c < info.channels; ++c)
                ASSERT_EQ(samples[size_t(f) * size_t(info.channels) + size_t(c)] >> 8,
                          crashCode(start + uint64_t(f), inputChannel + c))
                    << "frame " << f << " channel " << c << " is not the input's next frame";
        audio.end = std::max(audio.end, start + uint64_t(info.frames));
        audio.shortestEnd = std::min(audio.shortestEnd, start + uint64_t(info.frames));
        first = false;
    }
}

TEST(RecorderCrash, EveryTakeOnDiskSurvivesAKill) {
    const uint64_t kills = environmentNumber("OSTREL_CRASH_KILLS", 4);
    const uint64_t seed = environmentNumber("OSTREL_CRASH_SEED", uint64_t(std::random_device{}()));
    std::printf("OSTREL_CRASH_SEED=%llu OSTREL_CRASH_KILLS=%llu\n", (unsigned long long)seed, (unsigned long long)kills);
    std::mt19937_64 random(seed);
    int recovered = 0, deleted = 0, finished = 0;
    uint64_t largestLoss = 0;
    for (uint64_t k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k) + " of the run with OSTREL_CRASH_SEED=" + std::to_string(seed));
        ostrel::testing::TempDir dir;
        const fs::path recordings = dir / "Recordings";
        const auto lifetime = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(300000, 1600000)(random));
        const ChildRun run = runChild(recordings, dir / "progress", random(), lifetime);
        if (!run.configured) continue;  // killed before it ran: nothing to look at
        std::printf("kill %llu after %lld ms: pushed %llu, taken %llu, phase %d since %llu, takes %d\n",
                    (unsigned long long)k, (long long)(lifetime.count() / 1000), (unsigned long long)run.pushed,
                    (unsigned long long)run.taken, run.phase, (unsigned long long)run.phaseAt, run.takesStarted);

        std::vector<std::pair<int32_t, fs::path>> folders;
        for (const auto& entry : fs::directory_iterator(recordings))
            folders.emplace_back(takeNumberInName(entry.path().filename().string()), entry.path());
        std::sort(folders.begin(), folders.end());
        ASSERT_LE(int32_t(folders.size()), run.takesStarted);
        for (const auto& [number, folder] : folders) {
            SCOPED_TRACE(folder.filename().string());
            ASSERT_GE(number, 1);
            const bool newest = number == run.takesStarted;
            const bool running = newest && (run.phase == 1 || run.phase == 2);
            bool engineFinished = fs::exists(folder / ".take.json");
            uint64_t onDisk = 0;
            if (!engineFinished) {
                for (const auto& entry : fs::directory_iterator(folder)) {
                    const std::string name = entry.path().filename().string();
                    if (name[0] != '.') onDisk = std::max(onDisk, framesOnDisk(entry.path(), channelsOf(name)));
                }
                const int32_t result = KRRecoverTake(folder.c_str(), "crash test (recovered)");
                EXPECT_TRUE(result == 1 || result == 0) << "recovery left the folder: " << result;
                if (onDisk >= kMinimumKept) {
                    EXPECT_EQ(result, 1) << onDisk << " frames on disk";
                }
                if (result == 0) {
                    EXPECT_FALSE(fs::exists(folder));
                    ++deleted;
                    if (running) {
                        // Too short to keep, even with what the kill may have cost.
                        EXPECT_LT(run.taken - std::min(run.taken, run.phaseAt), kMinimumKept + kMaxLoss + kCrashBlock);
                    }
                    continue;
                }
                ++recovered;
            } else {
                ++finished;
            }
            auto meta = readTakeMeta(folder.string());
            ASSERT_TRUE(meta) << "the sidecar does not read back";
            TakeAudio audio;
            checkTracks(folder, *meta, engineFinished, audio);
            // Nothing beyond what was pushed (a push may have returned just before its count).
            EXPECT_LE(audio.end, run.pushed + kCrashBlock);
            if (running) {
                largestLoss = std::max(largestLoss, run.pushed - std::min(run.pushed, audio.shortestEnd));
                EXPECT_LE(run.taken - std::min(run.taken, audio.shortestEnd), kMaxLoss)
                    << "a track of the take running at the kill lost more than 100 ms: the writer had taken "
                    << run.taken << " frames, the disk holds up to " << audio.shortestEnd;
            }
        }
    }
    std::printf("takes: %d finished by the engine, %d recovered, %d too short and deleted; largest loss of what was "
                "pushed %.1f ms\n",
                finished, recovered, deleted, 1000.0 * double(largestLoss) / kCrashRate);
}

}  // namespace
}  // namespace ostrel::recorder::test
