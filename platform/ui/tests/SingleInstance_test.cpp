// One running copy per user, between real processes: the probe program started first receives
// what later starts hand over; the desktop entry and xdg-open bring a URL of the scheme to it; the
// socket stays this user's.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "QtTestApp.h"
#include "ScopedEnv.h"
#include "SingleInstance.h"
#include "TempDir.h"
#include "UrlLauncher.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

QGuiApplication& app() { return ostrel::testing::qtTestApp<QGuiApplication>(); }

constexpr const char* kName = "ostrel-probe";
constexpr const char* kScheme = "ostrel-probe";

// A private runtime folder, as the session manager makes $XDG_RUNTIME_DIR.
struct RuntimeFolder {
    RuntimeFolder() {
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    }
    ostrel::testing::TempDir dir{"ostrel-single"};
    fs::path path = dir / "run";
};

// One run of the probe program.
class Probe {
public:
    explicit Probe(const QStringList& args, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        app();
        process_.setProcessEnvironment(environment);
        process_.setProgram(OSTREL_PROBE);
        process_.setArguments(args);
        process_.start();
    }
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // The next line it prints; empty when none comes within `ms`.
    std::string line(int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine() && t.elapsed() < ms) {
            if (!process_.waitForReadyRead(int(std::max<qint64>(1, ms - t.elapsed()))) &&
                process_.state() == QProcess::NotRunning)
                break;
        }
        if (!process_.canReadLine()) return {};
        return process_.readLine().trimmed().toStdString();
    }
    // The exit status; -1 when it does not end within `ms`.
    int finish(int ms = 10000) {
        if (!process_.waitForFinished(ms)) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

QStringList probeArgs(const RuntimeFolder& runtime, const QStringList& urls = {}) {
    QStringList args = {"--name", kName, "--scheme", kScheme, "--runtime", QString::fromStdString(runtime.path.string())};
    return args + urls;
}

// Hands `urls` over from a second start; its first line and exit status.
std::pair<std::string, int> forwardFrom(const RuntimeFolder& runtime, const QStringList& urls) {
    Probe later(probeArgs(runtime, urls));
    std::string first = later.line();
    return {first, later.finish()};
}

TEST(SingleInstance, ASecondStartHandsItsUrlsToTheRunningCopyAndEnds) {
    RuntimeFolder runtime;
    Probe running(probeArgs(runtime, {"ostrel-probe://own-argument"}));
    ASSERT_EQ(running.line(), "primary");

    EXPECT_EQ(forwardFrom(runtime, {"ostrel-probe://signin?ok=1&handoff=A%2Bb", "OSTREL-PROBE:opaque",
                                    "https://example.com/", "ostrel-probe://bad path"}),
              std::make_pair(std::string("forwarded"), 0));
    // The other scheme and the malformed one stay behind.
    EXPECT_EQ(running.line(), "urls ostrel-probe://signin?ok=1&handoff=A%2Bb OSTREL-PROBE:opaque");

    // A start without URLs: the running copy hears of it (to come forward).
    EXPECT_EQ(forwardFrom(runtime, {}), std::make_pair(std::string("forwarded"), 0));
    EXPECT_EQ(running.line(), "urls");

    EXPECT_EQ(forwardFrom(runtime, {"ostrel-probe://probe/quit"}).second, 0);
    EXPECT_EQ(running.line(), "urls ostrel-probe://probe/quit");
    EXPECT_EQ(running.finish(), 0);

    // Once it has ended, the next start is the running copy.
    Probe next(probeArgs(runtime));
    EXPECT_EQ(next.line(), "primary");
}

TEST(SingleInstance, WhatTheRunningCopyTakes) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"ostrel-probe://signin?ok=1&handoff=xyz", true},
        {"Ostrel-Probe://signin", true},
        {"ostrel-probe:", true},
        {"ostrel-probe://signin?error=cancelled#frag", true},
        {"ostrel-probe-2://signin", false},
        {"other://signin", false},
        {"ostrel-probe", false},
        {"//signin", false},
        {"", false},
        {"ostrel-probe://sign in", false},
        {"ostrel-probe://signin\r", false},
        {"ostrel-probe://signin?\x01", false},
        {"ostrel-probe://sign\xc3\xafn", false},  // raw non-ASCII: a browser sends it escaped
        {"ostrel-probe://[::1", false},
        {"ostrel-probe://host/%zz", false},
        {"ostrel-probe://x/" + std::string(SingleInstance::kMaxUrlBytes, 'a'), false},
    };
    app();
    for (const auto& c : cases) EXPECT_EQ(SingleInstance::acceptsUrl(c.url, kScheme), c.accepted) << c.url;
    EXPECT_FALSE(SingleInstance::acceptsUrl("ostrel-probe://x", ""));

    // The running copy applies the same rule to whatever reaches its socket.
    RuntimeFolder runtime;
    Probe running(probeArgs(runtime));
    ASSERT_EQ(running.line(), "primary");
    QLocalSocket raw;
    raw.connectToServer(QString::fromStdString((runtime.path / "ostrel-probe.socket").string()));
    ASSERT_TRUE(raw.waitForConnected(5000));
    QByteArray message;
    for (const auto& c : cases)
        if (!c.url.empty() && c.url.find('\r') == std::string::npos) message += QByteArray::fromStdString(c.url) + '\n';
    raw.write(message + '\n');
    ASSERT_TRUE(raw.waitForBytesWritten(5000) || raw.bytesToWrite() == 0);
    EXPECT_EQ(running.line(),
              "urls ostrel-probe://signin?ok=1&handoff=xyz Ostrel-Probe://signin ostrel-probe: "
              "ostrel-probe://signin?error=cancelled#frag");
    ASSERT_TRUE(raw.waitForReadyRead(5000));
    EXPECT_EQ(raw.readAll(), "ok\n");
}

TEST(SingleInstance, TheSocketAndTheLockAreThisUsersOnly) {
    RuntimeFolder runtime;
    Probe running(probeArgs(runtime));
    ASSERT_EQ(running.line(), "primary");
    struct stat st {};
    ASSERT_EQ(::stat((runtime.path / "ostrel-probe.socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(::stat((runtime.path / "ostrel-probe.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << st.st_mode;

    // A folder others may enter is refused: another user could stand in for the running copy.
    ostrel::testing::TempDir open("ostrel-single-open");
    fs::permissions(open.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    Probe exposed({"--name", kName, "--scheme", kScheme, "--runtime", QString::fromStdString(open.path().string())});
    EXPECT_EQ(exposed.line(), "alone the runtime folder " + open.path().string() + " is not private to this user");
    EXPECT_EQ(exposed.finish(), 3);
    Probe relative({"--name", kName, "--scheme", kScheme, "--runtime", "run"});
    EXPECT_EQ(relative.line().rfind("alone no runtime folder", 0), 0u);
    Probe badName({"--name", "../x", "--scheme", kScheme, "--runtime", QString::fromStdString(runtime.path.string())});
    EXPECT_EQ(badName.line().rfind("alone the program name", 0), 0u);
}

// Connects to `socket` as another user and hands over a URL: 0 when the running copy answered,
// 1 when it closed the connection without a word, 2 or more when the attempt failed before that.
int handOverAsAnotherUser(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls here: the parent has other threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const char message[] = "ostrel-probe://from-another-user\n\n";
        // The running copy may have hung up already: no SIGPIPE.
        if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) < 0) ::_exit(1);
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char reply[8] = {};
        ::_exit(::read(fd, reply, sizeof reply) > 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 9;
}

TEST(SingleInstance, AConnectionFromAnotherUserIsDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    RuntimeFolder runtime;
    Probe running(probeArgs(runtime));
    ASSERT_EQ(running.line(), "primary");
    // Open the way on purpose, as a careless folder would.
    const fs::path socket = runtime.path / "ostrel-probe.socket";
    for (const fs::path& p : {runtime.dir.path(), runtime.path, socket}) fs::permissions(p, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(handOverAsAnotherUser(socket), 1);
    // The running copy heard nothing of it, and still serves this user.
    fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(forwardFrom(runtime, {"ostrel-probe://mine"}).second, 0);
    EXPECT_EQ(running.line(), "urls ostrel-probe://mine");
}

TEST(SingleInstance, ACopyThatCrashedNeverBlocksTheNextStart) {
    RuntimeFolder runtime;
    {
        Probe crashed(probeArgs(runtime));
        ASSERT_EQ(crashed.line(), "primary");
        ::kill(pid_t(crashed.process().processId()), SIGKILL);
        crashed.finish();
    }
    ASSERT_TRUE(fs::exists(runtime.path / "ostrel-probe.socket"));  // left behind
    Probe next(probeArgs(runtime));
    ASSERT_EQ(next.line(), "primary");
    EXPECT_EQ(forwardFrom(runtime, {"ostrel-probe://after-crash"}).second, 0);
    EXPECT_EQ(next.line(), "urls ostrel-probe://after-crash");
}

TEST(SingleInstance, StartsAtTheSameTimeMakeOneRunningCopy) {
    RuntimeFolder runtime;
    constexpr int kStarts = 6;
    std::vector<std::unique_ptr<Probe>> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.push_back(std::make_unique<Probe>(probeArgs(runtime, {QString("ostrel-probe://start/%1").arg(i)})));
    int primaries = 0, forwarded = 0;
    Probe* running = nullptr;
    for (auto& p : starts) {
        const std::string first = p->line();
        if (first == "primary") {
            ++primaries;
            running = p.get();
        } else if (first == "forwarded") {
            ++forwarded;
            EXPECT_EQ(p->finish(), 0);
        } else {
            ADD_FAILURE() << "unexpected: " << first;
        }
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(forwarded, kStarts - 1);
    ASSERT_TRUE(running);
    for (int i = 0; i < forwarded; ++i) EXPECT_EQ(running->line().rfind("urls ostrel-probe://start/", 0), 0u);
}

// The desktop's side: the generated entry, registered in a private data and configuration folder,
// is what xdg-open starts for a URL of the scheme; and the launcher of the program goes the same way.
class DesktopEntry : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("xdg-open").isEmpty()) GTEST_SKIP() << "xdg-open is not installed";
        fs::create_directories(dataHome / "applications");
        fs::create_directories(configHome);
        fs::copy_file(OSTREL_PROBE_DESKTOP, dataHome / "applications" / "ostrel-probe.desktop");
        std::ofstream(configHome / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/ostrel-probe=ostrel-probe.desktop\n";
        environment.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome.string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path.string()));
        environment.remove("XDG_CURRENT_DESKTOP");
        environment.remove("DESKTOP_SESSION");
        // The launcher in this process goes through the same desktop.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            scoped.push_back(std::make_unique<ostrel::testing::ScopedEnv>(name, environment.value(name).toUtf8().constData()));
    }

    RuntimeFolder runtime;
    fs::path dataHome = runtime.dir / "data", configHome = runtime.dir / "config";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<ostrel::testing::ScopedEnv>> scoped;
};

TEST_F(DesktopEntry, NamesTheProgramAsTheSchemesHandler) {
    std::ifstream in(OSTREL_PROBE_DESKTOP);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nExec=" OSTREL_PROBE " --name ostrel-probe --scheme ostrel-probe %u\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("\nMimeType=x-scheme-handler/ostrel-probe;\n"), std::string::npos) << text.str();
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess validate;
    validate.start("desktop-file-validate", {OSTREL_PROBE_DESKTOP});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
}

TEST_F(DesktopEntry, XdgOpenOfASchemeUrlReachesTheRunningCopy) {
    Probe running({"--name", kName, "--scheme", kScheme}, environment);
    ASSERT_EQ(running.line(), "primary");

    QProcess open;
    open.setProcessEnvironment(environment);
    open.start("xdg-open", {"ostrel-probe://signin?ok=1&handoff=from-the-browser"});
    ASSERT_TRUE(open.waitForFinished(10000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    EXPECT_EQ(running.line(), "urls ostrel-probe://signin?ok=1&handoff=from-the-browser");

    // The program's own launcher goes through the desktop the same way.
    DesktopUrlLauncher launcher;
    EXPECT_TRUE(launcher.open("ostrel-probe://signin?ok=1&handoff=through-qt"));
    EXPECT_EQ(running.line(), "urls ostrel-probe://signin?ok=1&handoff=through-qt");
    EXPECT_FALSE(launcher.open("not a url"));
}

}  // namespace
}  // namespace ostrel::platform
