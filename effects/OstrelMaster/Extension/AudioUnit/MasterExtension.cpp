// The master's extension: its one factory entry.
#include "AUExtension.h"
#include "MasterAudioUnit.h"

OSTREL_AU_EXTENSION_ENTRY { return ostrel::au::unitFactory<ostrel::effects::MasterAudioUnit>(); }
