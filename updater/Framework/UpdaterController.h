#pragma once
// The standard updater: owns the checker, looks for updates once a day on its own when the user
// lets it, and hands what it finds to a user driver. Checks the user asks for report every
// outcome; the ones it makes on its own show only a newer version (failures are logged). Without
// a configured feed (UpdateSettings::feedConfigured) it asks no server: it never looks on its own,
// and a check the user asks for says that no feed is configured (the log names the setting).
//
// Threads: the main (Qt) thread.
#include <QTimer>
#include <memory>
#include <string>

#include "UpdateChecker.h"
#include "UpdateSettings.h"

namespace ostrel::platform {
class UserDefaults;
}

namespace ostrel::update {

// Shows the outcome of a check to the user.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void showUpToDate(const UpdateCheckResult& result) = 0;
    virtual void showUpdateFound(const UpdateCheckResult& result) = 0;
    virtual void showError(const UpdateCheckResult& result) = 0;
};

class UpdaterController {
public:
    struct Environment {
        UpdateSettings settings;
        std::string currentVersion;
        UpdateUserDriver* driver = nullptr;          // must outlive the controller
        platform::UserDefaults* defaults = nullptr;  // keeps the last check time; none: not kept
        QString trustedCertificates;                 // see UpdateChecker::Options
    };

    // With `startUpdater`, the first look on its own is made at once when the last one (from
    // the defaults) is more than a day old or unknown, else when that day is over.
    UpdaterController(bool startUpdater, Environment environment);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // The menu's action: a check the user asked for; joins one running (a second request while
    // one is waiting adds nothing, and a look on its own that it joins shows nothing itself).
    void checkForUpdates();
    bool checking() const { return checker_.checking(); }

    static constexpr int kCheckInterval_s = 24 * 60 * 60;
    // The error of a check without a configured feed.
    static constexpr char kNotConfigured[] =
        "No update feed is configured, so updates cannot be checked.";

private:
    void checkInBackground();
    void scheduleNext(long long delay_s);
    void noteCheckTime();
    void logNotConfigured() const;

    Environment env_;
    UpdateChecker checker_;
    QTimer timer_;
    bool userWaiting_ = false;
};

}  // namespace ostrel::update
