// The limiter's extension: its one factory entry.
#include "AUExtension.h"
#include "LimiterAudioUnit.h"

OSTREL_AU_EXTENSION_ENTRY { return ostrel::au::unitFactory<ostrel::effects::LimiterAudioUnit>(); }
