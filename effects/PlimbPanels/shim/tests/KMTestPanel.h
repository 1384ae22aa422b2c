#pragma once
// A panel written against the kit the way a plug-in's panel is, for the kit's own tests: a
// history display with the beat grid, a meter column with its scale and readout, and a dock of
// knobs, a toggle, a menu and a button on two pages.
#include <stdint.h>

#include "KMPanel.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

KMPanel* KMTestPanelCreate(void);
// 0 for a null panel or context; otherwise whether another frame is wanted.
int32_t KMTestPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                        const KMPanelCallbacks* callbacks, const KMPanelMeter* meter, float width,
                        float height);
void KMTestPanelDestroy(KMPanel* panel);

// Where the last frame put things, view points from the panel's origin (for pixel probes).
typedef struct KMTestPanelLayout {
    float historyX, historyY, historyW, historyH;
    float meterX, meterY, meterW, meterH;
    int32_t meterCount;
} KMTestPanelLayout;
KMTestPanelLayout KMTestPanelLastLayout(const KMPanel* panel);

// Addresses of the test panel's parameters (all 0..1 but for the mode, 0..2).
enum {
    KMTestParamGain = 0,
    KMTestParamMix = 1,
    KMTestParamTruePeak = 2,
    KMTestParamMode = 3,
    KMTestParamRelease = 4,
};

#ifdef __cplusplus
}
#endif
