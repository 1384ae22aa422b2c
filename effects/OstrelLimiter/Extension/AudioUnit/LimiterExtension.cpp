// The limiter's extension: its one factory entry, with the view controller that shows the
// limiter panel.
#include "AUExtension.h"
#include "EffectViewControllerQt.h"
#include "LimiterAudioUnit.h"
#include "LimiterPanelScene.h"

OSTREL_AU_EXTENSION_ENTRY {
    static ostrel::effects::EffectExtensionFactory<ostrel::effects::LimiterAudioUnit,
                                                   ostrel::effects::LimiterPanelScene>
        factory("OstrelLimiter");
    return &factory;
}
