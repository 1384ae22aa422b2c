// The listing rules and text cutting, on snapshots: no server needed.
#include "MacInputInternal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ostrel::recorder {
namespace {

// Checks the listing rules and both text copiers on records and strings built by hand. This helper
// makes each record at 48000 Hz and lets the name fall back to the uid, as the real listing does.
// The listing tests pass such records to fillDevices and compare count and entries, while the text
// tests use small buffers to pin down where a cut falls.
DeviceRecord device(std::string uid, int channels, bool isDefault = false, std::string name = {}) {
    DeviceRecord d;
    // The name is taken first, because the next statement moves uid away.
    d.name = name.empty() ? uid : std::move(name);
    d.uid = std::move(uid);
    d.channels = channels;
    d.sampleRate = 48000;
    d.isDefault = isDefault;
    return d;
}

TEST(MacInputList, SkipsSilentDevicesOurOwnClientsAndPlatformAggregates) {
    const std::vector<DeviceRecord> devices = {
        device("system", 2, true),
        device("no-ports", 0),
        device(std::string(kInputClientPrefix) + ".4711", 8),          // our own input client
        device(std::string(kInputClientPrefix) + ".query.4711", 3),
        device(KR_OWN_CLIENT_PREFIX "player", 2),                     // our take player's output
        device("agg", 4, false, "CADefaultDeviceAggregate-1234-5"),  // skipped by its name
        device("tone", 3),
    };
    KRMacDevice out[8];
    // Five of the seven records are dropped; the two left keep their order, so tone lands in entry
    // 1.
    ASSERT_EQ(fillDevices(devices, out, 8), 2);
    EXPECT_STREQ(out[0].uid, "system");
    EXPECT_EQ(out[0].channels, 2);
    EXPECT_EQ(out[0].isDefault, 1);
    EXPECT_EQ(out[0].sampleRate, 48000);
    EXPECT_STREQ(out[1].uid, "tone");
    EXPECT_STREQ(out[1].name, "tone");
    EXPECT_EQ(out[1].isDefault, 0);
}

TEST(MacInputList, CountsBeyondMaxAndFillsOnlyMax) {
    std::vector<DeviceRecord> devices;
    for (int i = 0; i < 20; ++i) devices.push_back(device("dev" + std::to_string(i), 1));
    EXPECT_EQ(fillDevices(devices, nullptr, 0), 20);
    EXPECT_EQ(fillDevices(devices, nullptr, 16), 20) << "null out fills nothing";

    // One entry more than max: the pattern in the last one would be zeroed if filling went too
    // far.
    KRMacDevice out[17];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(fillDevices(devices, out, 16), 20);
    EXPECT_STREQ(out[15].uid, "dev15");
    EXPECT_EQ(static_cast<unsigned char>(out[16].uid[0]), 0x5A) << "entry 16 untouched";
}

TEST(MacInputList, DeviceTextsAreCutToTheirFieldAtCharacterBoundaries) {
    struct Case {
        std::string text;
        int size;
        std::string expected;
    };
    const std::string long511(511, 'x');
    // In the euro case, size 5 allows 4 bytes; byte 4 is a continuation byte, so the cut backs up
    // to 3, one whole character.
    const Case cases[] = {
        {"system", 128, "system"},
        {std::string(200, 'n'), 128, std::string(127, 'n')},
        // "é" is two bytes: cut before it rather than through it.
        {std::string(126, 'a') + "\xC3\xA9", 128, std::string(126, 'a')},
        {std::string(125, 'a') + "\xC3\xA9", 128, std::string(125, 'a') + "\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // "€€" into 4 bytes: one euro
        {long511, 512, long511},
        {long511 + "y", 512, ""},  // does not fit the 512-byte conversion buffer
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        // The filling exposes a missing terminator: the compared string would run on into it.
        std::vector<char> out(size_t(c.size) + 1, '#');
        copyDeviceText(c.text, out.data(), c.size);
        EXPECT_EQ(std::string(out.data()), c.expected) << "size " << c.size << " text " << c.text;
    }
    // With size 0 not even a terminator may be written, so one char is enough to check.
    char untouched = '#';
    copyDeviceText("abc", &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

TEST(MacInputList, ErrorTextsAreCutAndTerminated) {
    char small[8];
    // Eight bytes leave seven for text; this copier cuts by bytes, without looking for character
    // boundaries.
    copyErrorText("The input device is not connected", small, sizeof small);
    EXPECT_STREQ(small, "The inp");
    copyErrorText("x", nullptr, 10);  // no buffer: nothing happens
    char none = '#';
    copyErrorText("x", &none, 0);
    EXPECT_EQ(none, '#');
}

}  // namespace
}  // namespace ostrel::recorder
