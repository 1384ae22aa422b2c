#pragma once
// The parts of the input that tests reach without a server: the listing rules over a snapshot of
// the devices, the text cutting, and a count of pushed frames.
#include "KRMacInput.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::recorder {

// Prefix of the names of our own input clients ("<bundle identifier>.inputs"). Listing skips
// every client of ours (KR_OWN_CLIENT_PREFIX), as it skips the platform's own aggregate devices.
extern const char* const kInputClientPrefix;

// One device as the server shows it, before the listing rules.
struct DeviceRecord {
    std::string uid;
    std::string name;
    int32_t channels = 0;
    double sampleRate = 0;
    bool isDefault = false;
};

// The listing rules: skips devices without channels, our own input clients and the platform's
// default aggregates ("CADefaultDeviceAggregate…"); counts every other one and fills out (may be
// null) while fewer than max entries are filled. Returns the count.
int fillDevices(const std::vector<DeviceRecord>& devices, KRMacDevice* out, int max);

// Copies text into out (size bytes), cut to size - 1 bytes at a UTF-8 character boundary and
// NUL-terminated; text longer than 511 bytes comes out empty (the platform's device strings pass
// a 512-byte buffer). Nothing when size <= 0.
void copyDeviceText(const std::string& text, char* out, int size);

// Copies an error text, cut to size - 1 bytes and NUL-terminated. Nothing when out is null or
// size <= 0.
void copyErrorText(const std::string& text, char* out, int size);

// Frames pushed into the engine since the handle was created (relaxed; for tests and diagnostics).
uint64_t framesPushed(const MacInput* input);

}  // namespace ostrel::recorder
