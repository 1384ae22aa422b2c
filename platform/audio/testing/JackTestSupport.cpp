#include "JackTestSupport.h"

#include "Jack.h"

#include <fcntl.h>
#include <jack/metadata.h>
#include <jack/uuid.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace ostrel::audio::testing {

bool jackServerReachable() {
    // Only a server named for the tests: never a developer's own default server, whose devices
    // the tests know nothing of and whose patchbay they would litter.
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    if (!name || !*name) return false;
    return JackClient::open(uniqueName("ostrel-probe")) != nullptr;
}

std::string uniqueName(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

ScopedNoServer::ScopedNoServer() {
    const char* current = std::getenv("JACK_DEFAULT_SERVER");
    had_ = current != nullptr;
    if (had_) saved_ = current;
    setenv("JACK_DEFAULT_SERVER", uniqueName("ostrel-no-server").c_str(), 1);
}

ScopedNoServer::~ScopedNoServer() {
    if (had_) setenv("JACK_DEFAULT_SERVER", saved_.c_str(), 1);
    else unsetenv("JACK_DEFAULT_SERVER");
}

bool PrivateServer::available() {
    return access("/usr/bin/jackd", X_OK) == 0 && access("/usr/bin/jack_lsp", X_OK) == 0;
}

namespace {

// Asks from another process (jack_lsp), so that the check opens no client here: this process may
// hold a client of the server's previous run, and a new client would free it under its owner.
bool serverAnswers() {
    char lsp[] = "/usr/bin/jack_lsp";
    char* argv[] = {lsp, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

PrivateServer::PrivateServer(const std::string& role) {
    const char* current = std::getenv("JACK_DEFAULT_SERVER");
    had_ = current != nullptr;
    if (had_) saved_ = current;
    // After the run's test server, whose name scripts/test-env makes distinct per checkout
    // (OSTREL_JACK_NAME): two checkouts testing at once must not meet on one private server.
    const std::string run = had_ && *current ? saved_ : "ostrel-test-" + std::to_string(getuid());
    name_ = run + "-" + role;
    const char* tmp = std::getenv("TMPDIR");
    log_ = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (name_ + ".log")).string();
    ::close(::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    start();
}

PrivateServer::~PrivateServer() {
    stop();
    if (had_) setenv("JACK_DEFAULT_SERVER", saved_.c_str(), 1);
    else unsetenv("JACK_DEFAULT_SERVER");
    if (!owned_) return;  // the files of the name are another server's
    // Clients still open when their server stopped cannot remove their semaphore files; by now
    // the test has closed them all, so the files of this server are nobody's.
    std::error_code ec;
    const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove(entry.path(), ec);
}

bool PrivateServer::start() {
    if (pid_ > 0 || !available()) return up();
    // One that answers before ours starts is another run's, or one a killed test left running:
    // never take it for ours (its owner would stop it under our clients, and we would remove its
    // files).
    if (serverAnswers()) {
        std::fprintf(stderr, "PrivateServer: a JACK server named \"%s\" is up already (another test "
                             "run's, or left by a killed test)\n", name_.c_str());
        return false;
    }
    std::vector<std::string> args = {"/usr/bin/jackd", "--no-realtime", "--sync", "--timeout", "200",
                                     "--name", name_, "-d", "dummy", "--rate", "48000",
                                     "--period", "1024"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    pid_ = pid;
    // Up to 30 s: a loaded machine can take that long to bring a server up.
    for (int i = 0; i < 600; ++i) {
        const bool answers = serverAnswers();
        // Exited (name taken, table full: see the log): whatever answered is not ours.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            std::fprintf(stderr, "PrivateServer: jackd \"%s\" exited at start (log: %s)\n",
                         name_.c_str(), log_.c_str());
            return false;
        }
        if (answers) {
            owned_ = true;
            return true;
        }
        usleep(50 * 1000);
    }
    stop();
    return false;
}

ForgetPrettyNames::~ForgetPrettyNames() {
    jack_remove_properties(client_, jack_port_uuid(port_));
    // The port's own client, which need not be the one that named it.
    const std::string owner = jack_port_name(port_);
    const std::string clientName = owner.substr(0, owner.find(':'));
    if (char* text = jack_get_uuid_for_client_name(client_, clientName.c_str())) {
        jack_uuid_t uuid = JACK_UUID_EMPTY_INITIALIZER;
        if (jack_uuid_parse(text, &uuid) == 0) jack_remove_properties(client_, uuid);
        jack_free(text);
    }
}

void PrivateServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ToneProcess::ToneProcess(std::string clientName, const ToneOptions& o) : name_(std::move(clientName)) {
    std::vector<std::string> args = {OSTREL_TONE_PATH,
                                     "--name", name_,
                                     "--channels", std::to_string(o.channels),
                                     "--frequency", std::to_string(o.frequencyHz),
                                     "--level", std::to_string(o.levelDb),
                                     "--burst", std::to_string(o.burstFrames),
                                     "--period", std::to_string(o.periodFrames)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return;
    }
    pid_ = pid;
    // Wait for its "ready" line: its ports exist and it runs.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(out[0], &c, 1) != 1) break;  // exited
        if (c == '\n') ready = line.rfind("ready ", 0) == 0;
        else line += c;
    }
    // JACK renames a client whose name is taken (say a killed one the server has not yet let go
    // of): the tone is known by the name it got.
    if (ready) name_ = line.substr(6);
    close(out[0]);
    if (!ready) stop(SIGKILL);
}

ToneProcess::~ToneProcess() { stop(SIGTERM); }

void ToneProcess::stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    // A tone stuck in a call to a wedged server never sees SIGTERM: give it 5 s, then kill it,
    // so that no test waits for ever.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(10 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace ostrel::audio::testing
