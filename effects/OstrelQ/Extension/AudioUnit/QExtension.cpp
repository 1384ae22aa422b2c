// The equalizer's extension: its one factory entry, with the view controller that shows the
// equalizer panel.
#include "AUExtension.h"
#include "EffectViewControllerQt.h"
#include "QAudioUnit.h"
#include "QPanelScene.h"

OSTREL_AU_EXTENSION_ENTRY {
    static ostrel::effects::EffectExtensionFactory<ostrel::q::QAudioUnit, ostrel::q::QPanelScene>
        factory("OstrelQ");
    return &factory;
}
