// The correlation analyzer's extension: its one factory entry.
#include "AudioUnitSpectrumViewController.h"

OSTREL_AU_EXTENSION_ENTRY {
    static ostrel::ambrit::AudioUnitSpectrumViewController factory;
    return &factory;
}
