// The limiter's panel host: the kit's frame over drawPanelLimiter with the limiter's design size,
// palette, header offset, body-size hook and hooks over its table.
#include "KMLimiter.h"
#include "KMLimiterPanel.h"
#include "LimiterPanel.h"
#include "PanelFrame.h"
#include "PanelTheme.h"

namespace {

using namespace ostrel::app::panels;

// Both constants are instantiated over the limiter's own parameter lookup, so the shared frame can
// ask about limiter addresses without knowing the table.
constexpr auto limiterPublished = tablePublished<KMLimiterParamInfoForAddress>;
constexpr auto limiterDefault = tableDefault<KMLimiterParamInfoForAddress>;

}  // namespace

// The caller owns the result and gives it back through KMLimiterPanelDestroy, which turns the
// handle into a PanelFrame before deleting it.
extern "C" KMPanel* KMLimiterPanelCreate(void) {
    // currentPalette is one pointer for the process, so creating this panel also changes the
    // colours of other code that reads it afterwards.
    ostreltheme::currentPalette = &ostreltheme::paletteFor(ostreltheme::Accent::red);
    auto* panel = new PanelFrame;
    panel->designWidth = 640;
    panel->designHeight = 400;
    panel->headerOffset = lim::kHeaderOffset;
    panel->setBodySize = lim::setBodySize;
    panel->publishedHook = limiterPublished;
    panel->defaultHook = limiterDefault;
    return panel;
}

extern "C" void KMLimiterPanelDestroy(KMPanel* panel) { delete PanelFrame::from(panel); }

extern "C" int32_t KMLimiterPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                                      const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                                      float width, float height) {
    // Both pointers are tested before from() and draw() use them, so 0 means either a null
    // argument or a draw that returned false.
    if (!panel || !vg) return 0;
    return PanelFrame::from(panel)->draw(vg, width, height, input, callbacks, meter,
                                         drawPanelLimiter, paletteColour(0), paletteColour(1))
               ? 1
               : 0;
}
