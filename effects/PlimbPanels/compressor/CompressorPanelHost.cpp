// The compressor's panel host: the kit's frame over drawPanelCompressor with the compressor's
// design size, palette and hooks.
#include "CompressorPanel.h"
#include "KMCompressor.h"
#include "KMCompressorPanel.h"
#include "PanelFrame.h"
#include "PanelTheme.h"

namespace {

using namespace ostrel::app::panels;

// The kit's table hooks, bound at compile time to the compressor's row lookup, so they need
// nothing from the panel object.
constexpr auto compressorPublished = tablePublished<KMCompressorParamInfoForAddress>;
constexpr auto compressorDefault = tableDefault<KMCompressorParamInfoForAddress>;

constexpr float kDesignWidth = 760, kDesignHeight = 476;

}  // namespace

extern "C" KMPanel* KMCompressorPanelCreate(void) {
    // A process-wide setting, not one of this panel: creating a panel changes the palette for
    // whatever else reads it.
    ostreltheme::currentPalette = &ostreltheme::paletteFor(ostreltheme::Accent::ostrel);
    auto* panel = new PanelFrame;
    panel->designWidth = kDesignWidth;
    panel->designHeight = kDesignHeight;
    // The same 36 units that drawPanelCompressor shifts its body by; change both together.
    panel->headerOffset = 36;
    // Fills the layout globals the body computes from, so it has to run before the body is drawn.
    panel->setBodySize = comp::setBodySize;
    panel->publishedHook = compressorPublished;
    panel->defaultHook = compressorDefault;
    return panel;
}

extern "C" void KMCompressorPanelDestroy(KMPanel* panel) { delete PanelFrame::from(panel); }

extern "C" int32_t KMCompressorPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                                         const KMPanelCallbacks* callbacks,
                                         const KMPanelMeter* meter, float width, float height) {
    if (!panel || !vg) return 0;
    // The two colours are the ends of the body's own background gradient, looked up on each call
    // so that they follow the current palette.
    return PanelFrame::from(panel)->draw(vg, width, height, input, callbacks, meter,
                                         comp::drawPanelCompressor, paletteColour(0),
                                         paletteColour(1))
               ? 1
               : 0;
}

extern "C" float KMCompressorPanelDesignWidth(void) { return kDesignWidth; }
extern "C" float KMCompressorPanelDesignHeight(void) { return kDesignHeight; }
