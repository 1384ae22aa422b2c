// The compressor's extension: its one factory entry, with the view controller that shows the
// compressor panel.
#include "AUExtension.h"
#include "CompressorAudioUnit.h"
#include "CompressorPanelScene.h"
#include "EffectViewControllerQt.h"

OSTREL_AU_EXTENSION_ENTRY {
    static ostrel::effects::EffectExtensionFactory<ostrel::effects::CompressorAudioUnit,
                                                   ostrel::effects::CompressorPanelScene>
        factory("OstrelCompressor");
    return &factory;
}
