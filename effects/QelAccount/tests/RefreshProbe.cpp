// A stand-in for one application of the suite, for the refresh tests across processes: an account
// model on the desktop's keychain, the suite's lock file ($XDG_RUNTIME_DIR) and the service at
// --origin (trusting only --trust), on the real clock.
//
//   ostrel-account-refresh-probe refresh --origin URL --trust PEM --defaults FILE [--stale-after S]
//       runs the launch check and prints "ended <0|1> token <the published access token>"
//   ostrel-account-refresh-probe hold ...
//       takes the refresh lock, prints "acquired" (or the outcome) and waits to be killed
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "AccountFiles.h"
#include "Http.h"
#include "KelvaneAccount.h"
#include "MainQueue.h"
#include "SecretServiceKeychain.h"
#include "UserDefaults.h"

using namespace ostrel;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ostrel-account-refresh-probe refresh|hold --origin URL --trust PEM --defaults FILE "
                 "[--stale-after SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    std::string origin, trust, defaultsFile;
    std::optional<double> staleAfter;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--origin") origin = value;
        else if (name == "--trust") trust = value;
        else if (name == "--defaults") defaultsFile = value;
        else if (name == "--stale-after") staleAfter = std::stod(value);
        else return usage();
    }
    if ((mode != "refresh" && mode != "hold") || origin.empty() || trust.empty() || defaultsFile.empty())
        return usage();

    platform::UserDefaults defaults{std::filesystem::path(defaultsFile)};
    platform::SecretServiceKeychain keychain({"org.ostrel.probe", "org.ostrel.account"});
    net::HttpSession session({trust, "Ostrel"});
    account::KelvaneAccount::Environment e;
    e.keychain = &keychain;
    e.transport = &session;
    e.defaults = &defaults;
    e.settings.serviceOrigin = origin;
    e.settings.sharedAccessGroup = "org.ostrel.account";
    e.settings.appAccessGroup = "org.ostrel.probe";
    e.dataHome = account::files::dataHomeDirectory();
    if (staleAfter) e.refreshLockLimits.stale_s = *staleAfter;
    account::KelvaneAccount model(std::move(e));

    bool finished = false;
    std::unique_ptr<account::KelvaneLockStore::Held> held;
    if (mode == "refresh") {
        model.sessionEndedAtLaunch([&](bool ended) {
            const auto& a = model.account();
            std::printf("ended %d token %s\n", ended ? 1 : 0,
                        a && a->accessToken ? a->accessToken->c_str() : "-");
            finished = true;
        });
    } else {
        model.acquireRefreshLock([&](account::KelvaneRefreshLock::Outcome outcome,
                                     std::unique_ptr<account::KelvaneLockStore::Held> h) {
            held = std::move(h);
            std::printf("%s\n", outcome == account::KelvaneRefreshLock::Outcome::acquired ? "acquired" : "not acquired");
            std::fflush(stdout);
        });
    }
    // Requests and timers come back on the default main queue.
    while (!finished) {
        platform::drainDefaultMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fflush(stdout);
    return 0;
}
