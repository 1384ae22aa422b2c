// The shaper's extension: its one factory entry, offering the music-effect variant (MIDI notes
// and the MIDI presets) and the plain effect.
#include "AUExtension.h"
#include "ShaperAudioUnit.h"

OSTREL_AU_EXTENSION_ENTRY {
    using ostrel::shaper::ShaperAudioUnit;
    return ostrel::au::unitFactory<ShaperAudioUnit>(
        {ShaperAudioUnit::kMusicEffectComponent, ShaperAudioUnit::kEffectComponent});
}
