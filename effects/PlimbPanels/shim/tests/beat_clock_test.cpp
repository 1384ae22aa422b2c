// The MIDI clock parser.
#include <gtest/gtest.h>

#include "QelBeat.h"
