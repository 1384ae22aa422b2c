#pragma once
// Hooks for the engine's tests and benchmark; not part of the host interface.
#include <cstdint>

#include "KRRecorder.h"

namespace ostrel::recorder::testing {

// Replaces the wall clock (seconds since 1970) that dates takes. Set it before Configure.
using WallClockFn = double (*)(void* context);
void setWallClock(KRRecorder* engine, WallClockFn fn, void* context);

// Lowers the track file size limit (bytes, header included) of the takes started from now on, so
// a test can reach the 32-bit limit without writing 4 GiB. Set it before Configure.
void setFileSizeLimit(KRRecorder* engine, uint64_t bytes);

// Waits until the writer thread has taken every posted manual command and processed every frame
// pushed so far. False when that did not happen within `timeoutSeconds`.
bool waitUntilIdle(KRRecorder* engine, double timeoutSeconds = 10.0);

// Frames per channel each input ring holds.
uint64_t ringFrames(KRRecorder* engine);

// Frames pushed but not yet taken by the writer thread.
uint64_t pendingFrames(KRRecorder* engine);

}  // namespace ostrel::recorder::testing
