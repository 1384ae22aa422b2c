// ostrel-host run OscelotExtension: the scope live on the test JACK server with a tone at its
// input, its view in a window on a private X server, and a clean end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Jack.h"
#include "JackTestSupport.h"
#include "TempDir.h"

extern char** environ;

namespace {

using namespace ostrel::audio::testing;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(OscelotLive, ShowsTheScopeOnJackAndClosesCleanly) {
    OSTREL_REQUIRE_JACK();
    ostrel::testing::TempDir dir{"oscelot-live"};
    ToneOptions tone;
    tone.levelDb = -6;
    ToneProcess source(uniqueName("scope-tone"), tone);
    ASSERT_TRUE(source.running());

    const std::string client = uniqueName("scope");
    std::vector<std::string> args = {std::getenv("OSTREL_HOST"), "run", "OscelotExtension",
                                     "--name", client};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    auto err = [&] { return readFile(dir / "err"); };

    ASSERT_TRUE(waitFor([&] { return err().find("first frame:") != std::string::npos; }, 30))
        << err();
    EXPECT_NE(err().find("window open: 720x420, the plug-in's view"), std::string::npos) << err();
    {
        auto probe = ostrel::audio::JackClient::open(uniqueName("scope-probe"));
        ASSERT_NE(probe, nullptr);
        for (int i = 1; i <= 2; ++i) {
            const std::string from = source.name() + ":out_" + std::to_string(i);
            const std::string to = client + ":in_" + std::to_string(i);
            const char** ports = jack_get_ports(probe->get(), (source.name() + ":").c_str(),
                                                nullptr, JackPortIsOutput);
            ASSERT_NE(ports, nullptr);
            EXPECT_EQ(jack_connect(probe->get(), ports[i - 1], to.c_str()), 0)
                << from << " -> " << to;
            jack_free(ports);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the sweep runs

    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) << err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
    const std::string e = err();
    // The display link ran while the window was shown and the view stopped it on disappearing.
    EXPECT_NE(e.find("clock stopped (stop)"), std::string::npos) << e;
    EXPECT_NE(e.find("window closed"), std::string::npos) << e;
}

}  // namespace
