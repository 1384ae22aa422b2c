// Listing, channel names, opening and the life cycle against a real server, with ostrel-tone
// processes as devices. The engine is not involved here (see MacInputRecord_test.cpp).
#include "Jack.h"
#include "JackTestSupport.h"
#include "KRMacInput.h"
#include "MacInputInternal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::recorder {
namespace {

using audio::testing::ScopedNoServer;
using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;
using namespace std::chrono_literals;

// The first call, without a buffer, asks for the count; 8 spare entries leave room for devices
// that appear before the second call. That call's result is capped at the buffer's size before the
// resize, so a count above it cannot add blank entries.
std::vector<KRMacDevice> devices() {
    std::vector<KRMacDevice> list(size_t(KRMacInputDevices(nullptr, 0)) + 8);
    list.resize(size_t(std::min<int>(KRMacInputDevices(list.data(), int(list.size())), int(list.size()))));
    return list;
}

// The result points into list, so the list must outlive it and stay unresized. Null means the UID
// is not listed.
const KRMacDevice* find(const std::vector<KRMacDevice>& list, const std::string& uid) {
    for (const KRMacDevice& d : list)
        if (uid == d.uid) return &d;
    return nullptr;
}

// Connections reach another client's view of the graph at the next cycle: wait for them.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The predicate runs before the clock is looked at, so a condition that already holds returns
    // at once, and one that never does fails after about 10 s instead of hanging the test.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct OpenResult {
    int channels;
    double rate;
    std::string error;
};

OpenResult open(MacInput* in, std::vector<const char*> uids) {
    // Rate starts at 0 so that a failed open can be seen to leave it alone. The buffer starts full
    // of '#', so an empty message in the result means the call wrote one, on success too.
    OpenResult r{0, 0, std::string(256, '#')};
    char error[256];
    std::memset(error, '#', sizeof error);
    r.channels = KRMacInputOpen(in, uids.data(), int(uids.size()), &r.rate, error, sizeof error);
    r.error = error;
    return r;
}

TEST(MacInput, WithoutServerEveryCallFailsCleanly) {
    ScopedNoServer noServer;
    EXPECT_EQ(KRMacInputDevices(nullptr, 0), 0);
    // Preset text: an empty result then proves that the failing call cleared the buffer.
    char name[16] = "stale";
    KRMacInputChannelName("system", 0, name, sizeof name);
    EXPECT_STREQ(name, "");

    MacInput* in = KRMacInputCreate(nullptr);
    struct Case {
        std::vector<const char*> uids;
        std::string error;
    };
    // The number of non-null UIDs decides the text. The third case has one left once its nulls are
    // dropped and gets the single-device message; two names go the combining way and report a
    // status code.
    const Case cases[] = {
        {{}, "The input device is not connected"},
        {{"system"}, "The input device is not connected"},
        {{nullptr, "system", nullptr}, "The input device is not connected"},
        // Combining needs our client on the server; the code is JACK's status (server failed).
        {{"a", "b"}, "Cannot combine the devices (error " +
                         std::to_string(int(JackFailure | JackServerFailed)) + ")"},
    };
    for (const Case& c : cases) {
        OpenResult r = open(in, c.uids);
        EXPECT_EQ(r.channels, 0);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.rate, 0) << "rate untouched on failure";
        // A failed open leaves nothing to start, and Close must accept that state, since the same
        // input goes on to the next case.
        EXPECT_EQ(KRMacInputStart(in), -1);
        KRMacInputClose(in);
    }
    KRMacInputDestroy(in);
}

TEST(MacInput, ListsToneDevicesWithTheirChannelsAndTheSystemInputAsDefault) {
    OSTREL_REQUIRE_JACK();
    ToneProcess mono(uniqueName("mono"), ToneOptions{.channels = 1});
    ToneProcess quad(uniqueName("quad"), ToneOptions{.channels = 4});
    ASSERT_TRUE(mono.running() && quad.running());

    auto list = devices();
    const KRMacDevice* a = find(list, mono.name());
    const KRMacDevice* b = find(list, quad.name());
    const KRMacDevice* system = find(list, "system");
    ASSERT_TRUE(a && b && system);
    EXPECT_STREQ(a->name, mono.name().c_str()) << "no pretty name: the client name";
    EXPECT_EQ(a->channels, 1);
    EXPECT_EQ(b->channels, 4);
    EXPECT_EQ(b->sampleRate, 48000);
    EXPECT_EQ(a->isDefault + b->isDefault, 0);
    EXPECT_EQ(system->isDefault, 1);
    int defaults = 0;
    for (const KRMacDevice& d : list) defaults += d.isDefault;
    EXPECT_EQ(defaults, 1);

    // Our open input client owns only inputs and is never listed, nor are its helpers.
    MacInput* in = KRMacInputCreate(nullptr);
    const char* uids[] = {mono.name().c_str(), quad.name().c_str()};
    // 1 + 4 = 5 channels. The null rate and error pointers are allowed for a caller that wants
    // neither.
    ASSERT_EQ(KRMacInputOpen(in, uids, 2, nullptr, nullptr, 0), 5);
    ASSERT_EQ(KRMacInputStart(in), 0);
    // rfind from position 0 can match only at the start, so 0 would mean a name that begins with
    // the input's prefix.
    for (const KRMacDevice& d : devices())
        EXPECT_NE(std::string(d.uid).rfind(kInputClientPrefix, 0), 0u) << d.uid;
    KRMacInputDestroy(in);
}

TEST(MacInput, ChannelNamesArePortPrettyNames) {
    OSTREL_REQUIRE_JACK();
    ToneProcess tone(uniqueName("named"), ToneOptions{.channels = 2});
    ASSERT_TRUE(tone.running());
    // Name the first port as a device driver would; the second keeps none.
    auto namer = audio::JackClient::open(uniqueName("namer"));
    ASSERT_NE(namer, nullptr);
    // Port names count from 1 and channels from 0: out_1 is channel 0 in the cases below.
    jack_port_t* port = jack_port_by_name(namer->get(), (tone.name() + ":out_1").c_str());
    ASSERT_NE(port, nullptr);
    // Made before the name is set, so it is destroyed even when the next assertion leaves the test
    // early, and after namer, so it goes while that client is still open.
    audio::testing::ForgetPrettyNames forget(namer->get(), port);
    ASSERT_EQ(audio::setPortPrettyName(namer->get(), port, "Front Left"), 0);

    struct Case {
        const char* uid;
        int channel;
        int size;
        std::string expected;
    };
    const std::string uid = tone.name();
    // Size 6 leaves room for five characters and the terminator, so "Front Left" comes back as
    // "Front". Unknown devices and channels out of range give an empty string.
    const Case cases[] = {
        {uid.c_str(), 0, 128, "Front Left"},
        {uid.c_str(), 0, 6, "Front"},
        {uid.c_str(), 1, 128, ""},  // a channel without a name of its own
        {uid.c_str(), 2, 128, ""},  // no such channel
        {uid.c_str(), -1, 128, ""},
        {"nobody", 0, 128, ""},
        {nullptr, 0, 128, ""},
    };
    for (const Case& c : cases) {
        char out[128];
        std::memset(out, '#', sizeof out);
        KRMacInputChannelName(c.uid, c.channel, out, c.size);
        EXPECT_EQ(std::string(out), c.expected) << (c.uid ? c.uid : "null") << " " << c.channel;
    }
}

TEST(MacInput, OpenFailuresGiveTheirTexts) {
    OSTREL_REQUIRE_JACK();
    MacInput* in = KRMacInputCreate(nullptr);
    const std::string ghost = uniqueName("ghost");
    OpenResult r = open(in, {ghost.c_str()});
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(r.error, "The input device is not connected");
    KRMacInputClose(in);
    // Several devices of which none exists: combined, but without a channel.
    const std::string ghost2 = uniqueName("ghost");
    r = open(in, {ghost.c_str(), ghost2.c_str()});
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(r.error, "The input device has no input channels");
    // Zero channels counts as a failed open, so there is nothing to start.
    EXPECT_EQ(KRMacInputStart(in), -1);
    KRMacInputClose(in);
    KRMacInputDestroy(in);
}

TEST(MacInput, OpensTheSystemInputOneDeviceOrSeveralSideBySide) {
    OSTREL_REQUIRE_JACK();
    ToneProcess mono(uniqueName("mono"), ToneOptions{.channels = 1});
    ToneProcess stereo(uniqueName("stereo"), ToneOptions{.channels = 2});
    ASSERT_TRUE(mono.running() && stereo.running());
    // A second client looks at the ports from outside, so the checks rest on the server's graph
    // and not on what the input says of itself.
    auto observer = audio::JackClient::open(uniqueName("observer"));
    ASSERT_NE(observer, nullptr);

    MacInput* in = KRMacInputCreate(nullptr);
    OpenResult r = open(in, {});
    EXPECT_EQ(r.channels, 2) << r.error;  // the dummy driver's two capture ports
    EXPECT_EQ(r.rate, 48000);
    EXPECT_EQ(r.error, "");

    r = open(in, {stereo.name().c_str()});
    EXPECT_EQ(r.channels, 2);

    // Open closes what was open; the unknown UID adds nothing; connections follow list order.
    const std::string ghost = uniqueName("ghost");
    r = open(in, {stereo.name().c_str(), ghost.c_str(), mono.name().c_str()});
    // 2 + 0 + 1 = 3: the ghost takes no slot, so mono's port lands on in_3, right behind stereo's
    // two.
    ASSERT_EQ(r.channels, 3) << r.error;
    ASSERT_EQ(KRMacInputStart(in), 0);
    EXPECT_EQ(KRMacInputStart(in), 0) << "starting twice is harmless";
    const std::string client = std::string(kInputClientPrefix) + "." + std::to_string(getpid());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {client + ":in_1", stereo.name() + ":out_1"},
        {client + ":in_2", stereo.name() + ":out_2"},
        {client + ":in_3", mono.name() + ":out_1"},
    };
    for (const auto& [input, source] : expected) {
        jack_port_t* p = jack_port_by_name(observer->get(), input.c_str());
        ASSERT_NE(p, nullptr) << input;
        EXPECT_TRUE(eventually([&] { return jack_port_connected_to(p, source.c_str()); }))
            << input << " <- " << source;
    }
    EXPECT_EQ(audio::clientPrettyName(observer->get(), client), "Corvalet Inputs");

    // Stop drops the connections but keeps the ports; Start makes them again.
    KRMacInputStop(in);
    // Looked up after Stop, so finding it shows the port is still registered. The same handle
    // serves after the restart, as Stop and Start change connections alone.
    jack_port_t* first = jack_port_by_name(observer->get(), (client + ":in_1").c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(eventually([&] { return jack_port_connected(first) == 0; }));
    ASSERT_EQ(KRMacInputStart(in), 0);
    EXPECT_TRUE(eventually(
        [&] { return jack_port_connected_to(first, (stereo.name() + ":out_1").c_str()); }));

    // Close: the combined input is gone from the server.
    KRMacInputClose(in);
    // Asked by name again, since the handle in first belongs to a port that is going away.
    EXPECT_TRUE(eventually(
        [&] { return jack_port_by_name(observer->get(), (client + ":in_1").c_str()) == nullptr; }));
    EXPECT_EQ(KRMacInputStart(in), -1);
    KRMacInputDestroy(in);
    KRMacInputDestroy(nullptr);
}

TEST(MacInput, CapsAtSixtyFourChannels) {
    OSTREL_REQUIRE_JACK();
    ToneProcess wide(uniqueName("wide"), ToneOptions{.channels = 80});
    ToneProcess mono(uniqueName("mono"), ToneOptions{.channels = 1});
    ASSERT_TRUE(wide.running() && mono.running());
    auto list = devices();
    const KRMacDevice* d = find(list, wide.name());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->channels, 80) << "the listing shows what the device has";

    MacInput* in = KRMacInputCreate(nullptr);
    EXPECT_EQ(open(in, {wide.name().c_str()}).channels, 64);
    // 1 + 80 = 81 channels. A cap per device would give 1 + 64 = 65, so 64 shows that the limit
    // holds for the sum. Cutting channels off is no error: the text stays empty.
    OpenResult r = open(in, {mono.name().c_str(), wide.name().c_str()});
    EXPECT_EQ(r.channels, 64);
    EXPECT_EQ(r.error, "");
    KRMacInputDestroy(in);
}

}  // namespace
}  // namespace ostrel::recorder
