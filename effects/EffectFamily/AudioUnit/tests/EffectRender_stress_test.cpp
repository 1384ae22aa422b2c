// The frame's render thread against the main thread: beat-record reads and view-option changes
// through the tree while a render thread renders with events. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PollWhileRunning.h"
#include "SpyKernel.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;

namespace {

// Renders `calls` blocks of 256 frames with a parameter, a view-option ramp and a MIDI event
// each, into the host's buffers and in place by turns.
void renderCalls(const AUInternalRenderBlock& render, int calls, AUParameterAddress address) {
    ostrel::testing::UnitRenderHost host(2, 256);
    std::fill(host.input[0].begin(), host.input[0].end(), 0.1f);
    std::fill(host.input[1].begin(), host.input[1].end(), -0.1f);
    for (int k = 0; k < calls; ++k) {
        const int64_t start = int64_t(k) * 256;
        host.events.param(start + 64, address, float(k % 7))
            .param(start + 128, 905, float(k % 3), 32)
            .midi(start + 200, {uint8_t(k == 0 ? 0xFA : 0xF8)});
        ASSERT_EQ(host.render(render, 256, {.sampleTime = double(start), .inPlace = k % 2 == 1}), noErr);
    }
}

}  // namespace

TEST(EffectRenderStress, BeatRecordsAreReadWhileTheRenderThreadWritesThem) {
    auto u = std::make_shared<spy::TransportUnit>(
        AudioComponentDescription{kAudioUnitType_Effect, fourCC("Spyk"), fourCC("Ostl"), 0, 0});
    u->setMusicalContextBlock([](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
        *t = 120, *n = 3, *d = 4, *b = 6, *db = 6;
        return true;
    });
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources());
    const auto& render = u->renderBlock();
    int torn = 0;
    const int reads = ostrel::testing::pollWhileRunning([&] { renderCalls(render, 3000, 10); },
                                                        [&](int read) {
        QelBeatTransport h = qel_beat_read_slot(&u->beatShared()->host);
        if (h.source == 1 && (h.numerator != 3 || h.tempo != 120.0 || h.bar != 2.0)) ++torn;
        (void)qel_beat_read_slot(&u->beatShared()->midi);
        u->parameterTree()->parameterWithAddress(903)->setValue(float(read % 2));
    });
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}
