#pragma once
// The master panel's flat interface: one opaque panel per scene, drawn once per frame from the
// kit's plain records (KMPanel.h) and the master's own meter record below. Main thread only.
#include <stdint.h>

#include "KMPanel.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the master scene adds to KMPanelMeter each frame, from the chain's meter record. Gain
// reductions in dB (0 or below), peaks and RMS linear (mid, side), loudness in LUFS (-200: none).
typedef struct KMMasterPanelData {
    float glueGrDb, limiterGrDb;
    float bandGrDb[4];
    float inShortTermLufs;
    float correlation;  // -1..1
    int32_t audio;      // 1 while the unit processed audio within the last 0.3 s
    float inMsPeak[2], outMsPeak[2];
    float inMsRms[2], outMsRms[2];
    float width;       // side share of the output's mid/side energy, 0..1
    float monoLossDb;  // <= 0
} KMMasterPanelData;

// Makes the master's palette (graphite) current and creates the panel: design size 720 x 420, no
// header offset, the published and default hooks over the master's table (and the A/B compare
// addresses 9000..9002) and the metadata of its rows.
KMPanel* KMMasterPanelCreate(void);
// Frees the panel and everything it owns; null is ignored.
void KMMasterPanelDestroy(KMPanel* panel);
// One frame into a view of width x height points. 1 when another frame is wanted (also while a
// node or crossover drag runs); 0, drawing nothing, for a null panel or context. input,
// callbacks, meter and data may be null.
int32_t KMMasterPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                          const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                          const KMMasterPanelData* data, float width, float height);

// The A/B compare addresses the panel reads and writes through its callbacks; no table holds
// them. 9000 reads the live slot (0 A, 1 B); a change of 9001 to 1 switches the slot, of 9002 to 1
// copies the live setting into the other slot.
enum {
    KMMasterCompareSlotAddress = 9000,
    KMMasterCompareToggleAddress = 9001,
    KMMasterCompareCopyAddress = 9002,
};

#ifdef __cplusplus
}
#endif
