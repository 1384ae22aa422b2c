// A render thread writes the tap while a reader follows the written count: every bin read below
// the acquired count is whole (all its fields from the same write), under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "OscTap.h"

namespace {

// Bin n holds the constant sample value(n) in all 8 frames and lies at position 8 n.
float value(uint64_t n) { return float(n % 1000) / 1000.0f - 0.5f; }

TEST(OscTapStress, ReaderSeesOnlyWholeBinsBelowTheCount) {
    OscelotTap tap;
    OscTapState* s = tap.state();
    ASSERT_NE(s, nullptr);
    constexpr uint64_t kBins = 200000;
    std::atomic<uint64_t> readerAt{0};
    std::atomic<bool> failed{false};

    std::thread writer([&] {
        std::vector<float> block(8 * 64);
        uint64_t bin = 0;
        while (bin < kBins) {
            // The reader's own rule keeps it within 8192 bins of the count; the writer stays
            // below that distance here so the reader is never lapped while it copies.
            if (bin - readerAt.load(std::memory_order_acquire) > 4096) {
                std::this_thread::yield();
                continue;
            }
            // Blocks of 1 ... 64 bins plus a few frames, so bins straddle calls.
            const uint32_t frames = uint32_t(8 * (1 + bin % 64) + (bin % 3));
            if (block.size() < frames) block.resize(frames);
            const uint64_t firstFrame = bin * 8 + s->pendFrames;
            for (uint32_t j = 0; j < frames; ++j) block[j] = value((firstFrame + j) / 8);
            OscTapWrite(s, block.data(), block.data(), frames, 1, double(firstFrame), 1.0, 4);
            bin = OscTapWrittenBins(s);
        }
    });

    uint64_t next = 0;
    while (next < kBins && !failed) {
        const uint64_t written = OscTapWrittenBins(s);
        if (written > next + 8192) next = written - 8192;
        for (; next < written; ++next) {
            const OscTapBin b = OscTapBinAt(s, next);
            const float v = value(next);
            if (b.beat != double(next * 8) || b.minL != v || b.maxL != v || b.minR != v ||
                b.sumSqL != b.sumSqR || b.channels != 2 || b.synced != 1) {
                failed = true;
                ADD_FAILURE() << "bin " << next << " torn: beat " << b.beat << " min " << b.minL;
                break;
            }
        }
        readerAt.store(next, std::memory_order_release);
    }
    writer.join();
    EXPECT_FALSE(failed);
}

}  // namespace
