// The master's extension: its one factory entry, with the view controller that shows the master
// panel.
#include "AUExtension.h"
#include "EffectViewControllerQt.h"
#include "MasterAudioUnit.h"
#include "MasterPanelScene.h"

OSTREL_AU_EXTENSION_ENTRY {
    static ostrel::effects::EffectExtensionFactory<ostrel::effects::MasterAudioUnit,
                                                   ostrel::effects::MasterPanelScene>
        factory("OstrelMaster");
    return &factory;
}
