#pragma once
// What the recorder application needs of the machine's audio input: whether it may record, the
// audio session set up before each opening, the input devices and their channels, and one input
// that pushes into the recorder engine. RecorderModel works through this interface only, so that
// its tests run on a scripted input.
//
// On this system the JACK server is the audio hardware: with a server the input is granted, and
// without one it is refused (the user is told where to allow it, as for a refused microphone);
// the devices are the server's clients as KRMacInput lists them.
//
// Threads: every member runs on the main thread; only requestAccess may answer on another.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecorderTracks.h"

typedef struct KRRecorder KRRecorder;

namespace ostrel::recorder {

enum class CaptureAuthorization { notDetermined, authorized, denied, restricted };

class RecorderInput {
public:
    virtual ~RecorderInput() = default;

    virtual CaptureAuthorization authorizationStatus() = 0;
    // Asks the user; `answer(granted)` may come on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    // The note line while access is denied; none: the platform's permission note.
    virtual std::optional<std::string> deniedNote() const { return std::nullopt; }

    // Sets up the audio session for recording; the error's description when that fails.
    virtual std::optional<std::string> configureSession() = 0;

    // The input devices, at most `max`, in the system's order.
    virtual std::vector<MacInputDevice> devices(int max) = 0;
    // The channel's own name; empty when it has none.
    virtual std::string channelName(const std::string& uid, int channel) = 0;

    // Opens the input over the devices (none: the system input). Returns the channel count and
    // sets *sampleRate, or returns 0 and sets *error.
    virtual int open(const std::vector<std::string>& uids, double* sampleRate, std::string* error) = 0;
    // Starts pushing into the engine; 0 when started, else the error status.
    virtual int start() = 0;
    // Stops and releases what open made.
    virtual void close() = 0;
    // While started: every port it reads from is still there and connected (a device that went
    // away no longer is); it has stopped pushing otherwise, and wants to be opened again.
    virtual bool intact() { return true; }
    // Xruns the audio server reported to the input so far (the audio may have gaps).
    virtual int64_t xruns() { return 0; }
};

// The input over JACK (KRMacInput). It pushes into `engine`, which must outlive it.
std::unique_ptr<RecorderInput> makeJackRecorderInput(KRRecorder* engine);

}  // namespace ostrel::recorder
