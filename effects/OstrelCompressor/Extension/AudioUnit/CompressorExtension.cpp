// The compressor's extension: its one factory entry.
#include "AUExtension.h"
#include "CompressorAudioUnit.h"

OSTREL_AU_EXTENSION_ENTRY { return ostrel::au::unitFactory<ostrel::effects::CompressorAudioUnit>(); }
