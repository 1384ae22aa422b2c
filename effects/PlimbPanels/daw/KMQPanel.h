#pragma once
// The equalizer panel's flat interface: one opaque panel per scene, drawn once per frame from the
// kit's plain records (KMPanel.h). Main thread only; nothing here touches audio state.
#include <stdint.h>

#include "KMPanel.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the equalizer's palette (greyBrown) the current one and creates the panel: design size
// 900 x 526 with a 34-unit header, the published and default hooks over the equalizer's table and
// the metadata of its 64 rows.
KMPanel* KMQPanelCreate(void);
// Frees the panel and everything it owns; null is ignored.
void KMQPanelDestroy(KMPanel* panel);
// One frame into a view of width x height points. 1 when another frame is wanted; 0, drawing
// nothing, for a null panel or context. input, callbacks and meter may be null.
int32_t KMQPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                     const KMPanelCallbacks* callbacks, const KMPanelMeter* meter, float width,
                     float height);

#ifdef __cplusplus
}
#endif
