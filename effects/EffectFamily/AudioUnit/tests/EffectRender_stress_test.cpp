// The frame's render thread against the main thread: beat-record reads and view-option changes
// through the tree while a render thread renders with events. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <vector>

#include "EffectUnitChecks.h"
#include "PollWhileRunning.h"
#include "SpyKernel.h"

using namespace ostrel::au;

using ostrel::effects::testing::renderCallsWithEvents;

// The frame renders with events on one thread while the polling callback on the other reads the
// host and MIDI beat slots and flips view option 903 through the tree. The context block gives
// fixed answers, so a host record with mixed fields can be recognised.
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
    const int reads = ostrel::testing::pollWhileRunning([&] { renderCallsWithEvents(render, 3000, 10); },
                                                        [&](int read) {
        QelBeatTransport h = qel_beat_read_slot(&u->beatShared()->host);
        // Beat 6 on a downbeat at 6 in 3/4 is bar 6 / 3 = 2. Records with source 0, from before
        // the first write, are passed over.
        if (h.source == 1 && (h.numerator != 3 || h.tempo != 120.0 || h.bar != 2.0)) ++torn;
        (void)qel_beat_read_slot(&u->beatShared()->midi);
        u->parameterTree()->parameterWithAddress(903)->setValue(float(read % 2));
    });
    EXPECT_EQ(torn, 0);
    // Without one read during the rendering, the zero count above would prove nothing.
    EXPECT_GT(reads, 0);
}
