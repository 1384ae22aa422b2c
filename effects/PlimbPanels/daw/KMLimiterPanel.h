#pragma once
// The limiter panel's flat interface: one opaque panel per scene, drawn once per frame from the
// kit's plain records (KMPanel.h). The loudness readings and the loudness target travel in the
// meter record's loudness part. Main thread only; nothing here touches audio state.
#include <stdint.h>

#include "KMPanel.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the limiter's palette (red) the current one and creates the panel: design size 640 x 400
// with a 36-unit header, the published and default hooks over the limiter's table. Never null.
KMPanel* KMLimiterPanelCreate(void);
// Frees the panel and everything it owns; null is ignored.
void KMLimiterPanelDestroy(KMPanel* panel);
// One frame into a view of width x height points. 1 when another frame is wanted; 0, drawing
// nothing, for a null panel or context. input, callbacks and meter may be null.
int32_t KMLimiterPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                           const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                           float width, float height);

#ifdef __cplusplus
}
#endif
