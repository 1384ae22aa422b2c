#pragma once
// Test support for end-to-end tests through the ostrel-host program: run it, write the loud test
// signal the dynamics tests feed it, and read back what it rendered.
#include <sndfile.h>

#include <string>
#include <vector>

namespace ostrel::testing {

// Runs the program named by the OSTREL_HOST environment variable with `args` (a shell command
// line; output discarded) and returns the status std::system gives. A missing OSTREL_HOST fails
// the calling test and returns -1.
int runOstrelHost(const std::string& args);

// Writes `frames` frames of stereo noise over a 200 Hz tone, peaking near full scale, as a 32-bit
// float WAV file at `sampleRate`. False when the file cannot be written.
bool writeLoudStereo(const std::string& path, int frames, int sampleRate);

// Reads a whole sound file as interleaved floats and fills `info`; empty when it cannot be read.
std::vector<float> readSoundFile(const std::string& path, SF_INFO* info);

}  // namespace ostrel::testing
