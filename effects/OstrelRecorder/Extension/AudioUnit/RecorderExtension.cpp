// The recorder plug-in's extension: its one factory entry.
#include "AUExtension.h"
#include "RecorderAudioUnit.h"

OSTREL_AU_EXTENSION_ENTRY { return ostrel::au::unitFactory<ostrel::recorder::RecorderAudioUnit>(); }
