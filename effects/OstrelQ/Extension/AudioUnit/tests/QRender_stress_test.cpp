// The equalizer's render thread against the main thread: parameter and view-option changes
// through the tree and tap reads while a render thread renders with events. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <vector>

#include "EffectUnitChecks.h"
#include "PollWhileRunning.h"
#include "QAudioUnit.h"

using namespace ostrel::au;

using ostrel::effects::testing::renderCallsWithEvents;

TEST(QRenderStress, EqualizerRendersWhileTheMainThreadEditsAndReadsTaps) {
    auto u = std::make_shared<ostrel::q::QAudioUnit>();
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources());
    const auto& render = u->renderBlock();
    auto tree = u->parameterTree();
    std::vector<float> left(2048), right(2048);
    const int edits = ostrel::testing::pollWhileRunning(
        [&] { renderCallsWithEvents(render, 3000, 103); },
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
