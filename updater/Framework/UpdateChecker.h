#pragma once
// One look at the update feed: fetch it (Qt Network, https only), read it, keep the items newer
// than the running version whose signature holds, and say what was found. It never downloads or
// runs anything else.
//
// Threads: the main (Qt) thread; completions run there.
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Appcast.h"

class QByteArray;

namespace ostrel::update {

struct UpdateCheckResult {
    enum class Outcome { upToDate, updateAvailable, failed };
    Outcome outcome = Outcome::failed;
    std::string currentVersion;
    AppcastItem item;   // the newest signed item newer than currentVersion (updateAvailable)
    std::string error;  // a sentence for the user (failed)
    // Newer items left out for their signature, as the sentence saying so (which holds no text
    // of the item); the first is the newest. With updateAvailable they are only worth a log line.
    std::vector<std::string> rejected;
};

// What the feed text `body` says to a program at `currentVersion` trusting `publicKey`: the
// newest correctly signed item newer than it, else a failure naming the newest rejected item,
// else up to date. A text that is not a feed is a failure.
UpdateCheckResult evaluateFeed(const QByteArray& body, const std::string& currentVersion,
                               const std::string& publicKey);

class UpdateChecker {
public:
    struct Options {
        std::string feedURL;
        std::string publicKey;
        std::string currentVersion;
        QString trustedCertificates;  // PEM file of the only roots to trust; empty: the system's
        int timeout_ms = 30000;       // longest wait for the connection, then for more data
        int deadline_ms = 60000;      // longest the whole check may take, however data come
        long long maximumBytes = 1 << 20;  // a feed is a few kilobytes; more (decoded) is refused
    };

    explicit UpdateChecker(Options options);
    ~UpdateChecker();  // a running check ends without its completions
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Starts a check, or joins the one running: `completion` runs once, later, on the main thread.
    void check(std::function<void(UpdateCheckResult)> completion);
    bool checking() const;

    const Options& options() const { return options_; }

private:
    struct Fetch;
    Options options_;
    std::unique_ptr<Fetch> fetch_;
};

}  // namespace ostrel::update
