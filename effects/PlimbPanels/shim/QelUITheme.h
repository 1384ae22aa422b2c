#pragma once
// The widget theme the kit's header widgets draw with (QelUIWidgets.h), built for each frame from
// the current palette by kit::theme (PanelTheme.h). A plain C record.
//
// The kit comes in two looks, one build option apart (OSTREL_KIT_GLASS, set by the glass library
// target for the recorder's builds): with the glass look the record ends with two more fields
// and the dock's surface is a glass pane. A binary holds one look only.
#include <stdint.h>

#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelUITheme {
    // [0] background top, [1] background bottom, [2] dock and card surface, [3] accent (knob
    // arcs), [4] ink (white: outlines, text, fills of light widgets), [5] ink on filled buttons,
    // [6] and [7] knob body when alpha > 0, [8] value text.
    NVGcolor colors[9];
    int32_t fontRegular;  // nanovg font id of "sans", -1 when missing
    int32_t fontLabel;    // font of labels (the regular face here); widgets use it when >= 0
    int32_t fontBold;     // "sans-bold", or fontRegular when that face is missing
    int32_t style;        // style word: 1
#if OSTREL_KIT_GLASS
    float cornerRadius;  // dock surface corner radius; 0 or less: the dock's own 14
    float sheenAlpha;    // white alpha at the top of a glass pane's sheen
#endif
} QelUITheme;

// State of a header widget.
typedef enum QelUIState {
    QelUIStateNormal = 0,
    QelUIStateHover = 1,
    QelUIStatePressed = 2,
    QelUIStateDisabled = 3,
} QelUIState;

#ifdef __cplusplus
}
#endif
