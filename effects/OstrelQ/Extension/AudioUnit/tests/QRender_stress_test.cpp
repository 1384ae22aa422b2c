// The equalizer's render thread against the main thread: parameter and view-option changes
// through the tree and tap reads while a render thread renders with events. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PollWhileRunning.h"
#include "QAudioUnit.h"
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

TEST(QRenderStress, EqualizerRendersWhileTheMainThreadEditsAndReadsTaps) {
    auto u = std::make_shared<ostrel::q::QAudioUnit>();
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources());
    const auto& render = u->renderBlock();
    auto tree = u->parameterTree();
    std::vector<float> left(2048), right(2048);
    const int edits = ostrel::testing::pollWhileRunning(
        [&] { renderCalls(render, 3000, 103); },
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
    EXPECT_EQ(u->tapWritePosition(), 3000u * 256u);
}
