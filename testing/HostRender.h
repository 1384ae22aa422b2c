#pragma once
// Test support for end-to-end tests through the ostrel-host program: run it (its output thrown
// away or captured), write sound files to feed it (the loud test signal the dynamics tests use, or
// any frames), and read back what it rendered. Every test that launches ostrel-host finds it here.
#include <sndfile.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "TempDir.h"

namespace ostrel::testing {

// The program named by the OSTREL_HOST environment variable. A missing OSTREL_HOST fails the
// calling test and gives an empty string.
std::string ostrelHost();

// Runs ostrel-host with `args` (a shell command line; output discarded) and returns the status
// std::system gives. A missing OSTREL_HOST fails the calling test and returns -1.
int runOstrelHost(const std::string& args);

// What one run of ostrel-host gave: its exit code (-1 when it did not exit normally) and what it
// wrote on stdout and stderr, in order.
struct HostRun {
    int status = -1;
    std::string out;
};
// Runs ostrel-host with `args` (a shell command line), with `environment` ("VAR=value ...") set
// for it alone.
HostRun runOstrelHostCapturing(const std::string& args, const std::string& environment = "");

// Writes `frames` frames of stereo noise over a 200 Hz tone, peaking near full scale, as a 32-bit
// float WAV file at `sampleRate`. False when the file cannot be written.
bool writeLoudStereo(const std::string& path, int frames, int sampleRate);

// One ostrel-host process in the background, its stdout and stderr in files of its own (for
// commands that keep running, such as `run`). Killed (SIGKILL) and reaped if still running when
// destroyed.
class HostProcess {
public:
    // Starts OSTREL_HOST with `args`; pid() is -1 when it could not be started.
    explicit HostProcess(const std::vector<std::string>& args);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Everything it wrote so far.
    std::string out() const;
    std::string err() const;
    // Waits up to `seconds` for it to exit; false when it is still running then.
    bool exited(double seconds);
    // After exited(): its exit code, or 128 + the signal that ended it.
    int exitCode() const;

private:
    TempDir dir_{"ostrel-host-run"};
    pid_t pid_ = -1;
    int status_ = -1;
};

// Writes interleaved frames of `channels` channels as a 32-bit float WAV file at `sampleRate`.
// False when the file cannot be written.
bool writeSoundFile(const std::string& path, const std::vector<float>& interleaved, int channels,
                    int sampleRate);

// Reads a whole sound file as interleaved floats and fills `info`; empty when it cannot be read.
std::vector<float> readSoundFile(const std::string& path, SF_INFO* info);

}  // namespace ostrel::testing
