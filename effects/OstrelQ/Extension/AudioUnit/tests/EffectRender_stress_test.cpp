// The render thread against the main thread: parameter and view-option changes through the tree,
// tap and beat-record reads, while a render thread renders with events. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PollWhileRunning.h"
#include "QAudioUnit.h"
#include "SpyKernel.h"

using namespace ostrel::au;

namespace {

// The pull block captures this, so a copied or moved Renderer would carry a block that still reads
// the first one's input. Keep it in place while a render runs.
struct Renderer {
    std::vector<float> in[2] = {std::vector<float>(256, 0.1f), std::vector<float>(256, -0.1f)};
    std::vector<float> out[2] = {std::vector<float>(256), std::vector<float>(256)};
    AURenderPullInputBlock pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                         AUAudioFrameCount n, int64_t, AudioBufferList* l) -> OSStatus {
        for (uint32_t c = 0; c < l->numberBuffers && c < 2; ++c)
            std::copy(in[c].begin(), in[c].begin() + n, static_cast<float*>(l->buffers[c].data));
        return noErr;
    };
    // Renders `calls` blocks of 256 frames with a parameter, a view-option and a MIDI event each.
    void run(const AUInternalRenderBlock& render, int calls, AUParameterAddress address) {
        // The events form one chain through their next pointers and stay in time order. Their
        // times are absolute, so they are rebuilt for every block: for k = 1 the block starts at
        // 256 and the events fall at 320, 384 and 456.
        AURenderEvent ev[3] = {};
        for (int k = 0; k < calls; ++k) {
            const int64_t start = int64_t(k) * 256;
            ev[0].parameter = {&ev[1], start + 64, AURenderEventParameter, 0, address, float(k % 7)};
            ev[1].parameter = {&ev[2], start + 128, AURenderEventParameterRamp, 32, 905, float(k % 3)};
            // In MIDI, 0xFA is Start and 0xF8 is Timing Clock, so the first block starts the clock
            // and later ones tick it.
            ev[2].MIDI = {nullptr, start + 200, AURenderEventMIDI, 1, 0, {uint8_t(k == 0 ? 0xFA : 0xF8), 0, 0}};
            AudioBufferList o;
            o.numberBuffers = 2;
            // Odd blocks pass null data pointers, so the unit has to bring its own output memory;
            // even blocks hand it these buffers.
            o.buffers[0] = {1, 256 * 4, k % 2 ? nullptr : out[0].data()};
            o.buffers[1] = {1, 256 * 4, k % 2 ? nullptr : out[1].data()};
            AudioTimeStamp ts;
            ts.sampleTime = double(start);
            AudioUnitRenderActionFlags f = 0;
            ASSERT_EQ(render(&f, &ts, 256, 0, &o, ev, pull), noErr);
        }
    }
};

}  // namespace

TEST(EffectRenderStress, EqualizerRendersWhileTheMainThreadEditsAndReadsTaps) {
    auto u = std::make_shared<ostrel::q::QAudioUnit>();
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources());
    const auto& render = u->renderBlock();
    Renderer r;
    auto tree = u->parameterTree();
    std::vector<float> left(2048), right(2048);
    const int edits = ostrel::testing::pollWhileRunning(
        [&] { r.run(render, 3000, 103); },
        [&](int edit) {
            tree->parameterWithAddress(KMQBandAddress(0, KMQBandFreq))
                ->setValue(200.0f + float(edit % 50) * 10);
            tree->parameterWithAddress(907)->setValue(float(edit % 4));
            (void)u->viewOption(5);
            (void)u->splitView();
            (void)u->copyTap(true, left.data(), right.data(), left.size());
            (void)u->tapWritePosition();
        });
    EXPECT_GT(edits, 0);
    // 3000 blocks of 256 frames make 768000, so a block missing from the tap shows here.
    EXPECT_EQ(u->tapWritePosition(), 3000u * 256u);
}

TEST(EffectRenderStress, BeatRecordsAreReadWhileTheRenderThreadWritesThem) {
    auto u = std::make_shared<spy::TransportUnit>(
        AudioComponentDescription{kAudioUnitType_Effect, fourCC("Spyk"), fourCC("Ostl"), 0, 0});
    // Beat 6 with the downbeat at 6 in three-beat bars means two full bars have passed, which is
    // the bar value 2.0 checked below.
    u->setMusicalContextBlock([](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
        *t = 120, *n = 3, *d = 4, *b = 6, *db = 6;
        return true;
    });
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources());
    const auto& render = u->renderBlock();
    Renderer r;
    int torn = 0;
    const int reads = ostrel::testing::pollWhileRunning([&] { r.run(render, 3000, 10); },
                                                        [&](int read) {
        QelBeatTransport h = qel_beat_read_slot(&u->beatShared()->host);
        // Only records with source 1 are compared. The host block returns constants, so a single
        // differing field means that the read mixed two states of the record.
        if (h.source == 1 && (h.numerator != 3 || h.tempo != 120.0 || h.bar != 2.0)) ++torn;
        (void)qel_beat_read_slot(&u->beatShared()->midi);
        u->parameterTree()->parameterWithAddress(903)->setValue(float(read % 2));
    });
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}
