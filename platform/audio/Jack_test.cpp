/*
 * Checks the JACK layer against a running test server, apart from the first case, which runs
 * without one. The cases cover the failure status of open(), the grouping and ordering of ports
 * into sources, and a round trip of pretty names. Devices come either from separate tone processes
 * or from clients opened in the test itself, and names mostly go through uniqueName so that cases
 * don't collide on the server.
 */
#include "Jack.h"
#include "JackTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ostrel::audio {
namespace {

using testing::ToneOptions;
using testing::ToneProcess;
using testing::uniqueName;

TEST(Jack, MissingServerIsAnErrorAndNeverStartsOne) {
    testing::ScopedNoServer noServer;
    int status = 0;
    EXPECT_EQ(JackClient::open("ostrel-test", &status), nullptr);
    // Tests one bit rather than the whole value, because JACK may set others alongside it.
    EXPECT_NE(status & JackServerFailed, 0) << "status 0x" << std::hex << status;
    // Still nothing there: the failed open did not spawn a server.
    EXPECT_EQ(JackClient::open("ostrel-test"), nullptr);
    // A null handle returns before any libjack call, so this needs no server.
    EXPECT_TRUE(listAudioSources(nullptr).empty());
}

TEST(Jack, ListsEachToneClientAsOneSourceWithItsPortsInOrder) {
    OSTREL_REQUIRE_JACK();
    ToneProcess mono(uniqueName("tone-a"), ToneOptions{.channels = 1});
    ToneProcess triple(uniqueName("tone-b"), ToneOptions{.channels = 3});
    ASSERT_TRUE(mono.running() && triple.running());
    auto client = JackClient::open(uniqueName("lister"));
    ASSERT_NE(client, nullptr);

    // Kept in a variable because a, b and system below point into it.
    auto sources = listAudioSources(client->get());
    const AudioSource* a = findSource(sources, mono.name());
    const AudioSource* b = findSource(sources, triple.name());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->ports, (std::vector<std::string>{mono.name() + ":out_1"}));
    EXPECT_EQ(b->ports, (std::vector<std::string>{triple.name() + ":out_1", triple.name() + ":out_2",
                                                  triple.name() + ":out_3"}));
    EXPECT_FALSE(a->physical);
    // The dummy driver's capture ports are the physical device; our own client (input-only
    // here: none) is never a source.
    const AudioSource* system = findSource(sources, "system");
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->physical);
    EXPECT_EQ(findSource(sources, client->name()), nullptr);
    // A four-character prefix of an existing name must not match.
    EXPECT_EQ(findSource(sources, mono.name().substr(0, 4)), nullptr) << "exact names only";
}

TEST(Jack, PortsOfADeviceFollowTheirNumbers) {
    OSTREL_REQUIRE_JACK();
    auto device = JackClient::open(uniqueName("device"));
    ASSERT_NE(device, nullptr);
    // Registered out of order on purpose. Sorting as plain text would also fail, putting
    // capture_10 ahead of capture_2.
    for (const char* port : {"capture_10", "capture_2", "capture_1", "capture_9"})
        ASSERT_NE(jack_port_register(device->get(), port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
                  nullptr);
    auto sources = listAudioSources(device->get());
    const AudioSource* s = findSource(sources, device->name());
    ASSERT_NE(s, nullptr);
    // Built from the name the server granted, which may differ from the one requested.
    const std::string n = device->name() + ":capture_";
    EXPECT_EQ(s->ports, (std::vector<std::string>{n + "1", n + "2", n + "9", n + "10"}));
}

TEST(Jack, PrettyNamesOfPortsAndClients) {
    OSTREL_REQUIRE_JACK();
    auto client = JackClient::open(uniqueName("pretty"));
    ASSERT_NE(client, nullptr);
    jack_port_t* named = jack_port_register(client->get(), "out_1", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
    jack_port_t* plain = jack_port_register(client->get(), "out_2", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
    ASSERT_TRUE(named && plain);
    // Declared after the client, so it is destroyed first, while the handle is still open.
    testing::ForgetPrettyNames forget(client->get(), named);
    ASSERT_EQ(setPortPrettyName(client->get(), named, "Left Mic"), 0);
    ASSERT_EQ(setClientPrettyName(client->get(), "Stage Box"), 0);

    // Reading through a second client shows that the names are visible beyond the one that set
    // them.
    auto reader = JackClient::open(uniqueName("reader"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(portPrettyName(reader->get(), client->name() + ":out_1"), "Left Mic");
    EXPECT_EQ(portPrettyName(reader->get(), client->name() + ":out_2"), "");
    // Empty for another reason than out_2: here the port lookup itself finds nothing, while out_2
    // exists but has no name set.
    EXPECT_EQ(portPrettyName(reader->get(), client->name() + ":nope"), "");
    EXPECT_EQ(clientPrettyName(reader->get(), client->name()), "Stage Box");
    EXPECT_EQ(clientPrettyName(reader->get(), uniqueName("absent")), "");
}

}  // namespace
}  // namespace ostrel::audio
