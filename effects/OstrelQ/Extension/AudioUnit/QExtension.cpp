// The equalizer's extension: its one factory entry.
#include "AUExtension.h"
#include "QAudioUnit.h"

OSTREL_AU_EXTENSION_ENTRY { return ostrel::au::unitFactory<ostrel::q::QAudioUnit>(); }
