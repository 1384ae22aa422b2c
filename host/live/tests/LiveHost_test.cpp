// ostrel-host run, as a person starts it: a window on a private X server (with-display.sh), the
// plug-in on the test JACK server, and a clean end on SIGTERM (which closes the window as its
// close button does). One plug-in has a view, one has none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostRender.h"
#include "Jack.h"
#include "JackTestSupport.h"
#include "LiveTestClients.h"
#include "TempDir.h"

// Runs the real ostrel-host program as a child process and judges it from outside, by its stdout,
// stderr and exit code and by the JACK ports other clients can see. A live run waits for "window
// open:" on stderr, checks ports and connections, then ends the host with SIGTERM or by stopping
// its server. The refusal test goes through a table of bad command lines and surroundings and
// expects an exit code and a message for each. The environment is shared state: a test changes
// DISPLAY or JACK_DEFAULT_SERVER in its own process before the host starts, and puts it back
// afterwards.
extern char** environ;

namespace {

using ostrel::audio::testing::ToneOptions;
using ostrel::audio::testing::ToneProcess;
using ostrel::audio::testing::uniqueName;
using namespace ostrel::host::testing;

// One ostrel-host process with its stdout and stderr in files.
using Host = ostrel::testing::HostProcess;

// Asks the server through a short-lived client of its own, so the answer doesn't depend on what
// the host prints. It is also false when no client can be opened.
bool portExists(const std::string& name) {
    auto c = ostrel::audio::JackClient::open(uniqueName("live-probe"));
    return c && jack_port_by_name(c->get(), name.c_str()) != nullptr;
}

// An X display number no server listens on.
std::string deadDisplay() {
    // Counts up from 900 until no socket file of that number exists. With X900 present and X901
    // absent the result is ":901".
    int n = 900;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    return ":" + std::to_string(n);
}

// Positions of `lines` in `text`, in order; fails when one is missing or out of order.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    // `at` moves past each match, so the next line is searched only in the text after it. A line
    // listed twice must therefore occur twice, and an empty list passes.
    size_t at = 0;
    for (const auto& l : lines) {
        const size_t found = text.find(l, at);
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // runs on.
        ASSERT_NE(found, std::string::npos) << "\"" << l << "\" missing or out of order in:\n"
                                            << text;
        at = found + l.size();
    }
}

struct RunCase {
    const char* label;
    const char* pluginEnv;               // the variable naming the extension file
    // Empty for a plug-in without a view; the test then doesn't wait for a first frame and has no
    // order to check.
    std::vector<std::string> lifeCycle;  // what the plug-in's controller must see, in order
};

// googletest finds this by its name and prints the label for a failing case, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class LiveHostRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(LiveHostRun, OpensTheWindowRunsOnJackAndClosesCleanlyOnSigterm) {
    OSTREL_REQUIRE_JACK();
    const RunCase& c = GetParam();
    const char* plugin = std::getenv(c.pluginEnv);
    if (!plugin) GTEST_SKIP() << c.pluginEnv << " is not built";
    const std::string client = uniqueName("live-run");
    Host host({"run", plugin, "--name", client});
    // The pid goes to kill() later, and kill() with 0 or a negative number addresses whole groups
    // of processes, so the test stops here without a real one.
    ASSERT_GT(host.pid(), 0);
    // The port and connection checks below need a host that has finished starting. Its "window
    // open:" line is the sign for that, with up to 30 seconds for a slow machine.
    ASSERT_TRUE(waitFor([&] { return host.err().find("window open:") != std::string::npos; }, 30))
        << host.out() << host.err();
    EXPECT_NE(host.out().find("on JACK as " + client + ": 2 in, 2 out, MIDI in"), std::string::npos)
        << host.out();
    for (const char* port : {":in_1", ":in_2", ":out_1", ":out_2", ":midi_in"})
        EXPECT_TRUE(portExists(client + port)) << port;
    // Connected as JACK programs are: the test server's dummy capture and playback ports.
    EXPECT_NE(host.out().find("inputs from: system:capture_1, system:capture_2\n"
                              "outputs to: system:playback_1, system:playback_2\n"),
              std::string::npos)
        << host.out();
    // Compares the whole list, so a second, unwanted connection fails as surely as a missing one.
    EXPECT_EQ(connections(client + ":in_2"), std::vector<std::string>{"system:capture_2"});
    EXPECT_EQ(connections(client + ":out_1"), std::vector<std::string>{"system:playback_1"});
    // SIGTERM must not come before the first frame: the window could close while the view is still
    // appearing, and the lines expected in lifeCycle would be missing.
    if (!c.lifeCycle.empty()) {
        ASSERT_TRUE(
            waitFor([&] { return host.err().find("first frame:") != std::string::npos; }, 10))
            << host.err();
    }

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << host.err();
    EXPECT_EQ(host.exitCode(), 0) << host.err();
    // Taken once after the exit, so that both checks below read the same text, including what was
    // written during the shutdown.
    const std::string err = host.err();
    EXPECT_NE(err.find("window closed"), std::string::npos) << err;
    expectInOrder(err, c.lifeCycle);
    EXPECT_FALSE(portExists(client + ":out_1")) << "the client is gone";
}

// The label becomes the last part of the test's name, as in Plugins/LiveHostRun.<test>/WithView.
// googletest therefore needs labels that are unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Plugins, LiveHostRun,
    ::testing::Values(RunCase{"WithoutView", "OSTREL_TEST_PLAIN_PLUGIN", {}},
                      RunCase{
                          "WithView",
                          "OSTREL_TEST_VIEW_PLUGIN",
                          {"test view: viewDidLoad", "test view: viewWillAppear",
                           "test view: viewDidAppear", "test view: viewDidLayoutSubviews 400x300",
                           "first frame: 400x300 pt", "test view: viewWillDisappear",
                           "test view: viewDidDisappear", "test view: controller destroyed"}}),
    [](const auto& param) { return std::string(param.param.label); });

// The equalizer as a person runs it: band 1 a +12 dB bell at 1 kHz, set on the command line, a
// tone into its inputs and a second of its outputs captured, both chosen with --in and --out.
TEST(LiveHost, RunsTheEqualizerLiveWithItsBoostedBand) {
    OSTREL_REQUIRE_JACK();
    const char* q = std::getenv("OSTREL_Q_PLUGIN");
    if (!q) GTEST_SKIP() << "the equalizer extension is not built";
    // Started before the host, because --in names this process's port and the host looks the name
    // up on the server when it runs.
    ToneProcess tone(uniqueName("live-run-tone"), ToneOptions{1, 1000.0, -24.0});
    ASSERT_TRUE(tone.running());
    // The server decides the rate. One second is that many frames, 48000 at 48 kHz, and it sizes
    // both the capture and the range measured below.
    const size_t rate = ostrel::audio::JackClient::open(uniqueName("live-rate"))->sampleRate();
    Capture capture(2, rate);  // one second
    const std::string client = uniqueName("live-run-q");
    // The tone's one port is named twice, once for each plug-in input, so both channels get the
    // same signal. The two --out names go to the outputs in the same order.
    Host host({"run", q, "--name", client, "--set", "101=Bell", "--set", "102=1000", "--set", "103=12",
               "--set", "104=1", "--set", "100=On", "--in", tone.name() + ":out_1", tone.name() + ":out_1",
               "--out", capture.name(capture.ports[0]), capture.name(capture.ports[1])});
    ASSERT_TRUE(waitFor([&] { return host.err().find("window open:") != std::string::npos; }, 30))
        << host.out() << host.err();
    // The second port on each side shows that the names were dealt out one by one and not all
    // connected to the first port.
    EXPECT_EQ(connections(client + ":in_2"), std::vector<std::string>{tone.name() + ":out_1"});
    EXPECT_EQ(connections(client + ":out_2"), std::vector<std::string>{capture.name(capture.ports[1])});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the filter settles
    // Recording starts only now, so the filter's start-up stays out of the measured second. full()
    // turns true once `rate` frames are stored for each channel.
    capture.armed = true;
    ASSERT_TRUE(waitFor([&] { return capture.full(); }, 10));
    // A sine's RMS level lies 3.0103 dB below its peak, since 10*log10(1/2) is -3.0103. A peak of
    // -24 dB raised by 12 dB gives -24 - 3.0103 + 12 = -15.0103 dB, and 0.3 dB either way is
    // accepted.
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rmsDb(capture.data[c], 0, rate), -24.0 - 3.0103 + 12.0, 0.3) << "channel " << c;

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << host.err();
    EXPECT_EQ(host.exitCode(), 0) << host.err();
}

// A JACK server of the test's own, so that it can go away. Its name is fixed: a server that dies
// uncleanly holds its entry in JACK's machine-wide table of names until one of that name runs
// again.
struct OwnServer {
    // The user id keeps the servers of two users on one machine apart.
    std::string name = "ostrel-live-gone-" + std::to_string(getuid());
    // Above 0 only while there is a server process to stop and reap; -1 before the start, after a
    // failed start and after stop().
    pid_t pid = -1;
    std::string savedServer;
    // Starts jackd and makes it the default server for this process and for children started
    // later. The variable is set even when the start failed, which the destructor undoes in either
    // case.
    OwnServer() {
        if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) savedServer = s;
        std::vector<std::string> args = {"jackd", "--no-realtime", "--name", name,       "-d",
                                         "dummy", "--rate",        "48000",  "--period", "1024"};
        std::vector<char*> argv;
        // argv holds pointers into the strings of `args`, so `args` must not be changed or
        // destroyed before posix_spawnp has been called.
        for (auto& a : args) argv.push_back(a.data());
        // The argument array of a new process ends with a null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Sends the server's stdout and stderr to /dev/null, so its messages don't mix with the
        // test's.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp returns an error number and may leave pid undefined on failure, so it is
        // set to -1 for up() and stop() to test.
        if (posix_spawnp(&pid, "jackd", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }
    // Tries to open a client until one succeeds, for at most 10 seconds, because jackd takes a
    // moment before it accepts any. The clients reach this server through JACK_DEFAULT_SERVER.
    // Without a process the answer is false at once, with no waiting.
    bool up() const {
        return pid > 0 &&
               waitFor(
                   [] {
                       return ostrel::audio::JackClient::open(uniqueName("live-own")) != nullptr;
                   },
                   10);
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);  // a clean stop frees its name
        // Blocks until the process has ended, so the server is gone when stop() returns. With pid
        // back at -1, the destructor's own call to stop() does nothing.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Runs when a test is skipped or fails too, so later tests find the default server they had
    // before.
    ~OwnServer() {
        stop();
        if (savedServer.empty())
            unsetenv("JACK_DEFAULT_SERVER");
        else
            setenv("JACK_DEFAULT_SERVER", savedServer.c_str(), 1);
    }
};

// The ports must exist but stay unconnected. An empty list from connections() is the expected
// answer here, unlike in the runs above.
TEST(LiveHost, NoConnectLeavesThePatchingToTheUser) {
    OSTREL_REQUIRE_JACK();
    const char* plugin = std::getenv("OSTREL_TEST_PLAIN_PLUGIN");
    if (!plugin) GTEST_SKIP() << "OSTREL_TEST_PLAIN_PLUGIN is not built";
    const std::string client = uniqueName("live-run-alone");
    Host host({"run", plugin, "--name", client, "--no-connect"});
    ASSERT_TRUE(waitFor([&] { return host.err().find("window open:") != std::string::npos; }, 30))
        << host.out() << host.err();
    EXPECT_NE(host.out().find("connected to nothing (--no-connect)"), std::string::npos) << host.out();
    for (const char* port : {":in_1", ":in_2", ":out_1", ":out_2"})
        EXPECT_TRUE(connections(client + port).empty()) << port;
    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << host.err();
    EXPECT_EQ(host.exitCode(), 0) << host.err();
}

TEST(LiveHost, EndsWithAnErrorWhenTheServerGoesAway) {
    const char* plugin = std::getenv("OSTREL_TEST_PLAIN_PLUGIN");
    if (!plugin) GTEST_SKIP() << "OSTREL_TEST_PLAIN_PLUGIN is not built";
    // Declared before the host, so the host inherits the changed JACK_DEFAULT_SERVER. Destruction
    // runs in reverse order: the host goes first, then the server and the variable.
    OwnServer server;
    if (!server.up()) GTEST_SKIP() << "no JACK server of our own could be started (jackd missing?)";
    Host host({"run", plugin});
    ASSERT_TRUE(waitFor([&] { return host.err().find("window open:") != std::string::npos; }, 30))
        << host.out() << host.err();
    // Here the server is ended and the host gets no signal: it has to notice the loss by itself,
    // close its window and exit with 1, where SIGTERM gives 0.
    server.stop();
    ASSERT_TRUE(host.exited(20)) << host.err();
    EXPECT_EQ(host.exitCode(), 1) << host.err();
    expectInOrder(host.err(), {"the JACK server went away", "window closed"});
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for one that is well formed but
// can't be carried out.
TEST(LiveHost, RefusesPlainlyWhatItCannotRun) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        // noDisplay removes the variables that lead to a display; noServer keeps a ScopedNoServer
        // alive for the run.
        bool noDisplay, noServer;
        int code;
        const char* message;
        std::string display = {};  // DISPLAY for the run, when not empty
    };
    const std::string plugin =
        std::getenv("OSTREL_TEST_VIEW_PLUGIN") ? std::getenv("OSTREL_TEST_VIEW_PLUGIN") : "";
    // The gain plug-in has parameters 0 "gain" and 1 "mode" (Clean, Dirty) and presets 0 and 1.
    const std::string gain =
        std::getenv("OSTREL_TEST_PLAIN_PLUGIN") ? std::getenv("OSTREL_TEST_PLAIN_PLUGIN") : "";
    std::vector<Case> cases = {
        {"no plug-in", {"run"}, false, false, 2, "run needs a PLUGIN"},
        {"unknown option", {"run", plugin, "--fast"}, false, false, 2, "unknown argument --fast"},
        {"bad client name", {"run", plugin, "--name", "a:b"}, false, false, 2, "without ':'"},
        {"no such plug-in",
         {"run", "nothing-by-this-name"},
         false,
         false,
         1,
         "no plug-in named nothing-by-this-name"},
        {"no display", {"run", plugin}, true, false, 1, "no display"},
        {"a display nobody answers", {"run", plugin}, false, false, 1,
         "cannot open the display :", deadDisplay()},
        {"no server", {"run", plugin}, false, true, 1, "cannot reach the JACK server"},
        {"--in without ports", {"run", plugin, "--in", "--no-connect"}, false, false, 2,
         "--in needs one or more JACK ports"},
        {"--no-connect and --out", {"run", plugin, "--no-connect", "--out", "system:playback_1"}, false, false, 2,
         "--no-connect and --in or --out exclude each other"},
    };
    // Ports are looked up on the server: without one these end at "cannot reach the JACK server".
    if (ostrel::audio::testing::jackServerReachable()) {
        cases.push_back({"no such port", {"run", plugin, "--in", "system:capture_1", "nosuch:port"}, false,
                         false, 1, "no JACK audio port nosuch:port to connect from"});
        // Three names for two outputs. system:playback_1 is repeated because the dummy server's
        // two playback ports are enough to make a list that is too long.
        cases.push_back({"too many ports",
                         {"run", plugin, "--out", "system:playback_1", "system:playback_2", "system:playback_1"},
                         false, false, 1, "3 ports named for the plug-in's 2 outputs"});
    }
    // These cases depend on the parameters and presets of that one plug-in, so they are left out
    // when its path isn't known.
    if (!gain.empty()) {
        cases.push_back({"unknown parameter",
                         {"run", gain, "--set", "999=1"},
                         false,
                         false,
                         1,
                         "no parameter 999"});
        cases.push_back({"not a value",
                         {"run", gain, "--set", "mode=Fuzzy"},
                         false,
                         false,
                         1,
                         "\"Fuzzy\" is not a value of Mode"});
        cases.push_back(
            {"no such preset", {"run", gain, "--preset", "42"}, false, false, 1, "no preset 42"});
        cases.push_back(
            {"bad --set", {"run", gain, "--set", "gain"}, false, false, 2, "bad --set"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<const char*, std::string>> saved;
        // Notes the variable's value before removing it, for the loop after the start of the host
        // to restore. A variable that wasn't set is noted as empty and ends up unset again.
        auto drop = [&](const char* var) {
            const char* v = std::getenv(var);
            saved.push_back({var, v ? v : ""});
            if (v) unsetenv(var);
        };
        // Made only for the case that asks for it, and held to the end of this round of the loop,
        // past the host's exit.
        std::unique_ptr<ostrel::audio::testing::ScopedNoServer> noServer;
        if (c.noDisplay) {
            drop("DISPLAY");
            drop("WAYLAND_DISPLAY");
            // Qt takes its platform from this variable, and one such as "offscreen" would let the
            // host start without a display.
            drop("QT_QPA_PLATFORM");
        }
        if (!c.display.empty()) {
            // The old value has to be noted before setenv replaces it.
            drop("DISPLAY");
            setenv("DISPLAY", c.display.c_str(), 1);
        }
        if (c.noServer) noServer = std::make_unique<ostrel::audio::testing::ScopedNoServer>();
        Host host(c.args);
        // The child got its copy of the environment when it started, so this process can restore
        // its own now. It is done before the checks because a failing ASSERT_TRUE leaves the test
        // at once, and later tests would then run without a display.
        for (const auto& [var, value] : saved) {
            if (!value.empty()) setenv(var, value.c_str(), 1);
            else unsetenv(var);
        }
        ASSERT_TRUE(host.exited(30));
        EXPECT_EQ(host.exitCode(), c.code) << host.err();
        EXPECT_NE(host.err().find(c.message), std::string::npos) << host.err();
        // A refusal has to come before the window: an error that follows a window's opening fails
        // here even if its code and message are right.
        EXPECT_EQ(host.err().find("window open"), std::string::npos);
    }
}

}  // namespace
