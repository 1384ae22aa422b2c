#pragma once
// What the crash test's child recorder and the test share: the signal the child records, and a
// page of progress the child keeps up to date until it is killed.
#include <atomic>
#include <cstdint>

namespace ostrel::recorder::test {

// The child's input: 48 kHz, channel 0 a mono track, channels 1 and 2 a stereo track, pushed in
// blocks of kCrashBlock frames at the pace of a real input.
constexpr double kCrashRate = 48000.0;
constexpr int kCrashChannels = 3;
constexpr int kCrashBlock = 256;

// Every sample is a 24-bit code that tells its frame and channel, exact in a float and in a
// 24-bit file, so any stretch of a track file shows which frames of the input it holds.
constexpr int32_t kCrashCodeSpan = 1 << 23;
constexpr int32_t crashCode(uint64_t frame, int channel) {
    return int32_t((frame + uint64_t(channel) * 1000003u) % uint64_t(kCrashCodeSpan)) - kCrashCodeSpan / 2;
}
constexpr float crashSample(uint64_t frame, int channel) { return float(crashCode(frame, channel)) / 8388608.0f; }
// The frame (below 2^23) a code of `channel` stands for.
constexpr uint64_t crashFrameOf(int32_t code, int channel) {
    const int64_t span = kCrashCodeSpan;
    return uint64_t((((int64_t(code) + span / 2 - int64_t(channel) * 1000003) % span) + span) % span);
}

// The shared page. The child is the only writer.
struct CrashProgress {
    std::atomic<uint64_t> pushed{0};         // input frames whose push had returned
    std::atomic<uint64_t> taken{0};          // of those, the frames the writer thread had taken
    std::atomic<uint64_t> phaseAt{0};        // `pushed` when the phase began
    std::atomic<int32_t> phase{0};           // 0 between takes, 1 start posted, 2 seen recording, 3 stop posted
    std::atomic<int32_t> takesStarted{0};    // manual starts posted
    std::atomic<int32_t> configured{0};      // 1 once the engine runs
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the page is shared between processes");

}  // namespace ostrel::recorder::test
