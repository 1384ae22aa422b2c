// The equalizer's panel host: the kit's frame over drawPanelQ with the equalizer's design size,
// palette, hooks and parameter metadata.
#include "KMQ.h"
#include "KMQPanel.h"
#include "PanelFrame.h"
#include "PanelTheme.h"
#include "QPanel.h"

namespace {

using namespace ostrel::app::panels;

constexpr auto qPublished = tablePublished<KMQParamInfoForAddress>;
constexpr auto qDefault = tableDefault<KMQParamInfoForAddress>;

}  // namespace

// Builds the frame object. The caller owns it and gives it back through KMQPanelDestroy.
extern "C" KMPanel* KMQPanelCreate(void) {
    // The palette is a shared pointer, not a member of the panel, so creating a panel sets it for
    // all code that reads it.
    ostreltheme::currentPalette = &ostreltheme::paletteFor(ostreltheme::Accent::greyBrown);
    auto* panel = new PanelFrame;
    panel->designWidth = 900;
    panel->designHeight = 526;
    // Matches kGraphTop, where the panel body begins.
    panel->headerOffset = 34;
    panel->publishedHook = qPublished;
    panel->defaultHook = qDefault;
    // Empty rows are skipped. Metadata is stored by parameter address, not by row index.
    for (uint32_t i = 0; i < KMQParamCountGet(); ++i)
        if (const KMParamInfo* row = KMQParamInfoAt(i))
            panel->metaMap[row->address] = ParamMeta::from(*row);
    return panel;
}

extern "C" void KMQPanelDestroy(KMPanel* panel) { delete PanelFrame::from(panel); }

extern "C" int32_t KMQPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                                const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                                float width, float height) {
    // Checked before the handle is converted and used; 0 reports that nothing was drawn.
    if (!panel || !vg) return 0;
    return PanelFrame::from(panel)->draw(vg, width, height, input, callbacks, meter, q::drawPanelQ,
                                         paletteColour(0), paletteColour(1))
               ? 1
               : 0;
}
