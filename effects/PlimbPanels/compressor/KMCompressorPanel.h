#pragma once
// The compressor panel's flat interface: one opaque panel per scene, drawn once per frame from the
// kit's plain records (KMPanel.h tells the common rules: main thread, records read during the
// call only). Nothing here touches audio state.
#include <stdint.h>

#include "KMPanel.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the kit's default palette (ostrel) the current one and creates the panel: design size
// 760 x 476 with a 36-unit header, the published and default hooks over the compressor's table.
KMPanel* KMCompressorPanelCreate(void);
// Frees the panel and everything it owns; null is ignored.
void KMCompressorPanelDestroy(KMPanel* panel);
// One frame into a view of width x height points. 1 when another frame is wanted; 0, drawing
// nothing, for a null panel or context. input, callbacks and meter may be null.
int32_t KMCompressorPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                              const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                              float width, float height);
// The design size, for hosts: 760 and 476.
float KMCompressorPanelDesignWidth(void);
float KMCompressorPanelDesignHeight(void);

#ifdef __cplusplus
}
#endif
