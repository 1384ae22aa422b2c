/*
 * Checks the recorder's track and input-device helpers by passing literal values and comparing
 * what comes back, without a fixture, a device or an audio engine. The tests share no state, so
 * they can run in any order. A track is a zero-based first channel, a channel count and an
 * optional name; the cases follow such tracks through toggling, fitting to an input, labelling,
 * conversion to engine specs and storage as JSON. Table cases carry a text that is printed on
 * failure, since the loop line alone would not tell which row broke.
 */
#include "RecorderTracks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ostrel::recorder {
namespace {

using Tracks = std::vector<TrackChoice>;

// A toggle compares channel ranges: an exact match removes the track, a partial overlap drops
// every track it touches and adds the new one. In the first row {2,2} covers channels 2 and 3, so
// {1,2} (1 and 2) and {3,1} (3) both go, while {0,1} shares nothing and stays.
TEST(RecorderTracks, ToggleRemovesTheSameChannelsOrReplacesTheOverlapping) {
    const struct {
        const char* what;
        Tracks before;
        TrackChoice choice;
        Tracks after;
    } cases[] = {
        {"{2,2} over {1,2} and {3,1}", {{0, 1, {}}, {1, 2, {}}, {3, 1, {}}}, {2, 2, {}}, {{0, 1, {}}, {2, 2, {}}}},
        {"{2,2} again removes it", {{0, 1, {}}, {2, 2, {}}}, {2, 2, {}}, {{0, 1, {}}}},
        {"same channels, the name does not matter", {{0, 2, std::string("Keys")}}, {0, 2, {}}, {}},
        {"added in channel order", {{4, 1, {}}, {0, 1, {}}}, {2, 1, {}}, {{0, 1, {}}, {2, 1, {}}, {4, 1, {}}}},
        {"a pair over two monos", {{0, 1, {}}, {1, 1, {}}}, {0, 2, {}}, {{0, 2, {}}}},
        {"a neighbour stays", {{0, 2, {}}}, {2, 1, {}}, {{0, 2, {}}, {2, 1, {}}}},
        {"equal firsts keep their order", {{1, 1, std::string("b")}}, {3, 1, {}}, {{1, 1, std::string("b")}, {3, 1, {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(toggledTracks(c.before, c.choice), c.after) << c.what;
    EXPECT_TRUE(hasTrack({{1, 2, std::string("x")}}, {1, 2, {}}));
    // Same first channel but another count is a different track, even though the two overlap.
    EXPECT_FALSE(hasTrack({{1, 2, {}}}, {1, 1, {}}));
}

// A track is kept whole or dropped, never shortened: {1,2} needs channels 1 and 2, and a
// two-channel input ends at channel 1.
TEST(RecorderTracks, FitKeepsWhatTheInputHasAndOnlyAnEmptyListTheUserMadeStaysEmpty) {
    const struct {
        const char* what;
        Tracks tracks;
        int channels;
        // Tells two empty lists apart. With false there was no saved choice, so a default is made:
        // {0,2}, or {0,1} on a mono input. With true the user emptied the list and it stays empty.
        // A saved list that loses all its tracks in fitting still gets the default, as {4,2} on
        // two channels shows.
        bool saved;
        Tracks after;
    } cases[] = {
        {"all fit", {{0, 2, {}}, {2, 1, {}}}, 4, true, {{0, 2, {}}, {2, 1, {}}}},
        {"beyond the input dropped", {{0, 1, {}}, {1, 2, {}}}, 2, true, {{0, 1, {}}}},
        {"no saved tracks, stereo input", {}, 2, false, {{0, 2, {}}}},
        {"no saved tracks, mono input", {}, 1, false, {{0, 1, {}}}},
        {"every track removed by the user", {}, 8, true, {}},
        {"none fits", {{4, 2, {}}}, 2, true, {{0, 2, {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(fittedTracks(c.tracks, c.channels, c.saved), c.after) << c.what;
}

TEST(RecorderTracks, ChannelLabelsFollowTheDevicesAndTheirOwnNames) {
    const MacInputDevice stereo{"usb", "Duo", 2, true};
    const MacInputDevice mono{"mic", "Mic", 1, false};
    // Looks up by device uid and by channel within that device, so numbering restarts at 0 for
    // each device. An empty answer means no name of its own.
    auto own = [](const std::string& uid, int c) -> std::string {
        if (uid == "usb" && c == 0) return "Left";
        if (uid == "usb" && c == 1) return "3";  // digits only: says nothing
        return "";
    };
    EXPECT_EQ(channelLabels({stereo}, own), (std::vector<std::string>{"Left", "Duo 2"}));
    EXPECT_EQ(channelLabels({mono}, own), (std::vector<std::string>{"Mic"}));
    // With several devices a channel's own name alone would be ambiguous, so the device name goes
    // in front. For the same reason the mono device now gets a number, which it does without when
    // it is the only one.
    EXPECT_EQ(channelLabels({stereo, mono}, own), (std::vector<std::string>{"Duo · Left", "Duo 2", "Mic 1"}));
    EXPECT_EQ(channelLabels({}, own), std::vector<std::string>{});

    const std::vector<std::string> names = {"Left", "Right"};
    EXPECT_EQ(trackLabel({0, 2, {}}, names), "Left + Right");
    EXPECT_EQ(trackLabel({1, 1, {}}, names), "Right");
    // Channel 2 lies past the two names, so it falls back to its one-based number.
    EXPECT_EQ(trackLabel({1, 2, {}}, names), "Right + In 3");
    EXPECT_EQ(trackLabel({0, 2, std::string()}, names), "Left + Right") << "an empty name counts as none";
    EXPECT_EQ(trackLabel({0, 2, std::string("Piano")}, names), "Piano");
    // A negative channel takes the same fallback, -1 + 1 = 0, instead of indexing the list.
    EXPECT_EQ(channelName(names, -1), "In 0");
}

TEST(RecorderTracks, DevicesActiveAndToggled) {
    const std::vector<MacInputDevice> devices = {{"a", "A", 2, false}, {"b", "B", 1, true}, {"c", "C", 4, false}};
    auto uids = [](const std::vector<MacInputDevice>& d) {
        std::vector<std::string> out;
        for (const auto& x : d) out.push_back(x.uid);
        return out;
    };
    // The result follows the order of the chosen uids, not of the device list, and skips uids that
    // are not connected.
    EXPECT_EQ(uids(activeDevices(devices, {"c", "gone", "a"})), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(uids(activeDevices(devices, {"gone"})), std::vector<std::string>{"b"}) << "the default";
    EXPECT_EQ(uids(activeDevices({{"a", "A", 2, false}}, {})), std::vector<std::string>{"a"}) << "the first";
    EXPECT_TRUE(activeDevices({}, {"a"}).empty());

    EXPECT_EQ(toggledDevices({"b"}, "a"), (std::vector<std::string>{"b", "a"})) << "from the default, both";
    EXPECT_EQ(toggledDevices({"b", "a"}, "b"), std::vector<std::string>{"a"});
    // No value, rather than an empty list, tells the caller that the toggle was refused.
    EXPECT_EQ(toggledDevices({"a"}, "a"), std::nullopt) << "the last input stays";
}

TEST(RecorderTracks, EngineLabelsAreCutTo47BytesAtACharacterBoundary) {
    EXPECT_EQ(engineLabel(std::string(60, 'x')), std::string(47, 'x'));
    EXPECT_EQ(engineLabel(std::string(47, 'x')), std::string(47, 'x'));
    EXPECT_EQ(engineLabel(std::string(48, 'x')), std::string(47, 'x'));
    // 46 ASCII bytes then "é" (2 bytes) = 48: the whole "é" goes.
    EXPECT_EQ(engineLabel(std::string(46, 'x') + "é"), std::string(46, 'x'));
    // 45 + "€" (3 bytes) = 48: cut to 45, never inside the character.
    EXPECT_EQ(engineLabel(std::string(45, 'x') + "€y"), std::string(45, 'x'));

    const auto specs = trackSpecs({{0, 2, {}}, {2, 1, {}}}, {std::string(60, 'a'), "Mic"});
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].firstChannel, 0);
    EXPECT_EQ(specs[0].channelCount, 2);
    // The label is read as a C string: 47 bytes plus the terminator.
    EXPECT_EQ(std::strlen(specs[0].label), 47u);
    EXPECT_STREQ(specs[1].label, "Mic");
}

TEST(RecorderTracks, TheSavedListRoundTripsAndABadDocumentIsIgnoredWhole) {
    const Tracks tracks = {{0, 2, {}}, {2, 1, std::string("Zoë \"vox\"")}};
    const std::string json = encodeTracks(tracks);
    EXPECT_EQ(json.find("\"name\":null"), std::string::npos) << "no name, no key: " << json;
    EXPECT_EQ(decodeTracks(json), tracks);
    EXPECT_EQ(decodeTracks(R"([{"count":1,"first":3,"extra":true}])"), (Tracks{{3, 1, {}}})) << "any key order";
    EXPECT_EQ(decodeTracks(R"([{"first":0,"count":2,"name":null}])"), (Tracks{{0, 2, {}}}));
    // An empty list is a valid document, distinct from the no-value result for a bad one; fitting
    // depends on that difference.
    EXPECT_EQ(decodeTracks("[]"), Tracks{});
    // One bad entry rejects the entries before it too. The last two numbers exceed a 32-bit int:
    // cut to 32 bits, 4294967296 would become 0 and pass as a valid track.
    for (const char* bad : {"", "{}", "[1]", R"([{"first":0}])", R"([{"first":"0","count":1}])",
                            R"([{"first":0,"count":1.5}])", R"([{"first":0,"count":1,"name":7}])",
                            R"([{"first":0,"count":1},{"count":1}])", R"([{"first":1e30,"count":1}])",
                            R"([{"first":4294967296,"count":1}])"})
        EXPECT_EQ(decodeTracks(bad), std::nullopt) << bad;
    // Lists no input can hold: dropped whole, as a damaged file is, with a reason for the log;
    // the last channel an input can have still fits.
    EXPECT_EQ(decodeTracks(R"([{"first":62,"count":2},{"first":63,"count":1}])"),
              (Tracks{{62, 2, {}}, {63, 1, {}}}));
    std::string many = "[";
    // The <= makes one entry more than the limit. Each is valid alone, so only the length can be
    // the reason.
    for (int i = 0; i <= kMaxInputChannels; ++i)
        many += std::string(i ? "," : "") + R"({"first":0,"count":1})";
    many += "]";
    // The extreme values guard the range check itself: 2147483647 + 2 does not fit an int, so a
    // plain sum of first and count could overflow and let the track through.
    const struct {
        std::string text, why;
    } unfit[] = {
        {R"([{"first":2147483647,"count":2}])",
         "a track from channel 2147483647, which no input has"},
        {R"([{"first":2147483647,"count":1}])",
         "a track from channel 2147483647, which no input has"},
        {R"([{"first":63,"count":2}])", "a track from channel 63, which no input has"},
        {R"([{"first":-1,"count":1}])", "a track from channel -1, which no input has"},
        {R"([{"first":0,"count":2147483647}])", "a track of 2147483647 channels"},
        {R"([{"first":0,"count":-2147483648}])", "a track of -2147483648 channels"},
        {R"([{"first":0,"count":0}])", "a track of 0 channels"},
        {R"([{"first":0,"count":3}])", "a track of 3 channels"},
        {many, "more tracks than any input has channels"},
    };
    for (const auto& c : unfit) {
        // Fresh for each row, so a reason left from the row before cannot satisfy the check.
        std::string why;
        EXPECT_EQ(decodeTracks(c.text, &why), std::nullopt) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

TEST(RecorderTracks, InputSummary) {
    // Without channels the device name and rate are left out, even when both are given.
    EXPECT_EQ(inputSummary(0, "Duo", 48000), "No input");
    // A rate of 0 drops that part instead of showing 0 kHz.
    EXPECT_EQ(inputSummary(2, "Duo", 0), "Duo · 2 ch");
    EXPECT_EQ(inputSummary(2, "Duo", 48000), "Duo · 2 ch · 48 kHz");
    EXPECT_EQ(inputSummary(6, "A + B", 44100), "A + B · 6 ch · 44.1 kHz");
}

}  // namespace
}  // namespace ostrel::recorder
