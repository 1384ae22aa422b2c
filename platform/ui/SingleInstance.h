#pragma once
// One running copy of a program per user, and the URLs opened with its scheme delivered to it.
// The desktop starts the program anew for every URL of its scheme (the `.desktop` handler, see
// ostrel_url_scheme_handler in cmake/Ostrel.cmake); that second start hands the URL to the
// running copy and ends.
//
//     QApplication app(argc, argv);
//     SingleInstance instance({.name = "ostrel-recorder", .scheme = "ostrel-recorder"});
//     const auto role = instance.start(urlArguments, [](const std::vector<std::string>& urls) {
//         for (const auto& url : urls) KelvaneAccount::shared().handleOpenURL(url);
//     });
//     if (role == SingleInstance::Role::forwarded) return 0;
//
// The first start holds a lock file and listens on a local socket, both in the user's runtime
// folder ($XDG_RUNTIME_DIR), which must be a folder of this user that nobody else may enter; the
// socket itself is for this user only, and a connection from another user is dropped. The lock
// goes with the process, so a copy that crashed never blocks the next start.
//
// What the running copy accepts: well-formed URLs (RFC 3986, printable ASCII only, at most
// kMaxUrlBytes) of the program's own scheme, in any letter case. Anything else is dropped and
// logged (without the address: a callback URL carries a one-time code).
//
// Threads: the thread of the QCoreApplication, which must exist before start(); the handler runs
// there from the event loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

class SingleInstance {
public:
    struct Options {
        std::string name;    // the program's name: the socket is "<name>.socket" in the folder
        std::string scheme;  // the program's URL scheme; only its URLs are taken
        // The folder of the lock and the socket; none: $XDG_RUNTIME_DIR (or, when unset, the
        // private runtime folder Qt makes under /tmp).
        std::optional<std::filesystem::path> runtimeFolder{};
        int forwardTimeout_ms = 5000;  // how long a later start waits for the running copy
    };

    enum class Role {
        primary,    // this is the running copy: later starts' URLs reach the handler
        forwarded,  // another copy runs and took this start's URLs: end the program
        alone,      // neither: no private runtime folder, or the running copy did not answer;
                    // problem() says why. The program may run on, without receiving URLs.
    };

    // The URLs of one later start, accepted ones only, in their order. Empty when that start had
    // none (the user started the program again: bring its window forward).
    using Handler = std::function<void(const std::vector<std::string>& urls)>;

    static constexpr size_t kMaxUrlBytes = 16 * 1024;

    explicit SingleInstance(Options options);
    // Stops listening and lets the next start become the running copy.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running copy, or hands `urls` (those this program accepts) to the one that
    // runs. Blocks for at most forwardTimeout_ms while handing over. Call once.
    Role start(const std::vector<std::string>& urls, Handler handler);

    Role role() const;
    const std::string& problem() const;
    // Where the socket is (or would be); empty when there is no usable folder.
    std::filesystem::path socketPath() const;

    // True for a well-formed URL of `scheme` (letter case aside) as the running copy takes it.
    static bool acceptsUrl(const std::string& url, const std::string& scheme);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::platform
